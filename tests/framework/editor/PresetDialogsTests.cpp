/*
 * Types into the save-as dialog and presses the buttons of both preset dialogs, then compares what
 * they show with what the disk holds. The browser has to be open before a reference to one of its
 * dialogs is taken. Refusal, cancelling and a failed write share one rule: the files afterwards
 * are those that stood before. The overwrite tests start from a file that differs from the current
 * state, so an unwanted write shows in its contents.
 */
#include "PresetBrowserTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace Zenket::Testing
{
namespace
{

using DialogFixture = BrowserFixture;

/** The user preset "A" saved with feedback 0.1, current in an open browser, and the
    feedback since moved to 0.6: what a save would write differs from the file. */
struct OverwriteFixture : BrowserFixture
{
    // The file is read before the feedback moves to 0.6, so the returned contents hold the 0.1
    // state. Read after a save they would equal the new file, and the comparisons with original
    // would prove nothing.
    std::string setUpA()
    {
        saveUser ("A", 0.1f);
        openBrowser();
        auto file = userFile ("A");
        setFeedback (0.6f);
        return file;
    }

    // In this order: the dialogs exist once the browser does.
    const std::string original = setUpA();
    UI::SaveAsDialog& saveAs = browser->getSaveAsDialog();
    UI::ConfirmDialog& confirm = browser->getConfirmDialog();
};

TEST_F (DialogFixture, TypedNamesAreTrimmedCheckedAndSavedInsideTheUserFolder)
{
    struct Case
    {
        const char* label;
        std::string typed;
        const char* savedAs; // null: refused
    };

    // The accepted names must differ from each other, because an accepted row expects exactly one
    // file more than before; saving ok twice would leave the count unchanged.
    const Case cases[] {
        { "plain", "ok", "ok" },
        { "padded", "  ok2  ", "ok2" },
        { "empty", "", nullptr },
        { "spaces", "   ", nullptr },
        { "parent", "../x", nullptr },
        { "slash", "a/b", nullptr },
        { "backslash", "a\\b", nullptr },
        { "device", "con", nullptr },
        { "300 characters", std::string (300, 'n'), nullptr },
        { "newline", "a\nb", nullptr },
        { "colon", "a:b", nullptr },
        { "trailing dot", "end.", nullptr },
    };

    openBrowser();
    auto& dialog = browser->getSaveAsDialog();

    for (const auto& c : cases)
    {
        press (*browser->getButtons().saveAs);
        ASSERT_TRUE (dialog.isVisible()) << c.label;

        const auto before = DSP::PresetTests::listFiles (temp.get());
        type (dialog.getNameEditor(), c.typed);
        const auto acceptable = c.savedAs != nullptr;
        EXPECT_EQ (dialog.getSaveButton().getEnabledAmount(), acceptable ? 1.0f : 0.0f) << c.label;

        // The manager's own words, under the field, for every refused name that is typed.
        if (! acceptable && ! c.typed.empty())
        {
            EXPECT_EQ (dialog.getShownMessage().toStdString(), DSP::describe (manager().checkPresetName (c.typed))) << c.label;
        }

        // Pressed for refused names too: the disabled button must neither close the dialog nor
        // write a file.
        press (dialog.getSaveButton());

        if (acceptable)
        {
            EXPECT_FALSE (dialog.isVisible()) << c.label;
            EXPECT_FALSE (browser->getDialogBackground().isVisible()) << c.label;
            EXPECT_TRUE (userFileExists (c.savedAs)) << c.label;
            EXPECT_EQ (currentName(), c.savedAs) << c.label;
            EXPECT_EQ (DSP::PresetTests::listFiles (temp.get()).size(), before.size() + 1) << c.label;
        }
        else
        {
            EXPECT_TRUE (dialog.isVisible()) << c.label;
            EXPECT_EQ (DSP::PresetTests::listFiles (temp.get()), before) << c.label;
            // Closed by hand, since a refused name leaves the dialog open and the next row starts
            // by opening it again.
            press (dialog.getCancelButton());
            EXPECT_FALSE (browser->getDialogBackground().isVisible()) << c.label;
        }
    }

    // Every accepted name landed in the user folder and nowhere else.
    for (const auto& file : DSP::PresetTests::listFiles (temp.get()))
    {
        // Searching with rfind from position 0 can match at the start alone, which makes it a
        // prefix test: the path has to begin with userFolder. Files with .znktuser in their path
        // are exempt.
        const auto isDataFile = file.find (".znktuser") != std::string::npos;
        EXPECT_TRUE (isDataFile || file.rfind (userFolder, 0) == 0) << file;
    }
}

TEST_F (OverwriteFixture, SavingOverAnExistingNameAsksAndNoLeavesTheFileAlone)
{

    press (*browser->getButtons().saveAs);
    EXPECT_EQ (saveAs.getNameEditor().getText(), "A");
    // The spaces are trimmed before the lookup, so the name meets the existing A and brings up the
    // question instead of a second file.
    type (saveAs.getNameEditor(), " A ");
    press (saveAs.getSaveButton());

    ASSERT_TRUE (confirm.isVisible());
    EXPECT_FALSE (saveAs.isVisible());
    EXPECT_TRUE (browser->getDialogBackground().isVisible());
    EXPECT_EQ (confirm.getMode(), UI::ConfirmDialog::overwriteMode);
    EXPECT_EQ (confirm.getMessage().getText(), "Are you sure you want to overwrite this preset?");

    press (confirm.getCancelButton());
    EXPECT_FALSE (confirm.isVisible());
    EXPECT_FALSE (browser->getDialogBackground().isVisible());
    EXPECT_EQ (userFile ("A"), original);

    // No name is typed this time; the field already offers the current preset's name, A.
    // Confirming writes the 0.6 feedback, which is why the contents then differ from original.
    press (*browser->getButtons().saveAs);
    press (saveAs.getSaveButton());
    press (confirm.getConfirmButton());
    EXPECT_FALSE (confirm.isVisible());
    EXPECT_NE (userFile ("A"), original);
    EXPECT_EQ (currentName(), "A");
}

TEST_F (DialogFixture, ConfirmationModesAndSizes)
{
    openBrowser();
    auto& confirm = browser->getConfirmDialog();

    struct Row
    {
        int mode;
        const char* button;
        juce::uint32 colour;
        const char* message;
    };

    // One dialog goes through the modes in turn, so the last row, an unknown mode, also proves
    // that no text or colour of mode 1 stays behind.
    for (const auto& row : { Row { 0, "Delete", 0xFFFF6759, "Are you sure you want to delete this preset?" },
                             Row { 1, "Save", 0xFF00B8F8, "Are you sure you want to overwrite this preset?" },
                             Row { 7, "", 0x00000000, "" } })
    {
        confirm.setMode (row.mode);
        EXPECT_EQ (confirm.getConfirmButton().getPaintState().texts, std::vector<juce::String> { row.button }) << row.mode;
        EXPECT_EQ (confirm.getConfirmButton().getColour(), juce::Colour (row.colour)) << row.mode;
        EXPECT_EQ (confirm.getMessage().getText(), row.message) << row.mode;
    }

    // T = 12 and M = 2: 16 T x 8 T, and buttons 30 % of the inner width.
    EXPECT_EQ (confirm.getWidth(), 192);
    EXPECT_EQ (confirm.getHeight(), 96);
    // With M = 2 taken off both sides the inner width is 192 - 4 = 188, and 30 % of that is 56.4,
    // which gives 56.
    EXPECT_EQ (confirm.getConfirmButton().getWidth(), 56);
    EXPECT_EQ (browser->getSaveAsDialog().getSaveButton().getWidth(), 56);
    EXPECT_EQ (browser->getPresetList().getRowHeight(), 18);
}

#if ! JUCE_WINDOWS
TEST_F (OverwriteFixture, AFailedSaveIsReportedInTheDialogAndTheOldFileStays)
{

    {
        // Scoped to this block, so both failed saves fall under it and the file checks below run
        // after its end.
        const DSP::PresetTests::FileSizeLimit limit (16);

        // A new name: the save-as dialog stays open with the reason.
        press (*browser->getButtons().saveAs);
        type (saveAs.getNameEditor(), "Fresh");
        press (saveAs.getSaveButton());
        EXPECT_TRUE (saveAs.isVisible());
        EXPECT_EQ (saveAs.getShownMessage().toStdString(), DSP::describe (DSP::PresetResult::writeFailed));
        press (saveAs.getCancelButton());

        // Overwriting the current preset: the confirmation shows the failure.
        press (*browser->getButtons().save);
        ASSERT_TRUE (confirm.isVisible());
        press (confirm.getConfirmButton());
        EXPECT_TRUE (confirm.isVisible());
        EXPECT_EQ (confirm.getMessage().getText().toStdString(), DSP::describe (DSP::PresetResult::writeFailed));
        EXPECT_FALSE (confirm.getConfirmButton().isVisible());
        press (confirm.getCancelButton());
    }

    EXPECT_FALSE (browser->getDialogBackground().isVisible());
    EXPECT_FALSE (userFileExists ("Fresh"));
    EXPECT_EQ (userFile ("A"), original);
}
#endif

} // namespace
} // namespace Zenket::Testing
