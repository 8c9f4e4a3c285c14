#include "engine/StretchAudioSource.h"
#include "support/AllocationCounter.h"
#include "support/StretchTestSignals.h"

#include <gtest/gtest.h>

#include <limits>

namespace torvex
{
namespace
{

using test::ScopedAllocationCounter;
using test::OnsetSineSource;

// Every audio-thread path of the stretch source, after the first block:
// speed changes across the whole range on every block, waits for input,
// resets, standby priming and the swap, and leaving and re-entering stretch
// mode.
TEST (StretchAudioSourceRealtime, AudioThreadPathsDoNotAllocate)
{
    const double rate = 48000.0;
    constexpr int blockSize = 256;

    OnsetSineSource first (440.0, rate), second (440.0, rate);
    StretchAudioSource stretch (&first, 2);

    bool inputIsReady = true;
    stretch.setInputHooks ([&inputIsReady] (int) { return inputIsReady; }, [] { return 40000; });
    stretch.prepareToPlay (blockSize, rate);
    stretch.setStandbySource (&second);
    stretch.stretchEnabled.exchange (true);

    juce::AudioBuffer<float> block (2, blockSize);
    auto pull = [&] (int numSamples) { stretch.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, numSamples)); };

    pull (blockSize); // warm-up: the first reset

    const double speeds[] = { 0.25, 4.0, 0.5, 3.0, 1.0, 2.0, 0.3, 3.7, 1.0 / 1.5, 1.25 };
    size_t allocations = 0;

    {
        ScopedAllocationCounter counter;

        for (int b = 0; b < 300; ++b)
        {
            stretch.speedRatio.exchange (speeds[(size_t) b % std::size (speeds)]);
            pull (b % 3 == 0 ? blockSize / 2 : blockSize);
        }

        // Seek while the input is not ready: silence, then a reset that skips.
        stretch.needsReset.exchange (true);
        inputIsReady = false;
        pull (blockSize);
        pull (blockSize);
        inputIsReady = true;
        pull (blockSize);

        // Speeds outside the prepared range are held at its ends.
        stretch.speedRatio.exchange (0.0);
        pull (blockSize);
        stretch.speedRatio.exchange (std::numeric_limits<double>::quiet_NaN());
        pull (blockSize);
        stretch.speedRatio.exchange (100.0);
        pull (blockSize);
        stretch.speedRatio.exchange (0.8);

        // Prime the standby over several blocks and hand over.
        second.position = 0;
        for (int b = 0; b < 6; ++b)
        {
            stretch.primeStandby (0, 6, 0.8);
            pull (blockSize);
        }

        EXPECT_TRUE (stretch.swapToStandby (0));
        pull (blockSize);

        // Out of stretch mode and back in.
        stretch.stretchEnabled.exchange (false);
        pull (blockSize);
        stretch.stretchEnabled.exchange (true);
        pull (blockSize);

        allocations = counter.getCount();
    }

    EXPECT_EQ (allocations, 0u);
}

} // namespace
} // namespace torvex
