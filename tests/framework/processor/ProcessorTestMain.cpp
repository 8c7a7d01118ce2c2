#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The processor's parameter trees want a message manager, as inside a DAW. Its preset
// folders and per-user data go to a temporary home, and it contacts no server.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    char folder[] = "/tmp/zenket-processor-tests-XXXXXX";

    if (mkdtemp (folder) != nullptr)
    {
        setenv ("HOME", folder, 1);
        setenv ("ZENKET_FACTORY_ROOT", (std::string (folder) + "/factory/").c_str(), 1);
    }
    else
    {
        folder[0] = 0;
    }

    setenv ("ZENKET_NO_VERSION_CHECK", "1", 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }

    if (folder[0] != 0)
        juce::File (folder).deleteRecursively();

    return result;
}
