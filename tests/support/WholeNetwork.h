#pragma once

#include <gtest/gtest.h>

// A pass of a whole segment through the real network takes minutes under
// the sanitizers (20 times its plain time). There the layers are covered by
// their own tests and the forward pass's glue by its tests with spy layers,
// so the whole-network tests (and the verb's run of the real network) run in
// plain builds only.
#if defined(KESTROLIN_SANITIZED)
#define KESTROLIN_SKIP_WHOLE_NETWORK_UNDER_SANITIZERS() \
    GTEST_SKIP() << "a whole-network pass takes minutes under the sanitizers"
#else
#define KESTROLIN_SKIP_WHOLE_NETWORK_UNDER_SANITIZERS() (void) 0
#endif
