#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace torvex::test
{

/** A steady metronome: clicks every 60 / bpm seconds from the first one
    until the silent tail at the end of the track. */
struct ClickTrack
{
    double bpm = 120.0;
    double firstClick = 0.37;
    double seconds = 24.0;
    double silentTail = 0.0;
    /** The level of every click that does not start a bar of four; 1 plays
        them all alike. */
    float offBeatLevel = 1.0f;

    std::vector<double> clickTimes() const
    {
        std::vector<double> times;

        for (auto time = firstClick; time < seconds - silentTail - 0.05; time += 60.0 / bpm)
            times.push_back (time);

        return times;
    }

    /** The track at the given rate: each click a 40 ms noise burst decaying
        by e every 4 ms, the noise the same on every run. */
    std::vector<float> render (double sampleRate) const
    {
        std::vector<float> samples ((size_t) std::llround (seconds * sampleRate), 0.0f);
        const auto clickLength = (size_t) (0.04 * sampleRate);
        uint32_t noise = 0x2545f491u;
        const auto times = clickTimes();

        for (size_t c = 0; c < times.size(); ++c)
        {
            const auto start = (size_t) std::llround (times[c] * sampleRate);
            const auto level = c % 4 == 0 ? 0.8f : 0.8f * offBeatLevel;

            for (size_t i = 0; i < clickLength && start + i < samples.size(); ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                const auto white = (float) (noise >> 8) / (float) (1u << 24) * 2.0f - 1.0f;
                samples[start + i] += level * white * (float) std::exp (-(double) i / (0.004 * sampleRate));
            }
        }

        return samples;
    }
};

} // namespace torvex::test
