// The host program's main: JUCE's message manager lives on this thread for the whole run, as
// in a host application; the plug-ins are loaded and driven from here.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        tavo::hosts::releaseFormats();
    }
    return result;
}
