#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace torvex::test
{

/** The grooves a DrumPattern can play. Each bar has four beats of four
    sixteenths; the beat is the quarter note. */
enum class Groove
{
    /** Kick on one, on the last sixteenth of one and on the off-beats of
        two and three; snare on two and four; closed hi-hats in eighths. */
    syncopatedKicks,
    /** Kick on every beat, snare on two and four, an open hi-hat on every
        off-beat, about 15 dB under the kick as dance music is mixed. */
    offBeatHats,
    /** Kick on one and three, snare on two and four, hi-hats in swung
        eighths (the off-beat at two thirds of the beat) and a ghost snare
        on the swung off-beat of four. */
    swing,
    /** Kick on one and three, snare on two and four, closed hi-hats in
        eighths; the first bars play 30 dB below the rest. */
    quietIntro,
    /** A break: kick on one, louder kicks on the off-beats of three and
        four, the first with an open hi-hat, the loudest hit of the bar;
        snare on two and four, closed hi-hats in eighths. */
    breakbeat,
};

inline const char* grooveName (Groove groove)
{
    switch (groove)
    {
        case Groove::syncopatedKicks: return "syncopated kicks";
        case Groove::offBeatHats: return "off-beat hi-hats";
        case Groove::swing: return "swing";
        case Groove::quietIntro: return "quiet intro";
        case Groove::breakbeat: return "breakbeat";
    }

    return "";
}

/** A drum groove at a steady tempo, synthesised: a kick that falls from
    135 Hz to 45 Hz after its beater's click, a snare of noise over a 190 Hz tone, hi-hats of
    high-passed noise. Hits are played a few milliseconds off the grid, as a
    drummer plays, the same on every run; the true beats stay on the grid. */
struct DrumPattern
{
    Groove groove = Groove::syncopatedKicks;
    double bpm = 120.0;
    /** Bars at full level; quietIntro plays introBars more before them. */
    int bars = 8;
    int introBars = 4;
    double firstBeat = 0.25;
    uint32_t seed = 1;

    int totalBars() const { return bars + (groove == Groove::quietIntro ? introBars : 0); }
    double beatSeconds() const { return 60.0 / bpm; }
    double seconds() const { return firstBeat + totalBars() * 4 * beatSeconds() + 1.0; }

    /** The true beat times in seconds, one per quarter note of every bar. */
    std::vector<double> beatTimes() const
    {
        std::vector<double> times;

        for (int beat = 0; beat < totalBars() * 4; ++beat)
            times.push_back (firstBeat + beat * beatSeconds());

        return times;
    }

    std::vector<float> render (double sampleRate) const
    {
        std::vector<float> samples ((size_t) std::llround (seconds() * sampleRate), 0.0f);
        uint32_t state = seed * 2654435761u + 1u;
        const auto random = [&state] { return nextRandom (state); };

        for (int bar = 0; bar < totalBars(); ++bar)
        {
            const auto level = groove == Groove::quietIntro && bar < introBars ? 0.0316 : 1.0;

            for (const auto& hit : hitsOfBar())
            {
                const auto jitter = 0.004 * random();
                const auto time = firstBeat + (bar * 4 + hit.beats) * beatSeconds() + jitter;
                const auto velocity = level * hit.level * (1.0 + 0.08 * random());
                addHit (samples, sampleRate, hit.drum, std::max (0.0, time), velocity, state);
            }
        }

        return samples;
    }

private:
    enum class Drum
    {
        kick,
        snare,
        closedHat,
        openHat
    };

    struct Hit
    {
        Drum drum;
        /** Position in the bar, in beats. */
        double beats;
        double level;
    };

    std::vector<Hit> hitsOfBar() const
    {
        std::vector<Hit> hits;
        const auto sixteenth = [] (int step) { return step / 4.0; };

        switch (groove)
        {
            case Groove::syncopatedKicks:
                for (const auto step : { 0, 3, 6, 10 })
                    hits.push_back ({ Drum::kick, sixteenth (step), step == 0 ? 0.9 : 0.8 });

                for (int step = 0; step < 16; step += 2)
                    hits.push_back ({ Drum::closedHat, sixteenth (step), 0.35 });

                break;

            case Groove::offBeatHats:
                for (int beat = 0; beat < 4; ++beat)
                {
                    hits.push_back ({ Drum::kick, (double) beat, 0.8 });
                    hits.push_back ({ Drum::openHat, beat + 0.5, 0.15 });
                }

                break;

            case Groove::swing:
                hits.push_back ({ Drum::kick, 0.0, 0.9 });
                hits.push_back ({ Drum::kick, 2.0, 0.8 });
                hits.push_back ({ Drum::snare, 3.0 + 2.0 / 3.0, 0.2 });

                for (int beat = 0; beat < 4; ++beat)
                {
                    hits.push_back ({ Drum::closedHat, (double) beat, 0.35 });
                    hits.push_back ({ Drum::closedHat, beat + 2.0 / 3.0, 0.3 });
                }

                break;

            case Groove::breakbeat:
                hits.push_back ({ Drum::kick, 0.0, 0.7 });
                hits.push_back ({ Drum::kick, 2.5, 1.0 });
                hits.push_back ({ Drum::openHat, 2.5, 0.4 });
                hits.push_back ({ Drum::kick, 3.5, 0.9 });

                for (int step = 0; step < 16; step += 2)
                    hits.push_back ({ Drum::closedHat, sixteenth (step), 0.35 });

                break;

            case Groove::quietIntro:
                hits.push_back ({ Drum::kick, 0.0, 0.9 });
                hits.push_back ({ Drum::kick, 2.0, 0.8 });

                for (int step = 0; step < 16; step += 2)
                    hits.push_back ({ Drum::closedHat, sixteenth (step), 0.35 });

                break;
        }

        hits.push_back ({ Drum::snare, 1.0, 0.7 });
        hits.push_back ({ Drum::snare, 3.0, 0.7 });
        return hits;
    }

    /** The next value of a linear congruential sequence, in [-1, 1). */
    static double nextRandom (uint32_t& state)
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / (double) (1u << 24) * 2.0 - 1.0;
    }

    static void addHit (std::vector<float>& samples, double rate, Drum drum, double time, double velocity, uint32_t& state)
    {
        const auto start = (size_t) std::llround (time * rate);
        const auto white = [&state] { return nextRandom (state); };

        constexpr auto twoPi = 2.0 * std::numbers::pi;
        const auto length = (size_t) ((drum == Drum::kick ? 0.45 : drum == Drum::openHat ? 0.3 : 0.25) * rate);
        double phase = 0.0, last = 0.0, lastHigh = 0.0;

        for (size_t i = 0; i < length && start + i < samples.size(); ++i)
        {
            const auto t = (double) i / rate;
            double value = 0.0;

            switch (drum)
            {
                case Drum::kick:
                    // The body falls in pitch; the beater's click is a
                    // millisecond-short burst of noise.
                    phase += twoPi * (45.0 + 90.0 * std::exp (-t / 0.03)) / rate;
                    value = std::sin (phase) * std::exp (-t / 0.16) + 0.5 * white() * std::exp (-t / 0.001);
                    break;

                case Drum::snare:
                    value = 0.55 * white() * std::exp (-t / 0.06) + 0.45 * std::sin (twoPi * 190.0 * t) * std::exp (-t / 0.04);
                    break;

                case Drum::closedHat:
                case Drum::openHat:
                {
                    // Twice differenced noise: its energy lies above 10 kHz.
                    const auto noise = white();
                    const auto high = noise - last;
                    value = 0.5 * (high - lastHigh) * std::exp (-t / (drum == Drum::openHat ? 0.08 : 0.015));
                    last = noise;
                    lastHigh = high;
                    break;
                }
            }

            samples[start + i] += (float) (velocity * value);
        }
    }
};

} // namespace torvex::test
