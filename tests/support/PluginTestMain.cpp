#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The main of the test executables that run the plug-in itself, in-process or loaded as
// a bundle. It expects a message manager, as it has inside a DAW; its preset folders and
// per-user data go to a temporary home, and it contacts no server.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    char folder[] = "/tmp/zenket-plugin-tests-XXXXXX";
    const bool haveFolder = mkdtemp (folder) != nullptr;

    if (haveFolder)
    {
        setenv ("HOME", folder, 1);
        setenv ("ZENKET_FACTORY_ROOT", (std::string (folder) + "/factory/").c_str(), 1);
    }

    setenv ("ZENKET_NO_VERSION_CHECK", "1", 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }

    if (haveFolder)
        juce::File (folder).deleteRecursively();

    return result;
}
