#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The hosted plug-in expects a message manager, as it has inside a DAW.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
