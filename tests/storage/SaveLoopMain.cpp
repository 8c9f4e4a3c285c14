// Saves a changing project over and over into one folder until killed; the
// crash test kills it at random moments and checks what is left on disk.

#include "support/TestDocument.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: save_loop <project folder>\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    torvex::test::TestDocument doc;
    const auto target = juce::File (juce::String::fromUTF8 (argv[1])).getChildFile ("Project.json");

    for (int i = 0;; ++i)
    {
        // Every save differs in length from the one before.
        doc.container->addTrack ("Track " + juce::String (i))->addChannel();

        std::string error;

        if (! doc.fileStore->save (target, [&] (std::string e) { error = e; }))
        {
            std::fprintf (stderr, "save failed: %s\n", error.c_str());
            return 1;
        }

        std::printf ("saved %d\n", i);
        std::fflush (stdout);
    }
}
