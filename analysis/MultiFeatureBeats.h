#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

namespace torvex
{

/** The onset functions the multi-feature beat tracker uses besides the
    complex spectral difference, in this order: energy flux, mel flux, beat
    emphasis, information gain. Each holds one value per beatOnsetFrameRate
    frame of the 44.1 kHz mono signal, aligned and as long as
    complexSpectralDifference's. Nothing when abandoned.

    - Energy flux: the rise of the spectrum's RMS level from one 2048-sample
      frame to the next (hop 1024), upsampled twice.
    - Mel flux: the summed rise of 40 log-compressed mel band levels between
      consecutive 2048-sample frames (hop 1024), upsampled twice.
    - Beat emphasis: the rectified complex spectral difference in 20
      ERB-spaced sub-bands (2048-sample frames, hop 512), each sub-band
      weighted by how strongly periodic at a beat period it is over the
      whole signal.
    - Information gain: for every 2048-sample frame (hop 512), the bits by
      which each bin's magnitude exceeds the average of the frames shortly
      before it, summed over the rising bins.

    Frames reaching past either end of the signal read its first or last
    sample there, and the first frame counts as its own past, so that the
    ends of a signal are no onsets by themselves: silence and a constant
    signal both give functions of zeros. Throws AnalysisError when a sample
    is not a finite number or lies a million times beyond full scale. Runs on the calling thread and tests the
    abandon flag every few hundred frames. */
std::optional<std::vector<std::vector<float>>> multiFeatureOnsetFunctions (const std::vector<float>& signal,
                                                                           const std::atomic<bool>* abandon);

/** How much two beat sequences (ascending times in seconds) agree, in
    bits: the information gain of the beat error histogram (40 bins over one
    beat period) measured both ways, the smaller of the two. 0 when either
    sequence has fewer than two beats; log2 (40) when every beat of each
    falls at the same phase of the other's beat periods. */
float beatSequenceAgreement (const std::vector<float>& first, const std::vector<float>& second);

/** The index of the beat sequence (ascending times in seconds) that
    agrees best, on average, with all the others; 0 for fewer than two
    sequences. Ties go to the lowest index; an empty sequence is chosen only
    when every sequence is empty. */
size_t chooseByMaxAgreement (const std::vector<std::vector<float>>& sequences);

} // namespace torvex
