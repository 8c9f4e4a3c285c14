#include "analysis/MultiFeatureBeats.h"

#include "analysis/AudioLoader.h"
#include "analysis/SpectralFrames.h"

#include <Eigen/Core>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <numeric>

namespace torvex
{

namespace
{
    constexpr int featureFrameSize = 2048;
    constexpr int featureHopSize = 512;
    constexpr int numBins = featureFrameSize / 2 + 1;
    constexpr double sampleRate = 44100.0;
    constexpr int framesBetweenAbandonChecks = 256;
    /** Larger samples (120 dB above full scale) are a broken file. */
    constexpr float largestSample = 1.0e6f;

    double binFrequency (int bin) { return bin * sampleRate / featureFrameSize; }

    /** Values of a function sampled every 1024 samples, at twice the rate:
        the even values are the originals and each odd value lies halfway to
        the next one (the last is held), so value i belongs to sample i * 512. */
    std::vector<float> upsampleTwice (const std::vector<float>& values)
    {
        std::vector<float> result (values.size() * 2);

        for (size_t i = 0; i < values.size(); ++i)
        {
            const auto next = i + 1 < values.size() ? values[i + 1] : values[i];
            result[2 * i] = values[i];
            result[2 * i + 1] = 0.5f * (values[i] + next);
        }

        return result;
    }

    using Bins = Eigen::ArrayXf;

    /** Splits numBins interleaved complex values into their real and
        imaginary parts. The arrays never overlap and all but the last bin
        go in a loop of a fixed count, which lets the compiler do it in
        whole vectors (strided array views go value by value). */
    void splitParts (const float* __restrict parts, float* __restrict real, float* __restrict imag)
    {
        static_assert ((numBins - 1) % 4 == 0);

        for (int bin = 0; bin < numBins - 1; ++bin)
        {
            real[bin] = parts[2 * bin];
            imag[bin] = parts[2 * bin + 1];
        }

        real[numBins - 1] = parts[2 * (numBins - 1)];
        imag[numBins - 1] = parts[2 * (numBins - 1) + 1];
    }

    /** One frame's spectrum in the forms the functions read, as arrays so
        that the per-bin arithmetic runs in whole vectors. */
    struct Spectrum
    {
        Bins real = Bins::Zero (numBins), imag = Bins::Zero (numBins), magnitude = Bins::Zero (numBins);
        /** The squared magnitude. */
        Bins power = Bins::Zero (numBins);

        void set (const std::complex<float>* bins)
        {
            splitParts (reinterpret_cast<const float*> (bins), real.data(), imag.data());

            power = real.square() + imag.square();
            magnitude = power.sqrt();
        }
    };

    /** The spectra of the latest frames, in a ring so that no frame's arrays
        are copied. */
    class SpectrumHistory
    {
    public:
        static constexpr int length = 6;

        /** The spectrum to fill for the next frame; it becomes ago (0). */
        Spectrum& advance()
        {
            newest = (newest + 1) % length;
            return ring[(size_t) newest];
        }

        /** Makes every earlier frame a copy of the newest. */
        void fillWithNewest()
        {
            for (auto& spectrum : ring)
                if (&spectrum != &ring[(size_t) newest])
                    spectrum = ring[(size_t) newest];
        }

        /** The spectrum of the frame `frames` before the newest. */
        const Spectrum& ago (int frames) const { return ring[(size_t) ((newest - frames + length) % length)]; }

    private:
        std::array<Spectrum, length> ring;
        int newest = 0;
    };

    //==============================================================================
    /** The positive change of the spectrum's RMS level between consecutive
        frames. */
    class EnergyFlux
    {
    public:
        explicit EnergyFlux (int numFrames) { values.reserve ((size_t) numFrames); }

        void addFrame (const Spectrum& spectrum)
        {
            const auto rms = std::sqrt (spectrum.power.sum() / numBins);
            values.push_back (values.empty() ? 0.0f : std::max (0.0f, rms - previous));
            previous = rms;
        }

        std::vector<float> finish() { return upsampleTwice (values); }

    private:
        std::vector<float> values;
        float previous = 0.0f;
    };

    //==============================================================================
    /** Summed positive changes of log-compressed mel band energies between
        consecutive frames. Band energies are kept until the end so that the
        compression can follow the loudest band of the whole signal, which
        keeps near-silent passages from turning noise into onsets. */
    class MelFlux
    {
    public:
        static constexpr int numBands = 40;

        /** Triangles on the mel scale, each rising from the previous
            band's centre and falling to the next one's: every bin between
            two centres splits its energy between those two bands, the upper
            one taking upperWeights of it. */
        explicit MelFlux (int numFrames)
        {
            bandEnergies.reserve ((size_t) numFrames * numBands);

            const auto toMel = [] (double hz) { return 2595.0 * std::log10 (1.0 + hz / 700.0); };
            const auto fromMel = [] (double mel) { return 700.0 * (std::pow (10.0, mel / 2595.0) - 1.0); };
            const auto top = toMel (sampleRate / 2.0);
            int bin = 0;

            for (int edge = 0; edge <= numBands; ++edge)
            {
                const auto low = fromMel (top * edge / (numBands + 1));
                const auto high = fromMel (top * (edge + 1) / (numBands + 1));
                intervalStarts[(size_t) edge] = bin;

                for (; bin < numBins && binFrequency (bin) < high; ++bin)
                    upperWeights[bin] = (float) ((binFrequency (bin) - low) / (high - low));
            }

            intervalStarts[numBands + 1] = bin;
        }

        void addFrame (const Spectrum& spectrum)
        {
            upperShares = upperWeights * spectrum.power;
            std::array<float, numBands + 1> totals {}, upper {};

            for (size_t interval = 0; interval <= numBands; ++interval)
            {
                const auto first = intervalStarts[interval];
                const auto length = intervalStarts[interval + 1] - first;
                totals[interval] = spectrum.power.segment (first, length).sum();
                upper[interval] = upperShares.segment (first, length).sum();
            }

            for (size_t band = 0; band < numBands; ++band)
            {
                const auto energy = upper[band] + totals[band + 1] - upper[band + 1];
                bandEnergies.push_back (energy);
                loudest = std::max (loudest, energy);
            }
        }

        std::vector<float> finish()
        {
            const auto numFrames = bandEnergies.size() / numBands;
            std::vector<float> values (numFrames, 0.0f);

            if (loudest > 0.0f)
            {
                const auto scale = 1.0f / (loudest * softFloor);
                const auto level = [&] (size_t frame, size_t band)
                {
                    return std::log10 (1.0f + scale * std::max (0.0f, bandEnergies[frame * numBands + band]));
                };

                // The first frame is its own past.
                std::vector<float> previous (numBands);

                for (size_t band = 0; band < numBands; ++band)
                    previous[band] = level (0, band);

                for (size_t frame = 0; frame < numFrames; ++frame)
                {
                    float sum = 0.0f;

                    for (size_t band = 0; band < numBands; ++band)
                    {
                        const auto current = level (frame, band);
                        sum += std::max (0.0f, current - previous[band]);
                        previous[band] = current;
                    }

                    values[frame] = sum;
                }
            }

            return upsampleTwice (values);
        }

    private:
        /** Band energies this far below the loudest band of the signal are
            compressed less and less, down to linearly: a hard floor would
            let the faintest leading edge of a sound after silence jump the
            most and move its onset a frame early. */
        static constexpr float softFloor = 1.0e-4f;

        std::array<int, numBands + 2> intervalStarts {};
        Bins upperWeights = Bins::Zero (numBins), upperShares = Bins::Zero (numBins);
        std::vector<float> bandEnergies;
        float loudest = 0.0f;
    };

    //==============================================================================
    /** The beat emphasis function: sub-band onset functions summed with
        weights that favour the bands whose onsets recur at a beat period.

        Each sub-band function is the rectified complex spectral difference
        of its bins (only bins whose magnitude rises count). A band's weight
        is the strongest response of a comb filter bank over its
        autocorrelation, each period's comb summing the lags of its first
        four multiples, weighted towards periods near 120 bpm, relative to
        the band's energy. */
    class BeatEmphasis
    {
    public:
        static constexpr int numBands = 20;

        explicit BeatEmphasis (int numFrames) : bandFunctions ((size_t) numBands)
        {
            for (auto& function : bandFunctions)
                function.reserve ((size_t) numFrames);

            // Equal widths on the ERB-rate scale; even the lowest band is wider
            // than one bin, and bin order keeps each band contiguous.
            const auto erbRate = [] (double hz) { return 21.4 * std::log10 (1.0 + 0.00437 * hz); };
            const auto top = erbRate (sampleRate / 2.0);

            for (int bin = 0; bin < numBins; ++bin)
            {
                const auto band = std::min (numBands - 1, (int) (erbRate (binFrequency (bin)) / top * numBands));
                bandEnds[(size_t) band] = bin + 1;
            }
        }

        void addFrame (const SpectrumHistory& history)
        {
            // Each bin as it would be had the previous frame's magnitude and
            // phase advance carried on: the previous frame's bin turned by
            // the phase advance into it. Only rising bins count.
            const auto& now = history.ago (0);
            const auto& previous = history.ago (1);
            const auto differenceReal = now.real - (previous.real * advanceReal - previous.imag * advanceImag);
            const auto differenceImag = now.imag - (previous.real * advanceImag + previous.imag * advanceReal);

            // The rising bins' mask as arithmetic rather than a comparison,
            // which would compile to a branch that noisy spectra mispredict
            // half the time: any rise worth the name scales to at least 1.
            const auto rising = ((now.magnitude - previous.magnitude) * 1.0e30f).min (1.0f).max (0.0f);
            rises = (differenceReal.square() + differenceImag.square()).sqrt() * rising;

            for (int band = 0, first = 0; band < numBands; first = bandEnds[(size_t) band++])
                bandFunctions[(size_t) band].push_back (rises.segment (first, bandEnds[(size_t) band] - first).sum());

            // This frame's phase advance, X conj (X1) / (|X| |X1|), for the
            // next one; a silent bin's parts are zero, so the tiny offset
            // makes its advance zero instead of 0/0.
            scale = (now.magnitude * previous.magnitude + 1.0e-30f).inverse();
            advanceReal = (now.real * previous.real + now.imag * previous.imag) * scale;
            advanceImag = (now.imag * previous.real - now.real * previous.imag) * scale;
        }

        std::vector<float> finish()
        {
            const auto length = bandFunctions[0].size();
            std::vector<double> weights (numBands);

            Autocorrelation autocorrelation (length, maxLag);

            for (size_t band = 0; band < numBands; ++band)
                weights[band] = periodicity (autocorrelation.of (bandFunctions[band]));

            const auto total = std::accumulate (weights.begin(), weights.end(), 0.0);

            // Without any periodic band every band counts alike.
            for (auto& weight : weights)
                weight = total > 0.0 ? weight / total : 1.0 / numBands;

            std::vector<float> values (length, 0.0f);

            for (size_t band = 0; band < numBands; ++band)
                for (size_t i = 0; i < length; ++i)
                    values[i] += (float) weights[band] * bandFunctions[band][i];

            return values;
        }

    private:
        /** Beat periods searched, in frames: 40 to 208 bpm at 512-sample hops. */
        static constexpr int shortestPeriod = 24;
        static constexpr int longestPeriod = 130;
        static constexpr int numMultiples = 4;
        /** The period the weighting favours most: 120 bpm. */
        static constexpr double preferredPeriod = 43.0;

        static constexpr int maxLag = numMultiples * longestPeriod + numMultiples;

        /** Lags 0 to maxLag of the autocorrelation of mean-removed
            functions of one length, through the FFT: the power spectrum of
            the zero-padded function is real and even, so a forward transform
            of it gives the autocorrelation in its real part. One object
            serves every band, so that the buffers are made once. */
        class Autocorrelation
        {
        public:
            Autocorrelation (size_t length, int lags)
                : lastLag (lags), size (sizeFor (length + (size_t) lags + 1)), fft (size),
                  buffer ((size_t) size), spectrum ((size_t) fft.getNumBins()), lagValues ((size_t) lags + 1)
            {
            }

            const std::vector<double>& of (const std::vector<float>& function)
            {
                std::fill (lagValues.begin(), lagValues.end(), 0.0);

                if (function.empty())
                    return lagValues;

                const Eigen::Map<const Bins> values (function.data(), (Eigen::Index) function.size());
                const auto mean = (float) (values.cast<double>().sum() / (double) function.size());
                std::fill (buffer.begin(), buffer.end(), 0.0f);
                Eigen::Map<Bins> (buffer.data(), values.size()) = values - mean;
                fft.forward (buffer.data(), spectrum.data());

                for (int bin = 0; bin <= size / 2; ++bin)
                {
                    buffer[(size_t) bin] = std::norm (spectrum[(size_t) bin]);

                    if (bin > 0 && bin < size / 2)
                        buffer[(size_t) (size - bin)] = buffer[(size_t) bin];
                }

                fft.forward (buffer.data(), spectrum.data());

                for (int lag = 0; lag <= lastLag && lag <= size / 2; ++lag)
                    lagValues[(size_t) lag] = spectrum[(size_t) lag].real() / size;

                return lagValues;
            }

        private:
            static int sizeFor (size_t needed)
            {
                int result = 2;

                while ((size_t) result < needed)
                    result *= 2;

                return result;
            }

            int lastLag, size;
            RealFft fft;
            std::vector<float> buffer;
            std::vector<std::complex<float>> spectrum;
            std::vector<double> lagValues;
        };

        /** The comb filter bank's best response over an autocorrelation
            (lags 0 to maxLag), relative to its lag 0; 0 for a flat
            function. */
        static double periodicity (const std::vector<double>& autocorrelation)
        {
            if (autocorrelation[0] <= 0.0)
                return 0.0;

            double best = 0.0;

            for (int period = shortestPeriod; period <= longestPeriod; ++period)
            {
                double comb = 0.0;

                for (int multiple = 1; multiple <= numMultiples; ++multiple)
                {
                    double sum = 0.0;

                    for (int spread = 1 - multiple; spread < multiple; ++spread)
                        sum += autocorrelation[(size_t) (multiple * period + spread)];

                    comb += sum / (2 * multiple - 1);
                }

                const auto ratio = period / preferredPeriod;
                const auto preference = ratio * std::exp (0.5 * (1.0 - ratio * ratio));
                best = std::max (best, preference * comb / numMultiples);
            }

            return best / autocorrelation[0];
        }

        /** One past each band's last bin. */
        std::array<int, numBands> bandEnds {};
        /** The newest frame's phase advance over the frame before, as a unit
            phasor. */
        Bins advanceReal = Bins::Zero (numBins), advanceImag = Bins::Zero (numBins);
        /** Kept so that no frame allocates. */
        Bins rises = Bins::Zero (numBins), scale = Bins::Zero (numBins);
        std::vector<std::vector<float>> bandFunctions;
    };

    //==============================================================================
    /** The information gain of each frame over its recent past: the sum,
        over the bins whose magnitude rose, of log2 of the ratio between the
        bin's magnitude and its mean magnitude over the pastFrames frames
        that end one frame before (the skipped frame still shares half its
        samples with this one and would split a sharp onset's gain over two
        frames). */
    class InformationGain
    {
    public:
        explicit InformationGain (int numFrames) { values.reserve ((size_t) numFrames); }

        static constexpr int pastFrames = 4;
        static_assert (pastFrames + 2 <= SpectrumHistory::length);

        void addFrame (const SpectrumHistory& history)
        {
            // The frame just before is skipped.
            const auto pastMean = (history.ago (2).magnitude + history.ago (3).magnitude + history.ago (4).magnitude
                                   + history.ago (5).magnitude) * (1.0f / pastFrames);
            ratios.head (numBins) = ((floor + history.ago (0).magnitude) / (floor + pastMean)).max (1.0f).min (largestRatio);

            // The sum of the logs is the log of the product: multiplying the
            // eight slices of the padded ratios together first leaves an
            // eighth of the logs to take, and the cap keeps every product
            // finite.
            products = ratios.segment (0, slice);

            for (int part = 1; part < 8; ++part)
                products *= ratios.segment (part * slice, slice);

            values.push_back (products.log().sum() / std::numbers::ln2_v<float>);
        }

        std::vector<float> finish() { return std::move (values); }

    private:
        /** Magnitudes below this (about -80 dB for a full-scale sine) count
            as silence, which keeps the ratios finite. */
        static constexpr float floor = 1.0e-4f;
        /** A bin gains at most 15 bits (90 dB) in one frame, so that eight
            ratios multiply to less than the largest float. */
        static constexpr float largestRatio = 32768.0f;
        static constexpr int slice = (numBins + 7) / 8;
        Bins ratios = Bins::Ones (8 * slice), products = Bins::Ones (slice);
        std::vector<float> values;
    };
}

//==============================================================================
std::optional<std::vector<std::vector<float>>> multiFeatureOnsetFunctions (const std::vector<float>& signal,
                                                                           const std::atomic<bool>* abandon)
{
    if (isAbandoned (abandon))
        return std::nullopt;

    // Far beyond full scale, squared magnitudes would overflow into
    // infinities and the functions into NaN.
    const auto peak = signal.empty() ? 0.0f : Eigen::Map<const Bins> (signal.data(), (Eigen::Index) signal.size())
                                                  .abs().maxCoeff<Eigen::PropagateNaN>();

    if (! (peak <= largestSample))
        throw AnalysisError ("The audio holds samples that are not numbers or lie far outside the audio range, "
                             "so no beats can be tracked in it.");

    // Sounds that fade away leave denormal values in the spectra, each of
    // which would cost a per-bin operation a hundred times its usual time.
    const juce::ScopedNoDenormals noDenormals;

    // One pass of 2048-sample frames every 512 samples feeds all four
    // functions; the even frames are exactly the 1024-hop frames that the
    // two flux functions read.
    const FrameCutter hopFrames (signal, featureFrameSize, 2 * featureHopSize);
    const auto numFrames = 2 * hopFrames.getNumFrames();
    const FrameCutter cutter (signal, featureFrameSize, featureHopSize);

    const auto window = makeWindow (WindowShape::hann, featureFrameSize);
    RealFft fft (featureFrameSize);
    std::vector<float> frame ((size_t) featureFrameSize);
    std::vector<std::complex<float>> bins ((size_t) numBins);
    auto history = std::make_unique<SpectrumHistory>();

    // Every function's memory is reserved up front: growing it would touch
    // fresh pages twice over.
    EnergyFlux energyFlux (numFrames / 2);
    MelFlux melFlux (numFrames / 2);
    auto beatEmphasis = std::make_unique<BeatEmphasis> (numFrames);
    auto informationGain = std::make_unique<InformationGain> (numFrames);

    for (int index = 0; index < numFrames; ++index)
    {
        if (index % framesBetweenAbandonChecks == 0 && isAbandoned (abandon))
            return std::nullopt;

        cutter.copyFrame (index, frame.data());

        // Beyond its ends the signal goes on at its first and last values,
        // so that an offset is no step there.
        const auto start = (long long) index * featureHopSize - featureFrameSize / 2;
        const auto first = std::clamp<long long> (-start, 0, featureFrameSize);
        const auto last = std::clamp<long long> ((long long) signal.size() - start, first, featureFrameSize);

        if (! signal.empty())
        {
            std::fill (frame.begin(), frame.begin() + first, signal.front());
            std::fill (frame.begin() + last, frame.end(), signal.back());
        }

        Eigen::Map<Bins> frameSamples (frame.data(), featureFrameSize);
        frameSamples *= Eigen::Map<const Bins> (window.data(), featureFrameSize);

        fft.forward (frame.data(), bins.data());
        auto& spectrum = history->advance();
        spectrum.set (bins.data());

        // The first frame is its own past: the start of a signal is no
        // onset by itself.
        if (index == 0)
            history->fillWithNewest();

        if (index % 2 == 0)
        {
            energyFlux.addFrame (spectrum);
            melFlux.addFrame (spectrum);
        }

        beatEmphasis->addFrame (*history);
        informationGain->addFrame (*history);
    }

    if (isAbandoned (abandon))
        return std::nullopt;

    std::vector<std::vector<float>> functions;
    functions.push_back (energyFlux.finish());
    functions.push_back (melFlux.finish());
    functions.push_back (beatEmphasis->finish());
    functions.push_back (informationGain->finish());
    return functions;
}

//==============================================================================
namespace
{
    constexpr int numErrorBins = 40;

    /** The information gain of the histogram of the detections' errors
        relative to the reference beats: each error is the offset from the
        nearest reference beat as a fraction of the reference interval on
        that side, wrapped into [-0.5, 0.5). Detections more than half an
        interval outside the reference are left out. */
    double informationGain (const std::vector<float>& reference, const std::vector<float>& detections)
    {
        if (reference.size() < 2 || detections.empty())
            return 0.0;

        std::array<int, numErrorBins> histogram {};
        int counted = 0;
        const auto firstLimit = reference.front() - 0.5f * (reference[1] - reference[0]);
        const auto lastLimit = reference.back() + 0.5f * (reference.back() - reference[reference.size() - 2]);

        for (const auto beat : detections)
        {
            if (beat < firstLimit || beat > lastLimit)
                continue;

            const auto after = (size_t) (std::lower_bound (reference.begin(), reference.end(), beat) - reference.begin());
            size_t nearest = after;

            if (after == reference.size() || (after > 0 && beat - reference[after - 1] < reference[after] - beat))
                nearest = after - 1;

            const auto offset = (double) beat - reference[nearest];
            const auto interval = (offset >= 0.0 && nearest + 1 < reference.size()) || nearest == 0
                                      ? (double) reference[nearest + 1] - reference[nearest]
                                      : (double) reference[nearest] - reference[nearest - 1];

            if (interval <= 0.0)
                continue;

            auto error = offset / interval;
            error -= std::floor (error + 0.5);
            const auto bin = (int) std::floor (error * numErrorBins + 0.5);
            ++histogram[(size_t) ((bin % numErrorBins + numErrorBins) % numErrorBins)];
            ++counted;
        }

        if (counted == 0)
            return 0.0;

        double entropy = 0.0;

        for (const auto count : histogram)
        {
            if (count > 0)
            {
                const auto p = (double) count / counted;
                entropy -= p * std::log2 (p);
            }
        }

        return std::log2 ((double) numErrorBins) - entropy;
    }
}

float beatSequenceAgreement (const std::vector<float>& first, const std::vector<float>& second)
{
    return (float) std::min (informationGain (first, second), informationGain (second, first));
}

size_t chooseByMaxAgreement (const std::vector<std::vector<float>>& sequences)
{
    const auto count = sequences.size();

    if (count < 2)
        return 0;

    std::vector<double> agreement (count * count, 0.0);

    for (size_t i = 0; i < count; ++i)
        for (size_t j = i + 1; j < count; ++j)
            agreement[i * count + j] = agreement[j * count + i] = beatSequenceAgreement (sequences[i], sequences[j]);

    size_t best = 0;
    double bestMean = -1.0;

    for (size_t i = 0; i < count; ++i)
    {
        double sum = 0.0;

        for (size_t j = 0; j < count; ++j)
            sum += agreement[i * count + j];

        // An empty sequence agrees with nothing, whatever the others hold.
        const auto mean = sequences[i].empty() ? -1.0 : sum / (double) (count - 1);

        if (mean > bestMean)
        {
            best = i;
            bestMean = mean;
        }
    }

    return best;
}

} // namespace torvex
