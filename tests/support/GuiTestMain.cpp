#include "tests/support/DisplayAtoms.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// The main of test executables that make components: a message manager as in a host,
// started once for the whole run. It opens no display; tests that put windows on screen
// carry the CTest label `ui` and run where DISPLAY is set.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const Zenket::Testing::WindowManagerAtoms atoms;

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }

    return result;
}
