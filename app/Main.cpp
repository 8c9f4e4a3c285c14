#include "app/TorvexApplication.h"

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &torvex::createApplicationInstance;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
