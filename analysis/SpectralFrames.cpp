/*
 * Cuts a signal into zero-padded frames, builds scaled windows and computes spectra through FFTW.
 * The segmenters copy a frame out, multiply it by the window themselves and pass it to a
 * transform; nothing here applies the window for them. Plans are shared by size across the
 * process, while each RealFft has input and output arrays of its own that every transform
 * overwrites, so one object runs one transform at a time.
 */
#include "analysis/SpectralFrames.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace torvex
{

// Holds the samples by reference and counts the frames once, so the vector must outlive the cutter
// and keep its length.
FrameCutter::FrameCutter (const std::vector<float>& samples, int size, int hop)
    : signal (samples), frameSize (size), hopSize (hop)
{
    // Frame k starts at k * hop - size / 2; the last one starts before the
    // end of the signal.
    const auto length = (long long) signal.size();
    // Rounds up to count every k with k * hop - size / 2 < length. For 1000 samples, size 1024 and
    // hop 512 this is 2023 / 512 = 3: frames start at -512, 0 and 512, and the next would start at
    // 1024. An empty signal needs its own case, since the formula would give it one frame of pure
    // padding.
    numFrames = length == 0 ? 0 : (int) ((length + frameSize / 2 + hopSize - 1) / hopSize);
}

void FrameCutter::copyFrame (int index, float* out) const noexcept
{
    const auto start = (long long) index * hopSize - frameSize / 2;
    const auto length = (long long) signal.size();
    // Positions inside the frame between which real samples lie. With 1000 samples, size 1024 and
    // hop 512, frame 0 has first 512 and last 1024, and frame 2 has first 0 and last 488.
    const auto first = std::clamp<long long> (-start, 0, frameSize);
    const auto last = std::clamp<long long> (length - start, 0, frameSize);

    std::fill (out, out + first, 0.0f);

    if (last > first)
        std::memcpy (out + first, signal.data() + start + first, (size_t) (last - first) * sizeof (float));

    std::fill (out + std::max (first, last), out + frameSize, 0.0f);
}

std::vector<float> makeWindow (WindowShape shape, int size)
{
    // The ones matter for size 1, which skips the shaping below and its division by size - 1.
    std::vector<float> window ((size_t) size, 1.0f);

    if (size > 1)
    {
        // Dividing by size - 1 puts the last sample at a full turn, which makes the window
        // symmetric. A Hann of size 5 is 0, 0.5, 1, 0.5, 0.
        const auto step = 2.0 * std::numbers::pi / (double) (size - 1);

        for (int i = 0; i < size; ++i)
        {
            const auto phase = step * i;
            window[(size_t) i] = shape == WindowShape::hann
                                   ? (float) (0.5 - 0.5 * std::cos (phase))
                                   : (float) (0.44959 - 0.49364 * std::cos (phase) + 0.05677 * std::cos (2.0 * phase));
        }
    }

    double sum = 0.0;

    for (const auto w : window)
        sum += w;

    // The sum is zero for an empty window and for a two-point Hann, whose samples are both zero;
    // these stay as they are.
    if (sum > 0.0)
        for (auto& w : window)
            w = (float) (w * 2.0 / sum);

    return window;
}

namespace
{
    /** One plan per size for the whole process, made under one lock and
        given back to FFTW, with everything FFTW keeps, when the process
        ends. */
    struct PlanCache
    {
        ~PlanCache()
        {
            const std::lock_guard<std::mutex> guard (lock);

            // The plans go before fftwf_cleanup, after which FFTW no longer allows an existing
            // plan to be destroyed or run.
            for (const auto& [size, plan] : plans)
                fftwf_destroy_plan (plan);

            fftwf_cleanup();
        }

        std::mutex lock;
        std::map<int, fftwf_plan> plans;
    };

    fftwf_plan planFor (int size)
    {
        // FFTW's planner is one for the process, and the separation's STFT
        // plans on threads of its own: the planner takes a lock of its own.
        static std::once_flag threadSafePlanner;
        std::call_once (threadSafePlanner, [] { fftwf_make_planner_thread_safe(); });

        static PlanCache cache;
        const std::lock_guard<std::mutex> guard (cache.lock);
        auto& plans = cache.plans;

        if (const auto found = plans.find (size); found != plans.end())
            return found->second;

        // Scratch arrays for planning only. Each transform names its own arrays through
        // fftwf_execute_dft_r2c, so these can be freed at once, before the null check can throw.
        auto* in = fftwf_alloc_real ((size_t) size);
        auto* out = fftwf_alloc_complex ((size_t) size / 2 + 1);
        const auto plan = fftwf_plan_dft_r2c_1d (size, in, out, FFTW_ESTIMATE);
        fftwf_free (in);
        fftwf_free (out);

        if (plan == nullptr)
            throw std::runtime_error ("no FFT plan for size " + std::to_string (size));

        plans.emplace (size, plan);
        return plan;
    }
}

struct RealFft::Buffers
{
    // Borrowed from the cache, which destroys it; the two arrays below belong to this object.
    fftwf_plan plan = nullptr;
    float* in = nullptr;
    fftwf_complex* out = nullptr;
};

RealFft::RealFft (int fftSize) : size (fftSize), buffers (std::make_unique<Buffers>())
{
    // Comes first because it can throw: the destructor would not run then, and no array has been
    // allocated yet.
    buffers->plan = planFor (size);
    // Same allocator as the plan's arrays, so the alignment matches.
    buffers->in = fftwf_alloc_real ((size_t) size);
    buffers->out = fftwf_alloc_complex ((size_t) getNumBins());
}

RealFft::~RealFft()
{
    fftwf_free (buffers->in);
    fftwf_free (buffers->out);
}

void RealFft::forward (const float* input, std::complex<float>* spectrum) noexcept
{
    // The caller's array may be aligned differently from the one the plan was made for, so the
    // transform runs on the object's own copy.
    std::memcpy (buffers->in, input, (size_t) size * sizeof (float));
    fftwf_execute_dft_r2c (buffers->plan, buffers->in, buffers->out);
    // std::complex<float> and fftwf_complex are both a real and an imaginary float in that order,
    // so the bytes can be copied as they are.
    std::memcpy (static_cast<void*> (spectrum), buffers->out, (size_t) getNumBins() * sizeof (std::complex<float>));
}

void RealFft::magnitudes (const float* input, float* magnitude) noexcept
{
    std::memcpy (buffers->in, input, (size_t) size * sizeof (float));
    fftwf_execute_dft_r2c (buffers->plan, buffers->in, buffers->out);

    for (int bin = 0; bin < getNumBins(); ++bin)
        magnitude[bin] = std::sqrt (buffers->out[bin][0] * buffers->out[bin][0] + buffers->out[bin][1] * buffers->out[bin][1]);
}

} // namespace torvex
