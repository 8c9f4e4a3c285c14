#include "analysis/BeatTracking.h"

#include "analysis/AudioLoader.h"
#include "analysis/SpectralFrames.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <limits>
#include <stdexcept>

namespace torvex
{

namespace
{
    constexpr int spectrumFrameSize = 2048;
    constexpr int spectrumHopSize = 1024;
    constexpr int onsetFramesPerSpectrumFrame = spectrumHopSize / 512;
    constexpr int framesBetweenAbandonTests = 256;

    /** Tempo windows of 512 onset frames (about 6 s) every 128 (about 1.5 s). */
    constexpr int tempoWindowFrames = 512;
    constexpr int tempoHopFrames = 128;
    /** Half the span of the moving mean taken off the onset function. */
    constexpr int meanHalfSpan = 8;
    /** The period the tempo preference favours most: 0.5 s (120 bpm). */
    constexpr double preferredPeriodFrames = 43.0;
    /** The longest beat period a tempo window can show (about 3 s, 20 bpm). */
    constexpr int longestPeriodShown = tempoWindowFrames / 2;
    /** Multiples of a period that its comb gathers from the autocorrelation. */
    constexpr int combMultiples = 4;
    /** A period's own lag holding less than this share of its double's shows
        nothing repeating at it. */
    constexpr double emptyLagShare = 0.1;
    /** Spread of a tempo change between neighbouring windows, in log-period. */
    constexpr double periodChangeSpread = 0.08;
    /** Spread of one inter-beat interval around the local period, as a share of it. */
    constexpr double intervalSpreadShare = 0.1;
    /** Beat likelihoods are kept inside [floor, 1 - floor]. Leaving out the
        loudest onset of a stretch costs log (floor), as much as placing a
        beat on silence; a much lower floor lets the single loudest hit of
        each bar (the syncopated kick of a break) pull every beat onto its
        own phase, off the hits that recur on the beat. */
    constexpr double likelihoodFloor = 1.0e-2;
    /** Onsets quieter than this share of the loudest are too faint to count
        as one of the separate onsets a pulse needs. */
    constexpr float activityShare = 0.05f;
    /** Frames quieter than this share of the loudest onset (60 dB down) are
        no music to place beats on; a quiet intro 30 dB down still is. */
    constexpr float soundShare = 1.0e-3f;
    /** Fewer onsets show no repeated interval, so no pulse: a signal that
        merely starts and stops holds no beats. */
    constexpr size_t minimumOnsets = 3;
    /** Ticks may lead the first onset or trail the last by this many frames. */
    constexpr int activitySlackFrames = 2;

    bool frameAbandoned (size_t frame, const std::atomic<bool>* abandon) noexcept
    {
        return frame % framesBetweenAbandonTests == 0 && isAbandoned (abandon);
    }

    /** The onset function scaled to a peak of 1, its moving mean over
        2 * meanHalfSpan + 1 frames taken off and negative values cut, so
        that only onsets that stand out of their neighbourhood remain. */
    std::vector<float> emphasiseOnsets (const std::vector<float>& onsets, float peak)
    {
        const auto length = onsets.size();
        std::vector<double> prefix (length + 1, 0.0);

        for (size_t i = 0; i < length; ++i)
            prefix[i + 1] = prefix[i] + onsets[i] / peak;

        std::vector<float> emphasised (length);

        for (size_t i = 0; i < length; ++i)
        {
            const auto first = i >= (size_t) meanHalfSpan ? i - (size_t) meanHalfSpan : 0;
            const auto last = std::min (length, i + (size_t) meanHalfSpan + 1);
            const auto mean = (prefix[last] - prefix[first]) / (double) (last - first);
            emphasised[i] = (float) std::max (0.0, onsets[i] / peak - mean);
        }

        return emphasised;
    }

    /** The separate onsets: runs of frames that reach activityShare of the
        loudest one. */
    size_t countOnsets (const std::vector<float>& emphasised)
    {
        const auto threshold = activityShare * *std::max_element (emphasised.begin(), emphasised.end());
        size_t runs = 0;
        bool inside = false;

        for (const auto value : emphasised)
        {
            const auto active = value >= threshold;
            runs += active && ! inside ? 1 : 0;
            inside = active;
        }

        return runs;
    }

    /** The candidate beat periods in onset frames and their preference weights. */
    struct PeriodCandidates
    {
        double shortest = 0.0, longest = 0.0;
        std::vector<int> periods;
        std::vector<double> weights;
    };

    PeriodCandidates makeCandidates (int minTempo, int maxTempo)
    {
        PeriodCandidates candidates;
        candidates.shortest = beatOnsetFrameRate * 60.0 / maxTempo;
        candidates.longest = beatOnsetFrameRate * 60.0 / minTempo;

        // A window shows a period only when it holds two of them.
        const auto longestShown = std::min (candidates.longest, (double) longestPeriodShown);

        for (auto period = std::max (1, (int) std::ceil (candidates.shortest)); period <= (int) std::floor (longestShown); ++period)
            candidates.periods.push_back (period);

        // A range narrower than one frame still has its nearest whole period.
        if (const auto nearest = std::max (1, (int) std::lround (0.5 * (candidates.shortest + candidates.longest)));
            candidates.periods.empty() && nearest <= longestPeriodShown)
            candidates.periods.push_back (nearest);

        // Rayleigh weighting: likely tempi near 120 bpm, fading towards
        // very slow and very fast ones.
        const auto beta2 = preferredPeriodFrames * preferredPeriodFrames;

        for (const auto period : candidates.periods)
            candidates.weights.push_back (period / beta2 * std::exp (-period * (double) period / (2.0 * beta2)));

        return candidates;
    }

    /** How strongly each candidate period shows in one window of the
        emphasised onset function: a comb over the first multiples of the
        period in its autocorrelation, times the preference weight. */
    std::vector<double> periodStrengths (const std::vector<float>& emphasised, size_t start, const PeriodCandidates& candidates)
    {
        std::vector<double> window (tempoWindowFrames, 0.0);

        for (size_t i = 0; i < (size_t) tempoWindowFrames && start + i < emphasised.size(); ++i)
            window[i] = emphasised[start + i];

        const auto maxLag = std::min (tempoWindowFrames - 1, (candidates.periods.back() + 1) * combMultiples);
        std::vector<double> autocorrelation ((size_t) maxLag + 1, 0.0);

        for (int lag = 0; lag <= maxLag; ++lag)
        {
            double sum = 0.0;

            for (int m = lag; m < tempoWindowFrames; ++m)
                sum += window[(size_t) m] * window[(size_t) (m - lag)];

            // The plain sum: a lag overlaps less of the window the longer
            // it is, so of two periods whose combs find the same pattern the
            // shorter scores higher (a pulse against the dotted or doubled
            // pulse its accents also repeat at).
            autocorrelation[(size_t) lag] = sum;
        }

        // The comb of period p gathers, for each of its first multiples m,
        // the mean of the 2m - 1 lags around m p: the spread grows with the
        // multiple, so a period a little off the frame grid still hits.
        std::vector<double> strengths (candidates.periods.size(), 0.0);

        if (*std::max_element (autocorrelation.begin() + 1, autocorrelation.end()) <= 0.0)
            return strengths;

        for (size_t c = 0; c < candidates.periods.size(); ++c)
        {
            const auto period = candidates.periods[c];
            double comb = 0.0;

            for (int multiple = 1; multiple <= combMultiples && multiple * period + multiple - 1 <= maxLag; ++multiple)
            {
                double tooth = 0.0;

                for (int offset = 1 - multiple; offset < multiple; ++offset)
                    tooth += autocorrelation[(size_t) (multiple * period + offset)];

                comb += tooth / (2 * multiple - 1);
            }

            // A period at which nothing repeats while everything repeats at
            // its double is half the pulse: its beats would fall on silence
            // every other time, however the preference favours its tempo.
            // It stays a candidate when the double lies outside the range.
            if (2.0 * period <= candidates.longest && 2 * period + 1 <= maxLag)
            {
                const auto near = [&] (int lag)
                { return std::max ({ autocorrelation[(size_t) lag - 1], autocorrelation[(size_t) lag], autocorrelation[(size_t) lag + 1] }); };

                if (near (period) < emptyLagShare * near (2 * period))
                    continue;
            }

            strengths[c] = comb * candidates.weights[c];
        }

        return strengths;
    }

    /** One beat period per tempo window: the Viterbi path through the
        candidates, each window's strengths as its observation and a
        Gaussian in log-period as the cost of changing tempo; each chosen
        period refined between its neighbours when it is a local peak. An
        empty vector when no window shows any periodicity. */
    std::optional<std::vector<double>> periodPath (const std::vector<float>& emphasised, const PeriodCandidates& candidates,
                                                   const std::atomic<bool>* abandon)
    {
        const auto length = emphasised.size();
        const auto numWindows = length <= (size_t) tempoWindowFrames
                                  ? size_t { 1 }
                                  : (length - (size_t) tempoWindowFrames + tempoHopFrames - 1) / tempoHopFrames + 1;
        const auto numCandidates = candidates.periods.size();

        std::vector<std::vector<double>> strengths;
        strengths.reserve (numWindows);
        bool anyPeriodicity = false;

        for (size_t w = 0; w < numWindows; ++w)
        {
            if (isAbandoned (abandon))
                return std::nullopt;

            strengths.push_back (periodStrengths (emphasised, w * tempoHopFrames, candidates));

            for (const auto s : strengths.back())
                anyPeriodicity = anyPeriodicity || s > 0.0;
        }

        if (! anyPeriodicity)
            return std::vector<double>();

        std::vector<std::vector<double>> logChange (numCandidates, std::vector<double> (numCandidates));

        for (size_t from = 0; from < numCandidates; ++from)
            for (size_t to = 0; to < numCandidates; ++to)
            {
                const auto ratio = std::log ((double) candidates.periods[to] / candidates.periods[from]) / periodChangeSpread;
                logChange[from][to] = -0.5 * ratio * ratio;
            }

        // A window without periodicity observes every candidate alike, so
        // the path carries the tempo of its neighbours through it.
        const auto logObservation = [&] (size_t w)
        {
            std::vector<double> logs (numCandidates);
            double sum = 0.0;

            for (const auto s : strengths[w])
                sum += s;

            for (size_t c = 0; c < numCandidates; ++c)
                logs[c] = std::log ((sum > 0.0 ? strengths[w][c] / sum : 0.0) + 0.01 / (double) numCandidates);

            return logs;
        };

        std::vector<double> score = logObservation (0);
        std::vector<std::vector<int>> previous (numWindows, std::vector<int> (numCandidates, 0));

        for (size_t w = 1; w < numWindows; ++w)
        {
            const auto observation = logObservation (w);
            std::vector<double> next (numCandidates);

            for (size_t to = 0; to < numCandidates; ++to)
            {
                auto best = -std::numeric_limits<double>::infinity();

                for (size_t from = 0; from < numCandidates; ++from)
                    if (const auto s = score[from] + logChange[from][to]; s > best)
                    {
                        best = s;
                        previous[w][to] = (int) from;
                    }

                next[to] = best + observation[to];
            }

            score = std::move (next);
        }

        std::vector<double> periods (numWindows);
        auto chosen = (size_t) (std::max_element (score.begin(), score.end()) - score.begin());

        for (size_t w = numWindows; w-- > 0;)
        {
            auto period = (double) candidates.periods[chosen];
            const auto& s = strengths[w];

            if (chosen > 0 && chosen + 1 < numCandidates && s[chosen] >= s[chosen - 1] && s[chosen] >= s[chosen + 1])
            {
                const auto curvature = s[chosen - 1] - 2.0 * s[chosen] + s[chosen + 1];

                if (curvature < 0.0)
                    period += 0.5 * (s[chosen - 1] - s[chosen + 1]) / curvature;
            }

            periods[w] = std::clamp (period, candidates.shortest, candidates.longest);
            chosen = (size_t) previous[w][chosen];
        }

        return periods;
    }

    /** Log probabilities that a beat follows j frames after the last one
        (entry j of beat) or that none does (entry j of wait), for inter-beat
        intervals spread as a Gaussian around the period. The last state
        always beats. */
    struct Hazard
    {
        std::vector<double> beat, wait;

        void compute (double period, size_t numStates)
        {
            const auto spread = std::max (1.0, intervalSpreadShare * period);
            std::vector<double> density (numStates + 2, 0.0), survival (numStates + 3, 0.0);

            for (size_t k = 1; k <= numStates + 1; ++k)
            {
                const auto z = ((double) k - period) / spread;
                density[k] = std::exp (-0.5 * z * z);
            }

            for (size_t k = numStates + 1; k >= 1; --k)
                survival[k] = survival[k + 1] + density[k];

            beat.assign (numStates, 0.0);
            wait.assign (numStates, -std::numeric_limits<double>::infinity());
            constexpr double tiny = 1.0e-300;

            for (size_t j = 0; j + 1 < numStates; ++j)
            {
                beat[j] = std::log (std::max (tiny, density[j + 1] / std::max (tiny, survival[j + 1])));
                wait[j] = std::log (std::max (tiny, survival[j + 2] / std::max (tiny, survival[j + 1])));
            }
        }
    };

    /** The beat frames: a Viterbi decoding whose hidden state is the number
        of frames since the last beat, with transitions from the local
        period's hazard and observations from the onset function (scaled to
        a peak of 1) against its local peak. */
    std::optional<std::vector<size_t>> decodeBeats (const std::vector<float>& onsets, const std::vector<double>& periods,
                                                    const PeriodCandidates& candidates, const std::atomic<bool>* abandon)
    {
        const auto length = onsets.size();
        const auto longest = *std::max_element (periods.begin(), periods.end());
        const auto numStates = (size_t) std::ceil (longest + 4.0 * std::max (1.0, intervalSpreadShare * longest)) + 1;

        // Each frame's onset against the loudest within the longest period
        // around it, so that quiet passages place beats as surely as loud ones.
        const auto reach = (size_t) candidates.periods.back();
        std::vector<double> logBeat (length), logWait (length);
        std::deque<size_t> peaks; // indices of falling values, the window's peak in front
        size_t entered = 0;

        for (size_t t = 0; t < length; ++t)
        {
            for (; entered < std::min (length, t + reach + 1); ++entered)
            {
                while (! peaks.empty() && onsets[peaks.back()] <= onsets[entered])
                    peaks.pop_back();

                peaks.push_back (entered);
            }

            while (peaks.front() + reach < t)
                peaks.pop_front();

            const auto localPeak = onsets[peaks.front()];
            const auto likelihood = std::clamp (localPeak > 0.0f ? (double) onsets[t] / localPeak : 0.0,
                                                likelihoodFloor, 1.0 - likelihoodFloor);
            logBeat[t] = std::log (likelihood);
            logWait[t] = std::log (1.0 - likelihood);
        }

        const auto windowOf = [&] (size_t t)
        {
            const auto centred = std::lround (((double) t - tempoWindowFrames / 2) / tempoHopFrames);
            return (size_t) std::clamp<long> (centred, 0, (long) periods.size() - 1);
        };

        Hazard hazard;
        auto hazardWindow = windowOf (0);
        hazard.compute (periods[hazardWindow], numStates);

        // Any phase at the start: every state equally likely.
        std::vector<double> score (numStates, logWait[0]), next (numStates);
        score[0] = logBeat[0];
        std::vector<uint16_t> beatFrom (length, 0); // numStates stays far below 2^16

        for (size_t t = 1; t < length; ++t)
        {
            if (frameAbandoned (t, abandon))
                return std::nullopt;

            if (const auto w = windowOf (t); w != hazardWindow)
            {
                hazardWindow = w;
                hazard.compute (periods[w], numStates);
            }

            auto best = -std::numeric_limits<double>::infinity();

            for (size_t j = 0; j < numStates; ++j)
                if (const auto s = score[j] + hazard.beat[j]; s > best)
                {
                    best = s;
                    beatFrom[t] = (uint16_t) j;
                }

            next[0] = best + logBeat[t];

            for (size_t j = 0; j + 1 < numStates; ++j)
                next[j + 1] = score[j] + hazard.wait[j] + logWait[t];

            // Keep the scores near zero over long files.
            const auto top = *std::max_element (next.begin(), next.end());

            for (size_t j = 0; j < numStates; ++j)
                score[j] = next[j] - top;
        }

        std::vector<size_t> beats;
        auto state = (size_t) (std::max_element (score.begin(), score.end()) - score.begin());

        for (size_t t = length; t-- > 0;)
        {
            if (state == 0)
            {
                beats.push_back (t);
                state = beatFrom[t];
            }
            else
            {
                --state;
            }
        }

        std::reverse (beats.begin(), beats.end());
        return beats;
    }
}

std::optional<std::vector<float>> complexSpectralDifference (const std::vector<float>& signal, const std::atomic<bool>* abandon)
{
    if (isAbandoned (abandon))
        return std::nullopt;

    const FrameCutter frames (signal, spectrumFrameSize, spectrumHopSize);
    const auto numFrames = (size_t) frames.getNumFrames();
    const auto window = makeWindow (WindowShape::hann, spectrumFrameSize);
    RealFft fft (spectrumFrameSize);
    const auto numBins = (size_t) fft.getNumBins();

    std::vector<float> frame ((size_t) spectrumFrameSize);
    std::vector<std::complex<float>> spectrum (numBins);
    // Each bin's magnitude in the previous frame and its unit phasors in the
    // previous frame and the one before; silence has phase 0.
    std::vector<float> lastMagnitude (numBins, 0.0f);
    std::vector<std::complex<float>> lastPhasor (numBins, 1.0f), phasorBefore (numBins, 1.0f);
    std::vector<float> perFrame (numFrames);

    for (size_t k = 0; k < numFrames; ++k)
    {
        if (frameAbandoned (k, abandon))
            return std::nullopt;

        frames.copyFrame ((int) k, frame.data());

        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] *= window[i];

        fft.forward (frame.data(), spectrum.data());
        double difference = 0.0;

        // Plain float arithmetic: std::complex products guard against
        // infinities at several times the cost, and no value here is infinite.
        for (size_t b = 0; b < numBins; ++b)
        {
            const auto re = spectrum[b].real(), im = spectrum[b].imag();
            const auto magnitude = std::sqrt (re * re + im * im);

            // The bin predicted to keep its magnitude and advance its phase
            // by the step it took last; only bins gaining energy count, so
            // that note endings and decays raise no onset.
            if (magnitude >= lastMagnitude[b])
            {
                const auto p = lastPhasor[b], q = phasorBefore[b];
                const auto squareRe = p.real() * p.real() - p.imag() * p.imag();
                const auto squareIm = 2.0f * p.real() * p.imag();
                const auto stepRe = squareRe * q.real() + squareIm * q.imag();
                const auto stepIm = squareIm * q.real() - squareRe * q.imag();
                const auto deviationRe = re - lastMagnitude[b] * stepRe;
                const auto deviationIm = im - lastMagnitude[b] * stepIm;
                difference += std::sqrt (deviationRe * deviationRe + deviationIm * deviationIm);
            }

            phasorBefore[b] = lastPhasor[b];
            lastPhasor[b] = magnitude > 0.0f ? std::complex<float> (re / magnitude, im / magnitude) : std::complex<float> (1.0f);
            lastMagnitude[b] = magnitude;
        }

        perFrame[k] = (float) difference;
    }

    // Value 2k is spectrum frame k, centred on sample 1024 k, i.e. at time
    // 2k * 512 / 44100; value 2k + 1 lies halfway to the next frame and takes
    // the mean of the two. A click therefore peaks at the frame centre
    // nearest to it, at most 512 samples away.
    std::vector<float> onsets (numFrames * onsetFramesPerSpectrumFrame);

    for (size_t k = 0; k < numFrames; ++k)
    {
        const auto following = k + 1 < numFrames ? perFrame[k + 1] : perFrame[k];
        onsets[2 * k] = perFrame[k];
        onsets[2 * k + 1] = 0.5f * (perFrame[k] + following);
    }

    return onsets;
}

std::optional<std::vector<float>> trackBeatsDegara (const std::vector<float>& onsetFunction, int minTempo, int maxTempo,
                                                    const std::atomic<bool>* abandon)
{
    if (minTempo <= 0 || maxTempo < minTempo)
        throw std::invalid_argument ("beat tracking needs 0 < minimum tempo <= maximum tempo");

    if (isAbandoned (abandon))
        return std::nullopt;

    if (! std::all_of (onsetFunction.begin(), onsetFunction.end(), [] (float v) { return std::isfinite (v); }))
        throw std::invalid_argument ("the onset function holds a value that is not a finite number");

    const auto [lowest, highest] = std::minmax_element (onsetFunction.begin(), onsetFunction.end());

    if (onsetFunction.empty() || ! (*highest > *lowest) || *highest <= 0.0f)
        return std::vector<float>();

    const auto emphasised = emphasiseOnsets (onsetFunction, *highest);

    if (countOnsets (emphasised) < minimumOnsets)
        return std::vector<float>();

    const auto candidates = makeCandidates (minTempo, maxTempo);

    if (candidates.periods.empty())
        return std::vector<float>();

    const auto periods = periodPath (emphasised, candidates, abandon);

    if (! periods.has_value())
        return std::nullopt;

    if (periods->empty())
        return std::vector<float>();

    // The periods come from the onsets that stand out of their
    // neighbourhood; the beats are placed on the onset function itself, in
    // which a hit keeps its height against the hits around it (the moving
    // mean would take most of a hit away where hits crowd, as in a break).
    std::vector<float> scaled (onsetFunction.size());
    std::transform (onsetFunction.begin(), onsetFunction.end(), scaled.begin(),
                    [peak = *highest] (float v) { return std::max (0.0f, v / peak); });
    const auto beats = decodeBeats (scaled, *periods, candidates, abandon);

    if (! beats.has_value())
        return std::nullopt;

    // Beats are only placed between the first and the last sound: a lead-in
    // or a tail of silence has no beat to show, a quiet intro has.
    const auto loudest = *std::max_element (emphasised.begin(), emphasised.end());
    const auto active = [&] (float v) { return v >= soundShare * loudest; };
    const auto firstActive = (long) (std::find_if (emphasised.begin(), emphasised.end(), active) - emphasised.begin());
    const auto lastActive = (long) (emphasised.rend() - std::find_if (emphasised.rbegin(), emphasised.rend(), active)) - 1;

    std::vector<float> ticks;

    for (const auto frame : *beats)
        if ((long) frame >= firstActive - activitySlackFrames && (long) frame <= lastActive + activitySlackFrames)
            ticks.push_back ((float) ((double) frame / beatOnsetFrameRate));

    return ticks;
}

float tempoFromTicks (const std::vector<float>& ticks)
{
    // The most common interval is the one with the most intervals within
    // intervalTolerance of it (a missed or an extra tick leaves it alone);
    // the mean of those near intervals then gives the tempo finer than the
    // frame grid the ticks sit on.
    constexpr double intervalTolerance = 0.1;
    std::vector<double> intervals;

    for (size_t i = 1; i < ticks.size(); ++i)
        if (const auto interval = (double) ticks[i] - ticks[i - 1]; interval > 0.0)
            intervals.push_back (interval);

    if (intervals.empty())
        return 0.0f;

    std::sort (intervals.begin(), intervals.end());
    const auto near = [&] (double centre)
    {
        const auto first = std::lower_bound (intervals.begin(), intervals.end(), centre * (1.0 - intervalTolerance));
        const auto last = std::upper_bound (intervals.begin(), intervals.end(), centre * (1.0 + intervalTolerance));
        return std::make_pair (first, last);
    };

    auto mode = intervals.front();
    long support = 0;

    for (const auto interval : intervals)
        if (const auto [first, last] = near (interval); last - first > support)
        {
            support = last - first;
            mode = interval;
        }

    const auto [first, last] = near (mode);
    double sum = 0.0;

    for (auto i = first; i != last; ++i)
        sum += *i;

    return (float) (60.0 * (double) (last - first) / sum);
}

} // namespace torvex
