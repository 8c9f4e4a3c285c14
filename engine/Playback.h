#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace torvex
{

class VoiceSource;

/** The voices playing at the moment, in slots that the audio thread fills
    and the bus renderer renders and releases, all allocated with the
    object. A voice is one file channel of one clip, so a stereo clip takes
    two; 1024 slots hold more clip channels than the 128 bus channels can
    carry with every lane's clips overlapping several deep. The voices
    belong to the voice container; a slot only refers to one. */
class Playback
{
public:
    static constexpr int numVoiceSlots = 1024;
    static constexpr int maxChannels = 128;

    struct VoiceSlot
    {
        std::atomic<bool> active { false };
        std::atomic<VoiceSource*> voice { nullptr };
    };

    /** Sizes the scratch buffer to 128 channels x blockSize (kept when it
        already has that shape). */
    void prepare (int blockSize, double sampleRate);

    /** Audio thread. True when the voice now has a slot: it already holds one,
        or it took the first free slot. False when every slot is taken. */
    bool startVoice (VoiceSource* voice) noexcept;

    /** Asks a playing voice's clip source to stop (flag true: fade out);
        false for no voice, a voice that does not play, or one without a slot. */
    bool stopVoice (VoiceSource* voice, bool flag) noexcept;

    /** Asks the clip source of every occupied slot that plays to fade out. */
    void stopAllVoices() noexcept;

    /** True when some slot refers to the voice. */
    bool isVoiceActive (const VoiceSource* voice) const noexcept;

    int getNumActiveVoices() const noexcept;

    /** One past the highest slot that may be occupied: the slots from here
        on are all free, so scans stop here. Raised before a slot above it is
        taken; lowered only by the thread that takes and releases slots. */
    int getSlotsInUse() const noexcept { return slotsInUse.load (std::memory_order_seq_cst); }

    /** Audio thread (the renderer): frees the slot, and lowers the slots in
        use past the free slots at the top. */
    void releaseSlot (int index) noexcept;

    /** Renderer side: the slots and the block every voice renders into. */
    VoiceSlot& getSlot (int index) noexcept { return slots[(size_t) index]; }
    juce::AudioBuffer<float>& getScratch() noexcept { return scratch; }

private:
    juce::AudioBuffer<float> scratch;
    std::array<VoiceSlot, numVoiceSlots> slots;
    std::atomic<int> slotsInUse { 0 };
};

} // namespace torvex
