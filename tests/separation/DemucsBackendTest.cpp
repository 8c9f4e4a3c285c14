// The HTDemucs backend: its identity, its readiness and what it hands the
// runner.

#include "separation/DemucsBackend.h"

#include <gtest/gtest.h>

using namespace torvex;

TEST (DemucsBackend, NamesItselfAndWorksAtFortyFourPointOneKilohertz)
{
    DemucsBackend backend (juce::File ("/nonexistent/model.bin"), 2);
    EXPECT_EQ (backend.name(), "demucs");
    EXPECT_EQ (backend.sampleRate(), 44100);
    EXPECT_TRUE (DemucsBackend::isBuiltIn());
}
