#include "app/TorvexApplication.h"

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &torvex::createTorvexApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
