// Makes the test program look like the application to JUCE's X11 layer, for
// the program whose tests open windows: JUCE then handles X errors itself
// instead of leaving them to Xlib's default handler, which ends the process
// (on a bare X server without a window manager the window-manager atoms
// are missing).

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
    class WindowTestEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            const char* display = std::getenv ("DISPLAY");
            ASSERT_TRUE (display != nullptr && *display != 0)
                << "these tests open windows and need an X display; run them through ctest, or as "
                   "tests/gui/run-with-display.sh <test program>";

            // Read by JUCE when it first connects to the display, which
            // happens with the first window, after this.
            juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        }
    };

    [[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new WindowTestEnvironment());
}
