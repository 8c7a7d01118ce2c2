/*
 * Checks the preset browser from the outside: each test saves presets, drives the list, buttons
 * and dialogs, then compares the rows, the selection, the manager's current preset, the Feedback
 * value and the files on disk. Presets get different Feedback values, so the value shows which one
 * was really loaded. One test restores a host state from a second thread in the middle of a save.
 * The last part repeats the main steps through the whole plugin editor, whose header arrows work
 * on the same browser.
 */
#include "PresetBrowserTestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace Zenket::Testing
{
namespace
{

using Names = std::vector<std::string>;

// The names differ only in the case of ASCII letters or in one accented letter, which shows
// exactly where case folding stops.
TEST_F (BrowserFixture, SearchIgnoresCaseForAsciiLettersOnlyAndCategoriesCompareExactly)
{
    for (const auto* name : { "Warm Pad", "BASS", "Caf\xc3\xa9", "CAF\xc3\x89", "Lead" })
        saveUser (name, 0.2f);

    // Categories as a preset file holds them.
    temp.write (userFolder + "Lead" + extension(), R"({"Categories": ["Pad"]})");
    temp.write (userFolder + "BASS" + extension(), R"({"Categories": ["pad"]})");
    // The two files were rewritten without the manager knowing, so it has to read them again
    // before the browser opens.
    manager().rescanUserPresets();
    openBrowser();

    struct Case
    {
        std::string search;
        Names expected;
    };

    // "PAD" finds "Warm Pad" but not "Lead", whose category is Pad, so the search looks at names
    // only. "caf" finds both spellings because the accented letter is not part of it. The empty
    // search stands last and leaves every row showing for the category check.
    const Case cases[] {
        { "warm", { "Warm Pad" } },
        { "PAD", { "Warm Pad" } },
        { "bAsS", { "BASS" } },
        { "caf", { "CAF\xc3\x89", "Caf\xc3\xa9" } },
        { "\xc3\xa9", { "Caf\xc3\xa9" } },           // e acute matches itself only
        { "\xc3\x89", { "CAF\xc3\x89" } },
        { "\xff\x80", {} },                          // bytes no name holds
        { "", { "Default", "BASS", "CAF\xc3\x89", "Caf\xc3\xa9", "Lead", "Warm Pad" } },
    };

    for (const auto& c : cases)
    {
        type (browser->getSearchBar(), c.search);
        EXPECT_EQ (rows(), c.expected) << c.search;
    }

    // With the search empty, only the category filters. "BASS" holds "pad" in lower case and stays
    // out, unlike in a search.
    browser->categoriesChanged ({ "Pad" });
    EXPECT_EQ (rows(), Names { "Lead" });
    browser->categoriesChanged ({});
}

TEST_F (BrowserFixture, ArrowsWrapAtBothEndsAndAnEmptyListLoadsNothing)
{
    saveUser ("A", 0.1f);
    saveUser ("B", 0.2f);
    // Saving leaves another preset current, so the first one is loaded to start the stepping at
    // row 0.
    manager().loadPreset (manager().getPresetList().front());
    openBrowser();
    ASSERT_EQ (rows(), (Names { "Default", "A", "B" }));
    EXPECT_EQ (selectedRow(), "Default");

    // From row 0 of three the step back lands on row 2, and the next step forward goes from row 2
    // to row 0.
    browser->selectPreviousPreset();
    EXPECT_EQ (currentName(), "B");
    EXPECT_EQ (selectedRow(), "B");
    EXPECT_FLOAT_EQ (feedbackValue(), 0.2f);

    browser->selectNextPreset();
    EXPECT_EQ (currentName(), "Default");
    browser->selectNextPreset();
    EXPECT_EQ (currentName(), "A");
    EXPECT_FLOAT_EQ (feedbackValue(), 0.1f);

    // The search hides every row but does not unload "A", which stays current without being
    // selected.
    type (browser->getSearchBar(), "nothing like it");
    ASSERT_TRUE (rows().empty());

    // Both directions run on the empty list, where wrapping has no row to land on; the current
    // preset must stay.
    for (auto step : { &UI::PresetBrowser::selectPreviousPreset, &UI::PresetBrowser::selectNextPreset })
    {
        (browser.get()->*step)();
        EXPECT_EQ (currentName(), "A");
        EXPECT_EQ (browser->getPresetList().getNumSelectedRows(), 0);
    }
}

TEST_F (BrowserFixture, SaveAndDeleteAreDisabledForFactoryPresets)
{
    saveFactory ("Keys", 0.3f);
    saveUser ("Mine", 0.4f);
    openBrowser();
    auto& buttons = browser->getButtons();

    browser->getPresetList().selectRow (rowOf ("Keys"));
    ASSERT_EQ (currentName(), "Keys");
    EXPECT_FALSE (buttons.save->isEnabled());
    EXPECT_FALSE (buttons.remove->isEnabled());
    // The enabled amount is a value apart from the enabled flag, 0 when disabled and 1 when
    // enabled, so both are checked.
    EXPECT_EQ (buttons.save->getEnabledAmount(), 0.0f);
    EXPECT_EQ (buttons.remove->getEnabledAmount(), 0.0f);

    press (*buttons.save);
    press (*buttons.remove);
    EXPECT_FALSE (browser->isDialogOpen());

    // The same press on a user preset does open the dialog, which shows that the earlier presses
    // failed because of the factory preset and not because of the helper.
    browser->getPresetList().selectRow (rowOf ("Mine"));
    EXPECT_TRUE (buttons.save->isEnabled());
    EXPECT_EQ (buttons.remove->getEnabledAmount(), 1.0f);
    press (*buttons.remove);
    EXPECT_TRUE (browser->getConfirmDialog().isVisible());
    EXPECT_EQ (browser->getConfirmDialog().getMessage().getText(), "Are you sure you want to delete this preset?");
}

TEST_F (BrowserFixture, DeletingAFavouriteRemovesItFromTheListAndTheFavouritesFile)
{
    saveUser ("A", 0.1f);
    saveUser ("B", 0.2f);
    openBrowser();
    browser->getPresetList().selectRow (rowOf ("A"));

    // The star of A's row, as a user presses it.
    auto* row = dynamic_cast<UI::BrowserListBoxItem*> (browser->getPresetList().getComponentForRowNumber (rowOf ("A")));
    // The cast also gives null when the list has no component for the row, so this stops the test
    // before the pointer is used.
    ASSERT_NE (row, nullptr);
    row->getButton().getButton().activate();
    ASSERT_TRUE (find ("A")->isFavorite());
    EXPECT_NE (temp.read (dataFile).find ("A" + extension()), std::string::npos);

    // The first press only opens the dialog; the file is deleted by the second one, on its confirm
    // button.
    press (*browser->getButtons().remove);
    press (browser->getConfirmDialog().getConfirmButton());

    EXPECT_FALSE (userFileExists ("A"));
    EXPECT_TRUE (userFileExists ("B"));
    // This is a plain text search, so another favourite whose name ends in "A" would match too.
    // Keep that in mind when adding presets here.
    EXPECT_EQ (temp.read (dataFile).find ("A" + extension()), std::string::npos) << temp.read (dataFile);
    EXPECT_EQ (rows(), (Names { "Default", "B" }));
    // No neighbour is selected in place of the deleted row. The name "A" stays on display with the
    // mark for edits, although no such preset is left.
    EXPECT_EQ (browser->getPresetList().getNumSelectedRows(), 0);
    EXPECT_EQ (manager().getDisplayName(), "*A");
    EXPECT_FALSE (browser->isDialogOpen());
}

TEST_F (BrowserFixture, ACorruptPresetNeitherBecomesCurrentNorClaimsSuccess)
{
    saveUser ("Good", 0.1f);
    saveUser ("Broken", 0.5f);
    manager().loadPreset (find ("Good"));
    openBrowser();
    // Kept to compare the whole file after the later save.
    const auto good = userFile ("Good");

    // Corrupted after the scan listed it.
    temp.write (userFolder + "Broken" + extension(), "{\"Feedback\": ");
    setFeedback (0.1f);
    // The text ends after the colon and is not valid JSON. The row is still there because the list
    // was made while the file was good, so the failure shows only on loading, and the selection
    // has to go back to "Good".
    browser->getPresetList().selectRow (rowOf ("Broken"));

    EXPECT_EQ (currentName(), "Good");
    EXPECT_EQ (selectedRow(), "Good");
    EXPECT_FLOAT_EQ (feedbackValue(), 0.1f);
    EXPECT_TRUE (browser->getStatusText().contains ("was not loaded")) << browser->getStatusText();
    EXPECT_TRUE (browser->getStatusText().contains (DSP::describe (DSP::PresetResult::readFailed)));

    // A later Save writes the preset that is current, not the broken one.
    press (*browser->getButtons().save);
    press (browser->getConfirmDialog().getConfirmButton());
    // Had the browser taken "Broken" as current, the save would have replaced this cut text.
    // "Good" is written with its own value of 0.1 and so comes out unchanged.
    EXPECT_EQ (temp.read (userFolder + "Broken" + extension()), "{\"Feedback\": ");
    EXPECT_EQ (userFile ("Good"), good);
}

TEST_F (BrowserFixture, AConfirmationActsOnlyOnThePresetItWasOpenedFor)
{
    saveUser ("A", 0.1f);
    saveUser ("B", 0.2f);
    openBrowser();
    browser->getPresetList().selectRow (rowOf ("A"));

    press (*browser->getButtons().remove);
    ASSERT_TRUE (browser->getConfirmDialog().isVisible());

    // While the dialog is open the browser's own arrows and the list do nothing...
    browser->selectNextPreset();
    browser->getPresetList().selectRow (rowOf ("B"));
    EXPECT_EQ (currentName(), "A");
    EXPECT_EQ (selectedRow(), "A");

    // ...but the header's arrow or a host can still make another preset current.
    manager().loadPreset (find ("B"));
    // The dialog was opened for "A" but "B" is now current. Deleting either would be wrong, so
    // both files must remain.
    press (browser->getConfirmDialog().getConfirmButton());

    EXPECT_TRUE (userFileExists ("A"));
    EXPECT_TRUE (userFileExists ("B"));
    // The refusal is shown in the same dialog, which stays open until it is cancelled, while the
    // selection already follows the new current preset.
    EXPECT_TRUE (browser->getConfirmDialog().isVisible());
    EXPECT_TRUE (browser->getConfirmDialog().getMessage().getText().contains ("nothing was done"));
    EXPECT_EQ (selectedRow(), "B");

    press (browser->getConfirmDialog().getCancelButton());
    EXPECT_FALSE (browser->isDialogOpen());
}

TEST_F (BrowserFixture, ALoadThatWouldDiscardUnsavedEditsAsksFirst)
{
    saveUser ("A", 0.1f);
    saveUser ("B", 0.2f);
    manager().loadPreset (find ("A"));
    openBrowser();

    // An undoable edit, as a control makes it; the editor's tick then marks the preset.
    auto& history = *processor.getDSPCore().getHistoryManager();
    // The transaction is begun before the gesture, so the change to 0.6 can be undone as a step of
    // its own.
    history.beginNewTransaction();
    feedback().beginChangeGesture();
    setFeedback (0.6f);
    feedback().endChangeGesture();
    ASSERT_TRUE (processor.canUndo());
    ASSERT_EQ (manager().getDisplayName(), "*A");

    auto& confirm = browser->getConfirmDialog();

    // Cancel has to come first: it must leave "A" current and the value at 0.6, or the same checks
    // would fail in the second turn. Confirm then loads "B".
    for (auto answer : { &UI::ConfirmDialog::getCancelButton, &UI::ConfirmDialog::getConfirmButton })
    {
        browser->getPresetList().selectRow (rowOf ("B"));
        ASSERT_TRUE (confirm.isVisible());
        EXPECT_EQ (confirm.getMode(), UI::ConfirmDialog::discardEditsMode);
        EXPECT_EQ (currentName(), "A");
        EXPECT_EQ (selectedRow(), "A");
        EXPECT_FLOAT_EQ (feedbackValue(), 0.6f);
        press ((confirm.*answer)());
    }

    EXPECT_FALSE (browser->isDialogOpen());
    EXPECT_EQ (currentName(), "B");
    EXPECT_EQ (selectedRow(), "B");
    EXPECT_FLOAT_EQ (feedbackValue(), 0.2f);

    // Without edits a click loads at once.
    ASSERT_FALSE (processor.canUndo());
    browser->getPresetList().selectRow (rowOf ("A"));
    EXPECT_FALSE (confirm.isVisible());
    EXPECT_EQ (currentName(), "A");
}

TEST_F (BrowserFixture, ListsFollowTheManagersGenerationAndDropStaleRows)
{
    saveUser ("A", 0.1f);
    openBrowser();
    const auto staleRow = rowOf ("A");
    // Kept on purpose across the save below, after which it must not be dereferenced; it is only
    // passed on as an old click would carry it.
    auto* stale = browser->getPresetModel().getItem (staleRow);

    // Something else rescans: every record the list points to is replaced.
    saveUser ("C", 0.3f);
    browser->presetClicked (&browser->getPresetModel(), stale, staleRow);
    // Row 1 is "A" in the old list and in the new one, so a browser that trusted either the
    // pointer or the row number would load "A". Instead the click only brings the rows up to date,
    // and the preset just saved stays current.
    EXPECT_EQ (currentName(), "C");
    EXPECT_EQ (rows(), (Names { "Default", "A", "C" }));
    EXPECT_EQ (selectedRow(), "C");

    manager().loadPreset (find ("A"));
    // A load made directly on the manager reaches the list through this call, which compares and
    // updates in one step.
    browser->refreshIfChanged();
    EXPECT_EQ (selectedRow(), "A");
}

TEST_F (BrowserFixture, BankClicksFilterAndDoubleClickClosesTheBrowser)
{
    saveFactory ("Keys", 0.3f);
    saveUser ("Mine", 0.4f);
    openBrowser();

    const auto banks = browser->getBankModel().getItems();
    const auto user = std::find_if (banks.begin(), banks.end(), [] (auto* b) { return b->name == "User"; });
    ASSERT_NE (user, banks.end());
    // The position in the bank items is used as the row number. "Keys" and "Default" drop out, and
    // "Mine" is selected because saving it made it current.
    browser->getBankList().selectRow ((int) (user - banks.begin()));
    EXPECT_EQ (rows(), Names { "Mine" });
    EXPECT_EQ (selectedRow(), "Mine");

    // Moves the value away from 0.4, so that its return proves the preset was loaded again
    // although it was already current.
    setFeedback (0.9f);
    browser->presetChosen (&browser->getPresetModel(), find ("Mine"), 0);
    EXPECT_FLOAT_EQ (feedbackValue(), 0.4f);
    EXPECT_FALSE (browser->isVisible());

    manager().setCurrentBank (nullptr);
}

//==============================================================================
// Its own suite: the thread tests carry the `threads` label.
using PresetBrowserThreads = BrowserFixture;

TEST_F (PresetBrowserThreads, AHostRestoreDuringSaveAsRefreshesTheList)
{
    saveUser ("Other", 0.7f);
    // Taken while "Other" is current, so reading it back later restores that preset and its value
    // of 0.7.
    const auto otherState = manager().getStateText();
    saveUser ("Start", 0.1f);
    openBrowser();

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    // Makes "Other" current for a moment to capture it in the form a host stores. "Start" is then
    // loaded again, so the later restore has something to change.
    ASSERT_TRUE (manager().readState (otherState));
    processor.getStateInformation (state);
    ASSERT_TRUE (manager().readState (manager().getStateText())); // still "Other"
    manager().loadPreset (find ("Start"));
    browser->refreshIfChanged();

    // The host restores while Save as rescans: its thread waits for the manager's lock,
    // so the restore lands right after the browser has shown the new preset.
    std::thread host;
    manager().setRescanHook ([&]
    {
        // The hook may run more than once. Assigning to a thread that is still joinable ends the
        // program, so only the first rescan starts the host.
        if (! host.joinable())
            host = std::thread ([&] { processor.setStateInformation (state.getData(), (int) state.getSize()); });
    });

    press (*browser->getButtons().saveAs);
    type (browser->getSaveAsDialog().getNameEditor(), "Mine");
    browser->getSaveAsDialog().save(); // what its button runs, here without a message loop beside the host
    ASSERT_TRUE (host.joinable());
    // The restore must have finished before anything is checked, and a joinable thread must not be
    // destroyed.
    host.join();
    // The hook refers to local variables of this test, so it is removed before they go out of
    // scope.
    manager().setRescanHook ({});

    EXPECT_TRUE (userFileExists ("Mine"));
    // The two differ for now: the restore has changed the manager, while the browser still shows
    // what it saved. The next refresh must close that gap and keep the new "Mine" row.
    EXPECT_EQ (currentName(), "Other");
    EXPECT_EQ (selectedRow(), "Mine");

    // The editor's next tick.
    browser->refreshIfChanged();
    EXPECT_EQ (selectedRow(), "Other");
    EXPECT_EQ (rows(), (Names { "Default", "Mine", "Other", "Start" }));
    EXPECT_FLOAT_EQ (feedbackValue(), 0.7f);
}

} // namespace
} // namespace Zenket::Testing

namespace Zenket::Testing
{
namespace
{

// Puts the complete editor over the same processor. The base's own browser is never opened here,
// so tests must use the editor's panel and not the helpers that read rows or the selection.
struct ShellFixture : BrowserFixture
{
    ShellFixture()
    {
        UI::PluginEditor::Options options;
        // Keeps the run free of a graphics context, and the empty function below keeps links from
        // being opened.
        options.openGL = false;
        options.openUrl = [] (const juce::String&) {};
        saveUser ("A", 0.1f);
        saveUser ("B", 0.2f);
        // Saving left "B" current; the first preset is loaded before the editor exists so that it
        // starts from "Default".
        manager().loadPreset (manager().getPresetList().front());
        editor = std::make_unique<UI::PluginEditor> (processor, nullptr, nullptr, options);
        // Frames are run by hand with rising times, so the tests need not wait for a display.
        editor->handleVerticalBlank (1.0);
        editor->handleVerticalBlank (1.5);
    }

    // The editor has to go before the base detaches the scanner and the processor is destroyed.
    ~ShellFixture() override { editor.reset(); }

    std::unique_ptr<UI::PluginEditor> editor;
};

TEST_F (ShellFixture, TheHeaderOpensTheBrowserAndItsArrowsStepThroughItsList)
{
    auto& panel = editor->getPresetBrowser();
    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (panel.getBounds(), editor->getContent().getBounds());

    editor->presetBrowserClicked();
    EXPECT_TRUE (panel.isVisible());
    press (*panel.getButtons().done);
    EXPECT_FALSE (panel.isVisible());

    // Default, A, B: the previous arrow from the first row wraps to the last.
    editor->previousPresetClicked();
    EXPECT_EQ (currentName(), "B");
    EXPECT_EQ (editor->getHeader().getPresetName(), "B");
    editor->nextPresetClicked();
    EXPECT_EQ (currentName(), "Default");

    // With unsaved edits the arrow asks first, and shows the panel to ask.
    processor.getDSPCore().getHistoryManager()->beginNewTransaction();
    feedback().beginChangeGesture();
    setFeedback (0.6f);
    feedback().endChangeGesture();
    // The edit was made on the parameter and not through the editor, so its regular pass is run by
    // hand before the header is read.
    editor->runHousekeeping();
    ASSERT_EQ (editor->getHeader().getPresetName(), "*Default");

    // The panel was closed by its done button above, so it can only be visible now because the
    // arrow opened it.
    editor->nextPresetClicked();
    EXPECT_EQ (currentName(), "Default");
    EXPECT_TRUE (panel.isVisible());
    EXPECT_TRUE (panel.getConfirmDialog().isVisible());
    EXPECT_EQ (panel.getConfirmDialog().getMode(), UI::ConfirmDialog::discardEditsMode);

    // Confirming completes the step that was asked for, from "Default" in row 0 to "A" in row 1,
    // without a second click on the arrow.
    press (panel.getConfirmDialog().getConfirmButton());
    EXPECT_EQ (currentName(), "A");
    editor->runHousekeeping();
    EXPECT_EQ (editor->getHeader().getPresetName(), "A");
}

} // namespace
} // namespace Zenket::Testing
