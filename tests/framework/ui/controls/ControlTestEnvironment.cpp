#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{

/** The control tests run with the editor tests' main (a display's window-manager atoms)
    but make the plug-in's processor: like the plug-in tests, they keep its per-user data
    in a temporary home and contact no server. */
class ProcessorHome final : public testing::Environment
{
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/zenket-control-tests-XXXXXX";

        if (mkdtemp (pattern) != nullptr)
        {
            folder = pattern;
            setenv ("HOME", folder.c_str(), 1);
            setenv ("ZENKET_FACTORY_ROOT", (folder + "/factory/").c_str(), 1);
        }

        setenv ("ZENKET_NO_VERSION_CHECK", "1", 1);
    }

    void TearDown() override
    {
        if (! folder.empty())
            juce::File (folder).deleteRecursively();
    }

private:
    std::string folder;
};

[[maybe_unused]] const auto* const environment = testing::AddGlobalTestEnvironment (new ProcessorHome);

} // namespace
