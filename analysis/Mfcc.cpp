/*
 * Precomputes a mel filter bank and a cosine table, then applies both to each magnitude spectrum.
 * The constructor validates the options before deriving the tables, and compute only reads them,
 * passing data from bins to band energies, to decibels, to coefficients. The two band buffers are
 * overwritten by each call, which is why one object can't be shared between threads.
 */
#include "analysis/Mfcc.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace torvex
{

namespace
{
    double hertzToMel (double hertz) { return 2595.0 * std::log10 (1.0 + hertz / 700.0); }
}

Mfcc::Mfcc (const Options& options)
    : numBins (options.numBins),
      numBands (options.numBands),
      numCoefficients (options.numCoefficients),
      silenceThreshold (options.silenceThreshold),
      bands ((size_t) options.numBands),
      logBands ((size_t) options.numBands)
{
    // At least two bins are needed because the bin spacing divides by numBins - 1. The negated
    // comparison also rejects NaN in either frequency limit.
    if (numBins < 2 || numBands < 1 || numCoefficients < 1 || numCoefficients > numBands
        || ! (options.highFrequency > options.lowFrequency) || options.lowFrequency < 0.0f
        || options.highFrequency > options.sampleRate / 2.0f)
        throw std::invalid_argument ("MFCC options out of range");

    // numBands + 2 edges evenly spaced in mel; filter b rises from edge b to
    // edge b + 1 and falls to edge b + 2, its weights read off in mel.
    const auto lowMel = hertzToMel (options.lowFrequency);
    const auto highMel = hertzToMel (options.highFrequency);
    std::vector<double> edges ((size_t) numBands + 2);

    for (size_t i = 0; i < edges.size(); ++i)
        edges[i] = lowMel + (highMel - lowMel) * (double) i / (double) (numBands + 1);

    // The bins run from 0 Hz to half the sample rate inclusive: 1025 bins at 44100 Hz lie 44100 /
    // 2048, about 21.5 Hz, apart.
    const auto binHertz = (double) options.sampleRate / (2.0 * (numBins - 1));
    filters.resize ((size_t) numBands);

    for (int b = 0; b < numBands; ++b)
    {
        const auto left = edges[(size_t) b], centre = edges[(size_t) b + 1], right = edges[(size_t) b + 2];
        auto& filter = filters[(size_t) b];
        double sum = 0.0;
        std::vector<double> weights;

        for (int bin = 0; bin < numBins; ++bin)
        {
            const auto mel = hertzToMel (bin * binHertz);
            double weight = 0.0;

            if (mel > left && mel <= centre)
                weight = (mel - left) / (centre - left);
            else if (mel > centre && mel < right)
                weight = (right - mel) / (right - centre);

            if (weight > 0.0)
            {
                if (weights.empty())
                    filter.firstBin = bin;

                // Sizing by distance from firstBin keeps weights[i] tied to bin firstBin + i,
                // which compute relies on.
                weights.resize ((size_t) (bin - filter.firstBin) + 1, 0.0);
                weights.back() = weight;
                sum += weight;
            }
        }

        // A band narrower than one bin holds no weight and stays silent.
        for (const auto w : weights)
            filter.weights.push_back ((float) (w / sum));
    }

    dct.resize ((size_t) (numCoefficients * numBands));

    for (int k = 0; k < numCoefficients; ++k)
    {
        // Row 0 needs the smaller factor for the rows to have unit length: with 40 bands it is
        // about 0.158, against 0.224 for the others.
        const auto scale = std::sqrt ((k == 0 ? 1.0 : 2.0) / numBands);

        for (int n = 0; n < numBands; ++n)
            dct[(size_t) (k * numBands + n)] = (float) (scale * std::cos (std::numbers::pi * k * (n + 0.5) / numBands));
    }
}

void Mfcc::compute (const float* magnitude, float* coefficients) noexcept
{
    for (int b = 0; b < numBands; ++b)
    {
        const auto& filter = filters[(size_t) b];
        double energy = 0.0;

        for (size_t i = 0; i < filter.weights.size(); ++i)
        {
            const double m = magnitude[(size_t) filter.firstBin + i];
            energy += filter.weights[i] * m * m;
        }

        bands[(size_t) b] = (float) energy;
        // The floor applies only to the logarithm, so bands keeps the true energy. At the default
        // 1e-10 a silent band becomes -200 dB.
        logBands[(size_t) b] = 20.0f * std::log10 (std::max (bands[(size_t) b], silenceThreshold));
    }

    for (int k = 0; k < numCoefficients; ++k)
    {
        const auto* row = dct.data() + (size_t) (k * numBands);
        double sum = 0.0;

        // If all 40 bands sit at -200 dB, coefficient 0 is about -1265 and the others are near
        // zero, since their cosine rows sum to zero.
        for (int n = 0; n < numBands; ++n)
            sum += (double) row[n] * logBands[(size_t) n];

        coefficients[k] = (float) sum;
    }
}

} // namespace torvex
