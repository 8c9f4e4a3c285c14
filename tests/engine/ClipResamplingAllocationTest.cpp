/*
 * Plays a sine through ClipResamplingSource and counts allocations while the speed changes. The
 * first test declares its highest ratio before preparing and expects none; the second leaves the
 * maximum undeclared and expects some, which proves the counter can see them.
 */
#include "engine/ClipResamplingSource.h"
#include "support/AllocationCounter.h"
#include "support/SignalSources.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // Counts the ratio changes as well as four blocks at each ratio. Callers prepare the resampler
    // and play a first block beforehand, so that setup stays out of the count.
    size_t allocationsWhilePlaying (ClipResamplingSource& resampler, juce::AudioBuffer<float>& block,
                                    std::initializer_list<double> ratios, int blockSize)
    {
        ScopedAllocationCounter counter;

        for (const auto r : ratios)
        {
            resampler.setResamplingRatio (r);
            for (int i = 0; i < 4; ++i)
                resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, blockSize));
        }

        return counter.getCount();
    }
}

TEST (ClipResamplingRealtime, NoAllocationAtAnySpeedAfterPrepare)
{
    // A 44.1 kHz clip on a 48 kHz device, re-pitched anywhere from 0.25 to 4.
    const auto rateRatio = 44100.0 / 48000.0;
    SineSource source (0.01, 0.5f);
    ClipResamplingSource resampler (&source, false, 2);
    // Has to come before prepareToPlay, so that the buffers are sized for it. The limit is 4 *
    // 0.91875 = 3.675, and no ratio played below exceeds it.
    resampler.setMaximumRatio (4.0 * rateRatio);
    resampler.setResamplingRatio (rateRatio);
    resampler.prepareToPlay (512, 48000.0);

    juce::AudioBuffer<float> block (2, 512);
    resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 512)); // warm-up

    EXPECT_EQ (allocationsWhilePlaying (resampler, block,
                                        { 0.25 * rateRatio, rateRatio, 2.0 * rateRatio, 4.0 * rateRatio,
                                          1.0, 0.0, 3.3 * rateRatio, 0.5 * rateRatio, 4.0 * rateRatio },
                                        512), 0u);

    // Smaller blocks and a flush after a jump do not allocate either.
    ScopedAllocationCounter counter;
    resampler.flushBuffers();
    resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 100, 300));
    EXPECT_EQ (counter.getCount(), 0u);
}

TEST (ClipResamplingRealtime, ARatioBeyondThePreparedMaximumIsCaught)
{
    // The counter does see the resampler allocate when the ring must grow.
    SineSource source (0.01, 0.5f);
    ClipResamplingSource resampler (&source, false, 2);
    resampler.prepareToPlay (512, 48000.0);

    juce::AudioBuffer<float> block (2, 512);
    resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 512));
    // At ratio 4, a block of 512 samples consumes about 2048 from the source, more than was
    // prepared for here.
    EXPECT_GT (allocationsWhilePlaying (resampler, block, { 4.0 }, 512), 0u);
}
