#pragma once

#include <vector>

namespace torvex
{

/** Mel-frequency cepstral coefficients of one magnitude spectrum.

    The power spectrum is summed through triangular filters spaced evenly
    on the HTK mel scale (mel = 2595 log10 (1 + f / 700)) over the band
    [lowFrequency, highFrequency], each filter scaled to unit sum; the band
    energies are taken to decibels as amplitudes (20 log10, floored at
    silenceThreshold so that silence stays finite) and an orthonormal DCT-II
    keeps the first coefficients.

    The filter bank and the DCT are computed once in the constructor; compute
    allocates nothing, so one object serves every frame of an analysis. Not
    thread-safe: one object per thread. */
class Mfcc
{
public:
    struct Options
    {
        int numBins = 1025;
        float sampleRate = 44100.0f;
        int numBands = 40;
        int numCoefficients = 13;
        float lowFrequency = 0.0f;
        float highFrequency = 11000.0f;
        float silenceThreshold = 1.0e-10f;
    };

    /** Throws std::invalid_argument when the band does not fit below the
        Nyquist frequency or the counts are out of range. */
    explicit Mfcc (const Options& options);

    int getNumCoefficients() const noexcept { return numCoefficients; }
    int getNumBands() const noexcept { return numBands; }

    /** Writes getNumCoefficients() values for a magnitude spectrum of
        numBins values. */
    void compute (const float* magnitude, float* coefficients) noexcept;

    /** The band energies of the last compute, before the logarithm. */
    const std::vector<float>& getBandEnergies() const noexcept { return bands; }

private:
    /** One triangle: its nonzero weights start at bin firstBin. */
    struct Filter
    {
        int firstBin = 0;
        std::vector<float> weights;
    };

    int numBins, numBands, numCoefficients;
    float silenceThreshold;
    std::vector<Filter> filters;
    /** numCoefficients rows of numBands values. */
    std::vector<float> dct;
    std::vector<float> bands, logBands;
};

} // namespace torvex
