/*
 * Runs a real preset manager on files in a temporary folder and gives tests short ways to save
 * presets, act as a user and read back what is shown. The constructor hands the manager a scanner
 * over that folder, the save helpers put preset files there, and openBrowser builds the browser on
 * top. The list's selection and the manager's current preset are read by separate helpers, so a
 * test can tell when the two disagree. Helpers that read the list use the browser pointer
 * unchecked, so openBrowser must come first.
 */
#pragma once

#include "framework/editor/PluginEditor.h"
#include "framework/editor/PresetBrowser.h"
#include "framework/presets/PresetFolders.h"
#include "framework/presets/PresetScanner.h"
#include "product/VarneProcessor.h"
#include "tests/framework/presets/PresetTestSupport.h"
#include "tests/support/MessagePump.h"
#include "tests/support/RecordingSkin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zenket::Testing
{

/** The product's processor with its real preset manager, pointed at fresh temporary
    preset folders, and a browser over it drawn through the recording skin at a height
    that gives T = 12 and M = 2. */
struct BrowserFixture : testing::Test
{
    // Relative to the temporary folder. The first part of each path matches a child folder given
    // to the scanner in the constructor, so change both together; the closing slash is needed
    // because names are appended directly.
    inline static const std::string userFolder = "documents/ZENKET/ZENKET Varne/Presets/";
    inline static const std::string factoryFolder = "factory/ZENKET/ZENKET Varne/Presets/";
    inline static const std::string dataFile = "appdata/ZENKET/ZENKET Varne/ZENKET Varne.znktuser";

    BrowserFixture()
    {
        sizes.layout (360.0f);
        scanner = std::make_unique<DSP::PresetScanner> (
            &manager(), DSP::PresetFolders ({ temp.child ("factory"), temp.child ("documents"), temp.child ("appdata") }));
        manager().setDirectoryManager (scanner.get());
    }

    // Members are destroyed in reverse order, so the scanner goes before the processor. The
    // manager must let go of its raw pointer here, after the browser that uses the manager is
    // gone.
    ~BrowserFixture() override
    {
        browser.reset();
        manager().setDirectoryManager (nullptr);
    }

    DSP::PresetManager& manager() const { return *processor.getDSPCore().getPresetManager(); }
    std::string extension() const
    {
        std::string result (".");
        result += manager().getPresetExtension();
        return result;
    }

    // Takes the first tree that has the parameter, and throws because a reference cannot report a
    // missing one.
    juce::RangedAudioParameter& feedback() const
    {
        for (auto* tree : processor.getParameterTrees())
            if (auto* parameter = tree->getParameter ("Feedback"))
                return *parameter;

        throw std::runtime_error ("no Feedback parameter");
    }

    float feedbackValue() const { return feedback().convertFrom0to1 (feedback().getValue()); }
    void setFeedback (float value) const { feedback().setValueNotifyingHost (feedback().convertTo0to1 (value)); }

    /** A user preset saved with that feedback value. */
    void saveUser (const std::string& name, float value) const
    {
        setFeedback (value);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ (manager().saveUserPreset (name, {}), DSP::PresetResult::ok);
    }

    /** A factory preset with that feedback value (saved as a user preset, then moved). */
    void saveFactory (const std::string& name, float value)
    {
        saveUser (name, value);
        temp.write (factoryFolder + name + extension(), temp.read (userFolder + name + extension()));
        temp.get().getChildFile (userFolder + name + extension()).deleteFile();
        // Comes last, when the file is in the factory folder and the user copy is gone, so the
        // manager takes it up from its new place.
        manager().setDirectoryManager (scanner.get());
    }

    std::string userFile (const std::string& name) const { return temp.read (userFolder + name + extension()); }
    bool userFileExists (const std::string& name) const
    {
        return temp.get().getChildFile (userFolder + name + extension()).existsAsFile();
    }

    // The record belongs to the manager and a rescan replaces it, so look it up again after a
    // save. Null if no preset has the name.
    DSP::Preset* find (const std::string& name) const
    {
        for (auto* preset : manager().getPresetList())
            if (preset->name == name)
                return preset;

        return nullptr;
    }

    void openBrowser()
    {
        browser = std::make_unique<UI::PresetBrowser> (manager());
        browser->setSkin (&skin);
        browser->setBounds (0, 0, 640, 300);
        browser->setVisible (true);
    }

    /** The names of the preset list's rows. */
    std::vector<std::string> rows() const
    {
        std::vector<std::string> names;

        for (auto* object : browser->getPresetModel().getItems())
            names.push_back (object->name);

        return names;
    }

    int rowOf (const std::string& name) const
    {
        const auto names = rows();
        const auto found = std::find (names.begin(), names.end(), name);
        return found != names.end() ? (int) (found - names.begin()) : -1;
    }

    std::string selectedRow() const
    {
        auto& list = browser->getPresetList();
        auto* object = list.getNumSelectedRows() > 0 ? browser->getPresetModel().getItem (list.getSelectedRow()) : nullptr;
        return object != nullptr ? object->name : std::string ("(none)");
    }

    // The plain name without the mark for edits: "A" here while the display name reads "*A".
    std::string currentName() const
    {
        const auto* current = manager().getCurrentPreset();
        return current != nullptr ? current->name : std::string ("(none)");
    }

    /** A click on a button as Space or Return gives it (the click itself is a message). */
    static void press (UI::ButtonControl& control)
    {
        control.getButton().activate();
        MessagePump::runUntilIdle (std::chrono::milliseconds (200));
    }

    /** Text as typed: the editor tells of the change in a message. */
    static void type (juce::TextEditor& editor, const std::string& text)
    {
        // The length is in bytes, not characters: an e acute counts as 2.
        editor.setText (juce::String::fromUTF8 (text.data(), (int) text.size()), true);
        MessagePump::runUntilIdle (std::chrono::milliseconds (200));
    }

    // The order matters: the skin takes the address of sizes, and the browser comes last so that
    // it is destroyed before the skin and processor it refers to.
    VarneProcessor processor;
    DSP::PresetTests::TemporaryFolder temp;
    std::unique_ptr<DSP::PresetScanner> scanner;
    UI::SizeReference sizes;
    RecordingSkin skin { &sizes };
    std::unique_ptr<UI::PresetBrowser> browser;
};

} // namespace Zenket::Testing
