#include "framework/presets/PresetDocument.h"
#include "framework/presets/PresetFiles.h"
#include "framework/presets/PresetManager.h"
#include "framework/presets/PresetScanner.h"
#include "product/dsp/VarneParameterList.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

/*  Restoring a host state and scanning a folder of 1000 presets with the product's
    parameters: the product's own state and preset files beside hostile ones of the same
    count that carry thousands of members each (the ordered map's insert made those
    quadratic), and a state far past the member cap, which is refused.
*/

namespace
{
using namespace Zenket::DSP;

constexpr int presetCount = 1000;

class Folder
{
public:
    Folder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("zenket-preset-benchmark-XXXXXX").getFullPathName().toStdString();

        if (mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot make a temporary folder");

        folder = juce::File (pattern);
    }

    ~Folder() { folder.deleteRecursively(); }

    std::string child (const std::string& name) const { return folder.getChildFile (name).getFullPathName().toStdString(); }

private:
    juce::File folder;
};

struct Product
{
    explicit Product (const Folder& folder)
        : scanner (&manager, PresetFolders ({ folder.child ("factory"), folder.child ("documents"), folder.child ("appdata") }))
    {
        manager.setDirectoryManager (&scanner);
    }

    std::shared_ptr<VarneParameterList> list = std::make_shared<VarneParameterList>();
    PresetManager manager { list, "znktvrx", {} };
    PresetScanner scanner;
};

/** The product's own state text, with extra members that no parameter reads. */
std::string stateWith (Product& product, int extraMembers)
{
    auto document = nlohmann::json::parse (product.manager.getStateText());

    for (int k = 0; k < extraMembers; ++k)
        document["Extra" + std::to_string (k)] = k;

    return document.dump();
}

void restoreState (benchmark::State& state)
{
    Folder folder;
    Product product (folder);
    const auto text = stateWith (product, (int) state.range (0));
    bool restored = false;

    for (auto _ : state)
        restored = product.manager.readState (text);

    state.SetLabel (restored ? "restored" : "refused");
    state.SetBytesProcessed ((std::int64_t) state.iterations() * (std::int64_t) text.size());
}

void scanFolder (benchmark::State& state)
{
    Folder folder;
    Product product (folder);
    const auto text = stateWith (product, (int) state.range (0));
    const auto presets = folder.child ("documents/ZENKET/ZENKET Varne/Presets");

    for (int k = 0; k < presetCount; ++k)
        juce::File (presets).getChildFile ("Preset " + juce::String (k) + ".znktvrx").replaceWithText (text);

    for (auto _ : state)
    {
        product.manager.rescanUserPresets();
        benchmark::DoNotOptimize (product.manager.getPresetList().size());
    }

    state.SetItemsProcessed ((std::int64_t) state.iterations() * presetCount);
}

} // namespace

// The product's own (no extra members), hostile under the cap, and far past it.
BENCHMARK (restoreState)->Arg (0)->Arg ((int) maxObjectMembers - 400)->Arg (120000)->Unit (benchmark::kMillisecond);
BENCHMARK (scanFolder)->Arg (0)->Arg ((int) maxObjectMembers - 400)->Unit (benchmark::kMillisecond)->Iterations (3);
