#include "framework/presets/PresetDocument.h"
#include "framework/presets/PresetFiles.h"
#include "framework/presets/PresetManager.h"
#include "framework/presets/PresetScanner.h"
#include "product/dsp/VarneParameterList.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

/*  Restoring a host state and scanning a folder of 1000 presets with the product's
    parameters: the product's own state and preset files beside hostile ones of the same
    count that carry thousands of members each (the ordered map's insert made those
    quadratic), and a state far past the member cap, which is refused.

    And a user folder of 5,000 presets of 8 KB each, the product's own files with a note
    that pads them: the scan an instance makes when it is created, and a save, an overwrite
    and a delete, each followed by the rescan it makes. The baseline lists the folder and
    reads every file whole without parsing, which a scan that read every file could not beat.
*/

namespace
{
using namespace Zenket::DSP;

constexpr int presetCount = 1000;
constexpr int userPresetCount = 5000;
constexpr std::size_t userPresetBytes = 8192;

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

/** The folder, filled once per process: every benchmark reads the same files. */
const Folder& userFolder()
{
    static const Folder folder;
    static const bool filled = []
    {
        Product instance (folder);
        PresetJson document;
        instance.manager.writePreset (document, { "Pad" });
        const auto text = document.dump (4);
        auto padded = nlohmann::json::parse (text);
        padded["Note"] = std::string (userPresetBytes > text.size() + 16 ? userPresetBytes - text.size() - 16 : 0, 'n');
        auto fileText = padded.dump (4);
        fileText.resize (std::max (fileText.size(), userPresetBytes), ' ');

        const auto presets = juce::File (folder.child ("documents/ZENKET/ZENKET Varne/Presets"));
        presets.createDirectory();

        for (int k = 0; k < userPresetCount; ++k)
            presets.getChildFile ("Preset " + juce::String (k) + ".znktvrx").replaceWithText (fileText);

        return true;
    }();

    (void) filled;
    return folder;
}

juce::File presetFolderOf (const Folder& folder) { return juce::File (folder.child ("documents/ZENKET/ZENKET Varne/Presets")); }

void listAndReadEveryFileBaseline (benchmark::State& state)
{
    const auto folder = presetFolderOf (userFolder());

    for (auto _ : state)
    {
        std::size_t bytes = 0;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.znktvrx", juce::File::findFiles))
        {
            juce::MemoryBlock content;
            entry.getFile().loadFileAsData (content);
            bytes += content.getSize();
        }

        benchmark::DoNotOptimize (bytes);
    }
}

void instanceCreationScan (benchmark::State& state)
{
    const auto& folder = userFolder();

    for (auto _ : state)
    {
        Product instance (folder);
        benchmark::DoNotOptimize (instance.manager.getPresetList().size());
    }
}

void saveNewPreset (benchmark::State& state)
{
    const auto& folder = userFolder();
    Product instance (folder);

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (instance.manager.saveUserPreset ("Saved", { "Lead" }));

        state.PauseTiming();
        instance.manager.deleteCurrentPreset();
        state.ResumeTiming();
    }
}

void overwritePreset (benchmark::State& state)
{
    const auto& folder = userFolder();
    Product instance (folder);
    instance.manager.saveUserPreset ("Overwritten", { "Lead" });

    for (auto _ : state)
        benchmark::DoNotOptimize (instance.manager.saveCurrentPreset());

    instance.manager.deleteCurrentPreset();
}

void deletePreset (benchmark::State& state)
{
    const auto& folder = userFolder();
    Product instance (folder);

    for (auto _ : state)
    {
        state.PauseTiming();
        instance.manager.saveUserPreset ("Deleted", { "Lead" });
        state.ResumeTiming();

        benchmark::DoNotOptimize (instance.manager.deleteCurrentPreset());
    }
}

} // namespace

// The product's own (no extra members), hostile under the cap, and far past it.
BENCHMARK (restoreState)->Arg (0)->Arg ((int) maxObjectMembers - 400)->Arg (120000)->Unit (benchmark::kMillisecond);
BENCHMARK (scanFolder)->Arg (0)->Arg ((int) maxObjectMembers - 400)->Unit (benchmark::kMillisecond)->Iterations (3);

BENCHMARK (listAndReadEveryFileBaseline)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (instanceCreationScan)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (saveNewPreset)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (overwritePreset)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (deletePreset)->Unit (benchmark::kMillisecond)->Iterations (3);
