// Executes one AVX2 fused multiply-add and exits 0: on a CPU without AVX2
// and FMA it dies from an illegal instruction. The emulated-CPU tests run it
// first to show that the emulated CPU model really lacks (or has) AVX2.

#include <immintrin.h>

#include <cstdio>

int main()
{
    volatile float input = 2.0f;
    const auto x = _mm256_set1_ps (input);
    const auto y = _mm256_fmadd_ps (x, x, x);

    float lanes[8];
    _mm256_storeu_ps (lanes, y);
    std::printf ("%g\n", (double) lanes[7]);
    return lanes[7] == 6.0f ? 0 : 1;
}
