#pragma once

#include <cstdint>

namespace torvex::test
{

/** Seeded pseudo-random words for the network fixtures, which draw forty
    million weights per model: SplitMix64, whose state is one word, so a
    fill loop keeps it in a register. Under the thread sanitizer and the CPU
    emulator that makes a whole model in well under a second, where a
    Mersenne Twister, whose 624-word state lives in memory, takes tens of
    seconds. The same seed gives the same words on every build. */
class SeededBits
{
public:
    explicit SeededBits (uint64_t seed) : state (seed) {}

    /** The next 32 random bits. */
    [[gnu::always_inline]] uint32_t next()
    {
        state += 0x9e3779b97f4a7c15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return static_cast<uint32_t> ((z ^ (z >> 31)) >> 32);
    }

    /** A value drawn uniformly from [-scale, scale). */
    [[gnu::always_inline]] float uniform (float scale)
    {
        const float unit = static_cast<float> (next() >> 8) * (1.0f / 16777216.0f);
        return (2.0f * unit - 1.0f) * scale;
    }

private:
    uint64_t state;
};

/** Fills data with size values drawn uniformly from [-scale, scale). The
    thread sanitizer leaves these stores out of its books: a fixture fills
    its weights on one thread before it starts any thread that reads them,
    and forty million checked stores would cost seconds a model. */
__attribute__ ((no_sanitize ("thread"))) inline void fillUniform (SeededBits& bits, float* data, int64_t size, float scale)
{
    auto local = bits;

    for (int64_t i = 0; i < size; ++i)
        data[i] = local.uniform (scale);

    bits = local;
}

} // namespace torvex::test
