/*
 * Times preset folder work against one temporary folder that is filled on first use and then
 * shared by every benchmark in the process. Each benchmark fetches that folder before its timed
 * loop, so the filling is never measured, and builds its own manager and scanner over it, except
 * the baseline, which walks the files directly. The benchmarks that save a preset also delete it
 * again, which keeps the file set the same for whichever runs next.
 */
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

/*  A user folder of 5,000 presets of 8 KB each, the product's own files with a note that
    pads them: the scan an instance makes when it is created, and a save, an overwrite and
    a delete, each followed by the rescan it makes. The baseline lists the folder and reads
    every file whole without parsing, which a scan that read every file could not beat.
*/

namespace
{
using namespace Zenket::DSP;

constexpr int presetCount = 5000;
constexpr std::size_t presetBytes = 8192;

class Folder
{
public:
    Folder()
    {
        // A mutable string, because mkdtemp overwrites the six trailing X characters in place with
        // the name it made.
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("zenket-user-presets-benchmark-XXXXXX").getFullPathName().toStdString();

        if (mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot make a temporary folder");

        folder = juce::File (pattern);
    }

    ~Folder() { folder.deleteRecursively(); }

    std::string child (const std::string& name) const { return folder.getChildFile (name).getFullPathName().toStdString(); }

private:
    juce::File folder;
};

struct Instance
{
    explicit Instance (const Folder& folder)
        : scanner (&manager, PresetFolders ({ folder.child ("factory"), folder.child ("documents"), folder.child ("appdata") }))
    {
        manager.setDirectoryManager (&scanner);
    }

    // Declaration order matters: manager is initialised from list, and scanner takes the address
    // of manager.
    std::shared_ptr<VarneParameterList> list = std::make_shared<VarneParameterList>();
    PresetManager manager { list, "znktvrx", { "Pad", "Lead" } };
    PresetScanner scanner;
};

/** The folder, filled once per process: every benchmark reads the same files. */
const Folder& userFolder()
{
    static const Folder folder;
    // The initialiser runs on the first call only, after folder exists; later calls skip straight
    // to the return.
    static const bool filled = []
    {
        Instance instance (folder);
        PresetJson document;
        instance.manager.writePreset (document, { "Pad" });
        const auto text = document.dump (4);
        auto padded = nlohmann::json::parse (text);
        // The 16 bytes are what the new member adds besides its value: comma, newline, four spaces
        // of indent, the quoted key, colon, space and two quotes. A text of 3000 bytes thus gets
        // 5176 letters. The comparison keeps the unsigned subtraction from wrapping when the text
        // is already too long.
        padded["Note"] = std::string (presetBytes > text.size() + 16 ? presetBytes - text.size() - 16 : 0, 'n');
        auto fileText = padded.dump (4);
        // Fills any remaining shortfall with trailing spaces, which JSON allows; the max means a
        // longer text is never cut.
        fileText.resize (std::max (fileText.size(), presetBytes), ' ');

        const auto presets = juce::File (folder.child ("documents/ZENKET/ZENKET Varne/Presets"));
        presets.createDirectory();

        for (int k = 0; k < presetCount; ++k)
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
        // Destroying the instance at the end of the iteration is timed as well.
        Instance instance (folder);
        benchmark::DoNotOptimize (instance.manager.getPresetList().size());
    }
}

void saveNewPreset (benchmark::State& state)
{
    const auto& folder = userFolder();
    Instance instance (folder);

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (instance.manager.saveUserPreset ("Saved", { "Lead" }));

        // Removed off the clock, so the next iteration saves a new preset again instead of meeting
        // the last one.
        state.PauseTiming();
        instance.manager.deleteCurrentPreset();
        state.ResumeTiming();
    }
}

void overwritePreset (benchmark::State& state)
{
    const auto& folder = userFolder();
    Instance instance (folder);
    // Saved once before the loop, so each iteration has a current preset to write over.
    instance.manager.saveUserPreset ("Overwritten", { "Lead" });

    for (auto _ : state)
        benchmark::DoNotOptimize (instance.manager.saveCurrentPreset());

    instance.manager.deleteCurrentPreset();
}

void deletePreset (benchmark::State& state)
{
    const auto& folder = userFolder();
    Instance instance (folder);

    for (auto _ : state)
    {
        // The preset to delete has to be made anew for each iteration, outside the measured time.
        state.PauseTiming();
        instance.manager.saveUserPreset ("Deleted", { "Lead" });
        state.ResumeTiming();

        benchmark::DoNotOptimize (instance.manager.deleteCurrentPreset());
    }
}

} // namespace

BENCHMARK (listAndReadEveryFileBaseline)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (instanceCreationScan)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (saveNewPreset)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (overwritePreset)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (deletePreset)->Unit (benchmark::kMillisecond)->Iterations (3);
