#pragma once

#include <cstdlib>
#include <stdexcept>

#include "framework/dsp/StateListener.h"
#include "framework/parameters/ParameterList.h"

#include <juce_core/juce_core.h>

#if ! JUCE_WINDOWS
 #include <csignal>
 #include <sys/resource.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Zenket::DSP::PresetTests
{

/** A fresh folder under the system's temporary folder, removed with everything in it. */
class TemporaryFolder
{
public:
    // mkdtemp makes the name and the folder in one step: tests run as parallel processes,
    // and two of them must never pick the same free name and share a folder.
    TemporaryFolder()
        : folder (makeUniqueFolder())
    {
    }

    ~TemporaryFolder() { folder.deleteRecursively (false); }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    static juce::File makeUniqueFolder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("zenket-presets-test-XXXXXX").getFullPathName().toStdString();

        if (mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot make a temporary folder");

        return juce::File (pattern);
    }

    const juce::File& get() const noexcept { return folder; }
    std::string path() const { return folder.getFullPathName().toStdString(); }
    std::string child (const std::string& relative) const { return folder.getChildFile (relative).getFullPathName().toStdString(); }

    /** Writes text to a file below the folder, making its folders. */
    void write (const std::string& relative, const std::string& text) const
    {
        const auto file = folder.getChildFile (relative);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (juce::String::fromUTF8 (text.c_str()), false, false, "\n");
    }

    std::string read (const std::string& relative) const
    {
        return folder.getChildFile (relative).loadFileAsString().toStdString();
    }

private:
    juce::File folder;
};

/** Every file below a folder, as relative paths, sorted. */
inline std::vector<std::string> listFiles (const juce::File& folder)
{
    std::vector<std::string> files;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        files.push_back (entry.getFile().getRelativePathFrom (folder).toStdString());

    std::sort (files.begin(), files.end());
    return files;
}

#if ! JUCE_WINDOWS
/** Limits the size of any file this process writes (a nearly full disk), with the signal
    that the limit raises ignored, as long as it lives. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        ::getrlimit (RLIMIT_FSIZE, &previous);
        auto limited = previous;
        limited.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};

/** Runs the call in a forked child whose files are limited to that many bytes (a nearly
    full disk), with SIGXFSZ at its default action, which ends the process: the child's
    wait status, an exit of 0 when the call returned true. */
inline int waitStatusUnderFileSizeLimit (rlim_t bytes, const std::function<bool()>& call)
{
    const auto child = ::fork();

    if (child == 0)
    {
        std::signal (SIGXFSZ, SIG_DFL);
        rlimit limit {};
        ::getrlimit (RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limit);
        ::_exit (call() ? 0 : 1);
    }

    int status = -1;

    if (child > 0)
        ::waitpid (child, &status, 0);

    return status;
}

inline bool exitedCleanly (int status) { return WIFEXITED (status) && WEXITSTATUS (status) == 0; }
#endif

struct RecordingStateListener : public StateListener
{
    void stateChanged (bool valuesReplaced, bool presetChanged) override { calls.emplace_back (valuesReplaced, presetChanged); }

    std::vector<std::pair<bool, bool>> calls;
};

/** One parameter of every stored kind, registered in an order unlike their indices. */
struct EveryKindList
{
    enum Index
    {
        gain, active, sync, steps, mode, source, target, unsaved, label, order, count
    };

    EveryKindList();

    std::shared_ptr<ParameterList> list = std::make_shared<ParameterList> (count);

    Parameter& parameter (const std::string& name) const { return *dynamic_cast<Parameter*> (list->getParameter (name)); }
    StringParameter& string (const std::string& name) const { return *dynamic_cast<StringParameter*> (list->getParameter (name)); }
    StringArrayParameter& array() const { return *list->getStringArrayParameter (ParameterId::of (order)); }

    /** Every value away from its default. */
    void changeEverything() const;
};

inline EveryKindList::EveryKindList()
{
    const auto id = [] (int index) { return ParameterId::of (index); };

    list->addParameter (std::make_unique<FloatParameter> (id (gain), "Gain", 0.5f, FloatParameterAttributes (0.0f, 1.0f, UnitType::none)));
    list->addParameter (std::make_unique<IntParameter> (id (steps), "Steps", 3, IntParameterAttributes (0, 16, UnitType::none)));
    list->addParameter (std::make_unique<BoolParameter> (id (active), "Active", true, BoolParameterAttributes()));
    list->addParameter (std::make_unique<FractionParameter> (
        id (sync), "Sync", Fraction (1, 4),
        FractionParameterAttributes ({ Fraction (1, 16), Fraction (1, 8), Fraction (1, 4), Fraction (1, 2) }, false)));
    list->addParameter (std::make_unique<ChoiceParameter> (id (mode), "Scope::Mode", 0, ChoiceParameterAttributes ({ "Sine", "Square", "Saw" })));

    auto sourceParameter = std::make_unique<SourceParameter> (id (source), "Source");
    sourceParameter->addItem ("LFO 1");
    list->addParameter (std::move (sourceParameter));

    auto destination = std::make_unique<DestinationParameter> (id (target), "Target");
    destination->addItem ("Gain");
    destination->addItem ("Steps");
    list->addParameter (std::move (destination));

    list->addParameter (std::make_unique<FloatParameter> (id (unsaved), "Unsaved", 0.25f,
                                                          FloatParameterAttributes (0.0f, 1.0f, UnitType::none).withSavedInPresets (false)));
    list->addParameter (std::make_unique<StringParameter> (id (label), "Label", "Untitled"));

    using Item = StringArrayParameter::Item;
    list->addParameter (std::make_unique<StringArrayParameter> (
        id (order), "Order", std::vector<Item> { { 1, "Drive" }, { 2, "Dust" }, { 3, "Gate" } }, 3));

    // The page selector of group 1, and a system string in the free slot 0.
    list->addPageParameters ({ { id (0), {} }, { id (1), { "A", "B", "C" } } });
    list->addSystemParameter (std::make_unique<StringParameter> (id (0), "Note", ""));
}

inline void EveryKindList::changeEverything() const
{
    parameter ("Gain").setValue (0.1f);
    parameter ("Steps").setValue (7.0f);
    parameter ("Active").setValue (0.0f);
    parameter ("Sync").setValue (3.0f);
    parameter ("Mode").setValue (2.0f);
    parameter ("Source").setValue (1.0f);
    parameter ("Target").setValue (2.0f);
    parameter ("Unsaved").setValue (0.75f);
    string ("Label").setValue ("Warm \xc3\xa9" "cho");
    array().setItems ({ { 3, "Gate" }, { 1, "Drive" } });
    parameter ("PageSelector1").setValue (2.0f);
    string ("Note").setValue ("hi");
}

} // namespace Zenket::DSP::PresetTests
