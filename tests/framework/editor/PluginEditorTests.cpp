/*
 * Tests the editor's shell: layout and size limits, the queue that carries parameter changes to
 * it, presets and undo in the header, notices in the footer, and what is left when it closes. Time
 * stands still unless a test moves it: frames drives the passes that lay out and drain, nowMs is
 * the footer's clock, and runHousekeeping brings header and footer up to date. Button clicks also
 * need the message pump. The fixture's processor outlives each editor, so state can pass from one
 * editor to the next.
 */
#include "tests/framework/editor/EditorTestSupport.h"

#include "framework/parameters/ParameterList.h"
#include "framework/presets/PresetManager.h"
#include "tests/support/AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace
{
using namespace Zenket;
using Testing::EditorFixture;
using Testing::MessagePump;

using EditorShell = EditorFixture;

// Time runs in milliseconds from 0. The pair 200 and 201 pins the limit as strictly greater than,
// and the later steps show that each resize starts the wait again and that one pause gives one
// layout.
TEST_F (EditorShell, LaysOutOnlyMoreThanAFifthOfASecondAfterTheLastResize)
{
    auto editor = makeEditor();
    EXPECT_EQ (editor->getLayoutCount(), 0);

    frames.advanceTo (0.0); // the first vertical blank starts the wait
    frames.advanceTo (200.0);
    EXPECT_EQ (editor->getLayoutCount(), 0) << "0.2 s is not more than 0.2 s";
    frames.advanceTo (201.0);
    EXPECT_EQ (editor->getLayoutCount(), 1);

    // A host resizing continuously: nothing until the resizing pauses.
    for (int step = 0; step < 10; ++step)
    {
        // Each pass comes 100 ms after a resize and finds a new size, so the wait begins again ten
        // times. The last of these passes, at 1201 ms, is the one the final wait counts from.
        editor->setSize (1200 - 12 * step, 640 - 6 * step);
        frames.advanceBy (100.0);
    }

    // The wait starts at the first vertical blank after the last resize.
    EXPECT_EQ (editor->getLayoutCount(), 1);
    frames.advanceBy (150.0);
    EXPECT_EQ (editor->getLayoutCount(), 1);
    // 150 + 60 = 210 ms since the wait began, just past the limit.
    frames.advanceBy (60.0);
    EXPECT_EQ (editor->getLayoutCount(), 2);
    // Without a new resize, even a long time brings no further layout.
    frames.advanceBy (1000.0);
    EXPECT_EQ (editor->getLayoutCount(), 2);
}

TEST_F (EditorShell, KeepsTheDesignsAspectAndLimitsAndRestoresAStoredSize)
{
    {
        // The inner scope closes this editor, so the second one below can take its size only from
        // what the processor kept.
        auto editor = makeEditor();
        EXPECT_EQ (editor->getWidth(), 1200);
        EXPECT_EQ (editor->getHeight(), 640);

        auto* constrainer = editor->getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1200.0 / 640.0);
        // The limits are half and double the design size of 1200 by 640, so both ends have the
        // same proportions.
        EXPECT_EQ (constrainer->getMinimumWidth(), 600);
        EXPECT_EQ (constrainer->getMinimumHeight(), 320);
        EXPECT_EQ (constrainer->getMaximumWidth(), 2400);
        EXPECT_EQ (constrainer->getMaximumHeight(), 1280);
        EXPECT_TRUE (editor->isResizable());

        // 900 / 480 is 1.875, the same as 1200 / 640, so the constrained size can be restored
        // exactly.
        editor->setSize (900, 480);
    }

    EXPECT_EQ (processor.lastEditorBounds.getWidth(), 900);

    auto reopened = makeEditor();
    EXPECT_EQ (reopened->getWidth(), 900);
    EXPECT_EQ (reopened->getHeight(), 480);
}

TEST_F (EditorShell, AStoredSizeOfOtherProportionsOpensWithinTheLimitsAtTheDesignsAspect)
{
    // The width is kept and the height follows from it: 1000 / 1.875 = 533.3, cut to 533. The
    // stored 700 has no effect.
    processor.lastEditorBounds = { 0, 0, 1000, 700 };
    auto editor = makeEditor();
    EXPECT_EQ (editor->getWidth(), 1000);
    EXPECT_EQ (editor->getHeight(), 533);

    // Closed before the new bounds are written, so the old editor cannot put its own size over
    // them. Assigning without the reset would also build the second editor while the first was
    // still alive.
    editor.reset();
    // The width is limited first, 5000 to 2400, and the height follows as 2400 / 1.875 = 1280. The
    // stored 100 is below the minimum height but plays no part.
    processor.lastEditorBounds = { 0, 0, 5000, 100 };
    editor = makeEditor();
    EXPECT_EQ (editor->getWidth(), 2400);
    EXPECT_EQ (editor->getHeight(), 1280);
}

TEST_F (EditorShell, HeaderAndFooterBandsFollowTheSizeOfThePreviousLayout)
{
    auto editor = makeEditor();
    auto& defaultSkin = editor->getDefaultSkin();

    // The text height is read after the layout, while the margin m is passed in, because the bands
    // use the one from the layout before. With m 1 and a text height of 30 at 1200 by 640, band is
    // 1 + 16 = 17: the footer starts at y 623 and is 16 high, leaving one pixel below it, and the
    // content fills the 593 rows between header and footer.
    const auto check = [&] (int w, int h, int m)
    {
        const auto text = defaultSkin.getTextHeight22();
        const auto band = m + (int) (0.55f * text);
        EXPECT_EQ (editor->getHeader().getBounds(), juce::Rectangle<int> (0, 0, w, (int) text));
        EXPECT_EQ (editor->getFooter().getBounds(), juce::Rectangle<int> (m, h - band, w - m, band - m));
        EXPECT_EQ (editor->getContent().getBounds(), juce::Rectangle<int> (0, (int) text, w, h - band - (int) text));
        EXPECT_EQ (editor->getControlEditorManager().getBounds(), editor->getContent().getBounds());
    };

    frames.advanceTo (1.0);
    frames.advanceTo (300.0);
    ASSERT_EQ (editor->getLayoutCount(), 1);
    check (1200, 640, 1); // the margin of a size reference that has seen no layout yet

    // Taken before the resize, since the second layout is expected to use this value and not the
    // one for 600 by 320.
    const auto margin = (int) defaultSkin.getSizeReference()->getMargin();
    EXPECT_GT (margin, 1);
    editor->setSize (600, 320);
    frames.advanceBy (20.0);
    frames.advanceBy (300.0);
    ASSERT_EQ (editor->getLayoutCount(), 2);
    check (600, 320, margin);
}

// The header inside its margin (never below one pixel): the preset button a centred quarter
// of the inner width, the logo square at the right end, the three buttons from the preset
// button's right edge. The footer's update button: 15 % of the footer's width, the message
// ending four line thicknesses before it.
TEST_F (EditorShell, HeaderAndFooterGeometryAtTheDesignSizeAndAtTheSmallest)
{
    auto editor = makeEditor();
    // The update button is hidden until a notice has been handled, and the footer checks below
    // need it visible.
    editor->newVersionAvailable ("1.2.8", "1.3.0");
    editor->runHousekeeping();
    auto& header = editor->getHeader();
    auto& footer = editor->getFooter();

    for (const auto size : { juce::Point<int> (1200, 640), juce::Point<int> (600, 320) })
    {
        SCOPED_TRACE (size.x);
        editor->setSize (size.x, size.y);
        // The first pass starts the wait and the second ends it, so the bounds below belong to the
        // size just set.
        frames.advanceBy (20.0);
        frames.advanceBy (300.0);

        // Each side truncated by itself: the width loses the truncation of 2M, not twice M's.
        const auto& inner = header.getContent();
        // Read after the layout: the header's inner area follows the current margin, unlike the
        // bands in the test above.
        const auto m = std::max (1.0f, editor->getDefaultSkin().getSizeReference()->getMargin());
        EXPECT_GE (inner.getX(), 1);
        // With a margin of 3.4 and a header 1200 wide, the width is 1200 - 6.8 cut to 1193, while
        // taking off twice the truncated 3 would give 1194.
        EXPECT_EQ (inner.getBounds(), juce::Rectangle<int> ((int) m, (int) m, (int) ((float) header.getWidth() - 2.0f * m),
                                                            (int) ((float) header.getHeight() - 2.0f * m)));

        const auto w = inner.getWidth(), h = inner.getHeight();
        const auto preset = header.getCurrentPreset().getBounds();
        EXPECT_EQ (preset.getWidth(), (int) (0.25f * (float) w));
        // One pixel of difference is allowed because the space left over can be odd: an inner
        // width of 1193 gives a button of 298 and leaves 895, which splits into 447 and 448.
        EXPECT_LE (std::abs (preset.getX() - (w - preset.getRight())), 1) << "centred";
        EXPECT_EQ (preset.getY(), 0);
        EXPECT_EQ (preset.getHeight(), h);
        EXPECT_EQ (header.getLogo().getBounds(), juce::Rectangle<int> (w - h, 0, h, h));
        EXPECT_EQ (header.getAppIcon().getBounds(), juce::Rectangle<int> (0, 0, h, h));
        // Dice, undo and redo are placed one inner height apart, starting where the preset button
        // ends, so they move with both the width and the height.
        EXPECT_EQ (header.getDice().getBounds(), juce::Rectangle<int> (preset.getRight(), 0, h, h));
        EXPECT_EQ (header.getUndo().getX(), preset.getRight() + h);
        EXPECT_EQ (header.getRedo().getX(), preset.getRight() + 2 * h);

        const auto fw = footer.getWidth();
        const auto button = footer.getUpdateButton().getBounds();
        const auto label = footer.getMessageLabel().getBounds();
        const auto l = editor->getDefaultSkin().getSizeReference()->getLineThickness();
        ASSERT_TRUE (footer.getUpdateButton().isVisible());
        EXPECT_EQ (button.getWidth(), (int) (0.15f * (float) fw));
        EXPECT_EQ (button.getHeight(), footer.getHeight());
        EXPECT_LE (button.getRight(), fw) << "inside the footer, left of the window's resize corner";
        // The button may stop up to 18 pixels short of the footer's end, which leaves room for the
        // resize corner.
        EXPECT_GE (button.getRight(), fw - 18);
        EXPECT_EQ (label.getX(), 0);
        // The two bounds allow one pixel for where the truncation happens. With a button at 900
        // and a line of 1.3, the gap is 5.2: cutting the gap gives 895, cutting the result 894.8
        // gives 894.
        EXPECT_LE (label.getRight(), button.getX() - (int) (4.0f * l));
        EXPECT_GE (label.getRight(), button.getX() - (int) (4.0f * l) - 1);
    }
}

// A change posted from another thread reaches the page selection at the next drain, with
// the value the parameter holds then.
TEST_F (EditorShell, APageSelectorChangeFromAnotherThreadAppliesAtTheNextDrain)
{
    auto editor = makeEditor();
    // This pass drains the values replayed when the editor opened, so that clearing pages leaves
    // room for later changes alone.
    frames.advanceTo (100.0);
    editor->pages.clear();

    auto& list = *processor.getDSPCore().getParameters();
    ASSERT_FALSE (list.getSystemParameters().empty());
    DSP::Parameter* selector = nullptr;

    // Takes the first selector whose highest value is at least 2, which means pages 0, 1 and 2.
    // The test needs page 2 to exist.
    for (auto* candidate : list.getSystemParameters())
        if (selector == nullptr && candidate->maxValue >= 2.0f)
            selector = candidate;

    ASSERT_NE (selector, nullptr) << "a page group of three pages";
    auto& page = host (selector->name);

    // The host parameter as a page selector's radio sets it; its notice carries 1.6.
    std::thread other ([&]
    {
        page.setValueNotifyingHost (page.convertTo0to1 (2.0f));
        // The posted 1.6 differs from the 2 the parameter holds. Cut to a whole number it would
        // select page 1, so the expected page 2 shows that the parameter is read at the drain.
        editor->parameterValueChanged (selector->id, 1.6f, true);
    });
    // Joining first makes sure the change is already queued, so the empty list checked next cannot
    // be down to a late thread.
    other.join();

    EXPECT_TRUE (editor->pages.empty()) << "nothing is applied off the message thread";
    // 1/95 s is about 10.5 ms. The last drain was at 100 ms, so 105 is too early and 115 is late
    // enough.
    frames.advanceBy (5.0);
    EXPECT_TRUE (editor->pages.empty()) << "at most one drain per 1/95 s";
    frames.advanceBy (10.0);
    ASSERT_EQ (editor->pages.size(), 1u);
    EXPECT_EQ (editor->pages[0], std::make_pair ((std::size_t) selector->id.index, 2));

    // The group's container shows its third page only.
    const auto& containers = editor->getFactory().getPageLists()[(std::size_t) selector->id.index];
    ASSERT_FALSE (containers.empty());

    // A selector can control several containers, and each of them has to switch to the page with
    // index 2.
    for (auto* container : containers)
    {
        ASSERT_GE (container->getPages().size(), 3u);

        for (std::size_t p = 0; p < container->getPages().size(); ++p)
            EXPECT_EQ (container->getPages()[p]->isVisible(), p == 2) << p;
    }
}

TEST_F (EditorShell, TheFirstPaintAppliesTheReplayedValuesAndTheCascadeOrder)
{
    auto editor = makeEditor();
    juce::Image image (juce::Image::ARGB, 1200, 640, true);
    juce::Graphics g (image);
    // The frame clock has not moved since the editor was made, so the drain has to come from the
    // paint itself. Otherwise the first picture would show values that are out of date.
    editor->paintEntireComponent (g, false);

    // The processor's replay: every numeric parameter; construction: the string arrays.
    const auto& list = *processor.getDSPCore().getParameters();
    // Equal counts mean that each list was applied in full and without repeats. System parameters
    // are counted apart, as page selections.
    EXPECT_EQ (editor->conditions.size(), list.getParameters().size());
    EXPECT_EQ (editor->slotChanges.size(), list.getStringArrayParameters().size());
    EXPECT_EQ (editor->pages.size(), list.getSystemParameters().size());
}

TEST_F (EditorShell, ManyChangesOfOneParameterBetweenDrainsApplyItsLastValueOnce)
{
    auto editor = makeEditor();
    frames.advanceTo (100.0);
    editor->conditions.clear();

    // No pass runs between the three changes, so they meet in the queue and the drain is expected
    // to deliver 700 once, not 100, 300 and 700 in turn.
    for (auto value : { 100.0f, 300.0f, 700.0f })
        host ("FreeTime").setValueNotifyingHost (host ("FreeTime").convertTo0to1 (value));

    frames.advanceBy (20.0);
    ASSERT_EQ (editor->conditions.size(), 1u);
    EXPECT_NEAR (editor->conditions[0].second, 700.0f, 0.01f);
}

//==============================================================================
TEST (PresetRows, NextAndPreviousWrapAndAnEmptyListSelectsNothing)
{
    // Rows count from 0 and -1 stands for no row, both as the selection going in and as the
    // result.
    struct Row
    {
        int selected, count, next, previous;
    };

    // A count of 0 gives -1 even when the selection still says 0, so callers have to check the
    // result before using it as an index. With a single row, both directions stay on it.
    const Row rows[] {
        { -1, 3, 0, 2 }, // nothing selected: next the first, previous the last
        { 0, 3, 1, 2 },  { 1, 3, 2, 0 }, { 2, 3, 0, 1 }, // wrap at both ends
        { 0, 1, 0, 0 },  { -1, 0, -1, -1 }, { 0, 0, -1, -1 },
    };

    for (const auto& row : rows)
    {
        EXPECT_EQ (UI::PluginEditor::nextRow (row.selected, row.count), row.next) << row.selected << " of " << row.count;
        EXPECT_EQ (UI::PluginEditor::previousRow (row.selected, row.count), row.previous) << row.selected << " of " << row.count;
    }
}

TEST_F (EditorShell, TheStarAppearsAfterAnUndoableEditAndGoesAfterUndo)
{
    auto editor = makeEditor();
    // The header's name and button states are brought up to date by housekeeping, which is why
    // each check of them here comes after a call.
    editor->runHousekeeping();
    const auto name = editor->getHeader().getPresetName();
    EXPECT_FALSE (name.startsWith ("*"));
    EXPECT_FALSE (editor->getHeader().getUndo().getButton().isEnabled());

    // The helper opens an undo step of its own, so the single undo below takes back exactly this
    // change, to the 250 held before.
    edit ("FreeTime", 400.0f);
    editor->runHousekeeping();
    EXPECT_EQ (editor->getHeader().getPresetName(), "*" + name);
    EXPECT_TRUE (editor->getHeader().getUndo().getButton().isEnabled());

    editor->undoClicked();
    editor->runHousekeeping();
    EXPECT_EQ (editor->getHeader().getPresetName(), name);
    EXPECT_NEAR (valueOf ("FreeTime"), 250.0f, 0.01f);
    EXPECT_TRUE (editor->getHeader().getRedo().getButton().isEnabled());

    // The parameter changes within the call itself, so its value can be read without another
    // housekeeping pass.
    editor->redoClicked();
    EXPECT_NEAR (valueOf ("FreeTime"), 400.0f, 0.01f);
}

// Housekeeping runs on every pass: once what it shows is up to date, it asks for no memory,
// with the preset unmodified and with its star.
TEST_F (EditorShell, SettledHousekeepingAllocatesNothing)
{
    auto editor = makeEditor();

    // The unmodified case has to come first, because the edit stays in place once it is made.
    for (const auto modified : { false, true })
    {
        if (modified)
            edit ("FreeTime", 400.0f);

        // This call may allocate, since it builds the text that changed. Counting starts after it
        // and after the name has been copied.
        editor->runHousekeeping();
        const auto shown = editor->getHeader().getPresetName();

        Testing::AllocationCounter allocations;
        editor->runHousekeeping();
        editor->runHousekeeping();
        EXPECT_EQ (allocations.getCount(), 0u) << (modified ? "modified" : "unmodified");
        // Confirms that the counted calls left the name alone.
        EXPECT_EQ (editor->getHeader().getPresetName(), shown);
    }
}

TEST_F (EditorShell, OneDiceClickIsOneUndoStep)
{
    auto editor = makeEditor();
    // A step made before the dice, so that an undo reaching too far back would show up as a lost
    // 400.
    edit ("FreeTime", 400.0f);

    auto& list = *processor.getDSPCore().getParameters();
    std::vector<float> before;

    for (auto* parameter : list.getParameters())
        before.push_back (parameter->getValue());

    // The click is delivered through the message queue, so nothing has changed until the pump has
    // run.
    editor->getHeader().getDice().getButton().triggerClick();
    MessagePump::runUntilIdle();
    editor->runHousekeeping();
    EXPECT_TRUE (editor->getHeader().getPresetName().startsWith ("*"));

    std::size_t changed = 0;

    for (std::size_t i = 0; i < before.size(); ++i)
        changed += list.getParameters()[i]->getValue() != before[i] ? 1u : 0u;

    // Random values may land on the old ones, so the test asks for more than five changes and not
    // for all of them.
    EXPECT_GT (changed, 5u);

    // One undo has to bring back every value. Had the dice opened a step for each parameter, the
    // rest would keep their new values.
    editor->undoClicked();

    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_FLOAT_EQ (list.getParameters()[i]->getValue(), before[i]) << list.getParameters()[i]->name;

    EXPECT_NEAR (valueOf ("FreeTime"), 400.0f, 0.01f) << "the edit before the dice is a step of its own";
}

TEST_F (EditorShell, NextAndPreviousPresetWalkTheListAndWrap)
{
    auto editor = makeEditor();
    auto& presets = *processor.getDSPCore().getPresetManager();
    const auto list = presets.getFilteredPresets();

    // The presets found depend on the machine. With none, front and back of the list must not be
    // used, so the test checks the empty case and ends here.
    if (list.empty())
    {
        editor->nextPresetClicked(); // an empty list: nothing happens
        editor->previousPresetClicked();
        EXPECT_EQ (presets.getCurrentPreset(), nullptr);
        return;
    }

    // Starting on the last preset makes the next step wrap to the front, and the step back then
    // wraps the other way.
    presets.setCurrentPreset (list.back());
    editor->nextPresetClicked();
    EXPECT_EQ (presets.getCurrentPreset(), list.front());
    editor->previousPresetClicked();
    EXPECT_EQ (presets.getCurrentPreset(), list.back());
    // No housekeeping has run in this test, so the header's name has to be right without it.
    EXPECT_EQ (editor->getHeader().getPresetName(), juce::String::fromUTF8 (presets.getDisplayName().c_str()));
}

//==============================================================================
TEST_F (EditorShell, TheNoticeShowsUpdateToXAndItsLabelHidesAfterFiveSeconds)
{
    auto editor = makeEditor();
    auto& footer = editor->getFooter();
    EXPECT_FALSE (footer.getUpdateButton().isVisible());
    EXPECT_FALSE (footer.isMessageShown());

    // The notice comes from another thread and is joined before the check, so it has surely been
    // posted. The footer still shows nothing until housekeeping picks it up.
    std::thread web ([&] { editor->newVersionAvailable ("1.2.8", "1.3.0"); });
    web.join();
    EXPECT_FALSE (footer.isMessageShown()) << "the notice runs on the timer";

    // Housekeeping first shows the message at 10000, so it would be due to go at 15000. The check
    // at 14900 is 4.9 s in.
    nowMs = 10000;
    editor->runHousekeeping();
    EXPECT_TRUE (footer.getUpdateButton().isVisible());
    EXPECT_EQ (footer.getUpdateButton().getTitle(), "Update to 1.3.0");
    EXPECT_EQ (footer.getMessage(), "Version 1.3.0 is available!");

    nowMs = 14900;
    editor->runHousekeeping();
    EXPECT_TRUE (footer.isMessageShown());

    editor->newVersionAvailable ("1.2.8", "1.3.1"); // a second notice restarts the five seconds
    editor->runHousekeeping();
    // 5.1 s after the first notice but 0.2 s after the second, so the message stays only because
    // the wait was restarted at 14900.
    nowMs = 15100;
    editor->runHousekeeping();
    EXPECT_TRUE (footer.isMessageShown());
    // 4.9 s after the second notice. The next step, at 20000, is 5.1 s after it and finds the
    // message gone.
    nowMs = 19800;
    editor->runHousekeeping();
    EXPECT_TRUE (footer.isMessageShown());
    nowMs = 20000;
    editor->runHousekeeping();
    EXPECT_FALSE (footer.isMessageShown());
    EXPECT_TRUE (footer.getUpdateButton().isVisible()) << "the button stays";

    footer.getUpdateButton().getButton().triggerClick();
    MessagePump::runUntilIdle();
    ASSERT_EQ (opened.size(), 1u);
    // Just the end is compared, which is enough to tell the update page from the one the logo
    // opens.
    EXPECT_TRUE (opened[0].endsWith ("install/?products=znktvarne")) << opened[0];
}

TEST_F (EditorShell, AVersionThatIsNotDigitsAndDotsIsNotShown)
{
    auto editor = makeEditor();

    // The last entry does consist of digits and dots, but its first number is too large for a
    // 64-bit integer, and it is refused as well.
    for (const auto* latest : { "", "1.3.0<b>", "1.3.0 please visit", "99999999999999999999999999999999999.1" })
    {
        editor->newVersionAvailable ("1.2.8", latest);
        editor->runHousekeeping();
        EXPECT_FALSE (editor->getFooter().getUpdateButton().isVisible()) << latest;
        EXPECT_FALSE (editor->getFooter().isMessageShown()) << latest;
    }
}

TEST_F (EditorShell, ANoticeKeptByTheProcessorReachesAnEditorOpenedLater)
{
    auto editor = makeEditor();
    // With no editor open, the notice sent next has nobody to show it, and the second editor can
    // learn of it only through the processor.
    editor.reset();

    // The processor keeps the last notice for the next editor.
    static_cast<PluginWebServices::Listener&> (processor).newVersionAvailable ("1.2.8", "1.4.0");
    editor = makeEditor();
    editor->runHousekeeping();
    EXPECT_EQ (editor->getFooter().getUpdateButton().getTitle(), "Update to 1.4.0");
}

// The host restores a state the preset manager refuses: the footer says why for five
// seconds, when an editor opens on it and when it happens while one is open.
TEST_F (EditorShell, TheFooterShowsARefusedStatesReasonForFiveSeconds)
{
    const auto restore = [&] (const std::string& text) { processor.setStateInformation (text.data(), (int) text.size()); };
    const auto reason = [&] { return juce::String::fromUTF8 (processor.getDSPCore().getPresetManager()->getStateRefusal().c_str()); };

    // Well-formed JSON, but an array where a state is an object. The second refusal further down
    // is an object whose preset is a number.
    restore ("[1, 2]");
    ASSERT_TRUE (reason().isNotEmpty());

    // Set before the editor is made, because the five seconds count from its opening: 5900 is 4.9
    // s later and 6100 is 5.1 s.
    nowMs = 1000;
    auto editor = makeEditor();
    auto& footer = editor->getFooter();
    EXPECT_TRUE (footer.isMessageShown()) << "the reason shows when the editor opens";
    EXPECT_EQ (footer.getMessage(), reason());
    nowMs = 5900;
    editor->runHousekeeping();
    EXPECT_TRUE (footer.isMessageShown());
    nowMs = 6100;
    editor->runHousekeeping();
    EXPECT_FALSE (footer.isMessageShown());

    restore ("{ \"Preset\": 3 }");
    const auto second = reason();
    ASSERT_TRUE (second.isNotEmpty());
    // The second refusal is noticed by this housekeeping call, so its time runs from 10000,
    // whenever the restore itself took place.
    nowMs = 10000;
    editor->runHousekeeping();
    EXPECT_TRUE (footer.isMessageShown()) << "the reason shows when a restore is refused while open";
    EXPECT_EQ (footer.getMessage(), second);
    nowMs = 14900;
    editor->runHousekeeping();
    EXPECT_TRUE (footer.isMessageShown());
    nowMs = 15100;
    editor->runHousekeeping();
    EXPECT_FALSE (footer.isMessageShown());

    // A restore that succeeds says nothing, and an editor opened after it shows nothing.
    std::string good;
    {
        // The processor's own saved state serves as the accepted one. It is copied with its size,
        // so the text does not depend on a terminating zero.
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        good.assign ((const char*) state.getData(), state.getSize());
    }
    processor.setStateInformation (good.data(), (int) good.size());
    // A successful restore clears the earlier reason, which is why the editor opened below has
    // nothing to show.
    EXPECT_TRUE (reason().isEmpty());
    editor->runHousekeeping();
    EXPECT_FALSE (footer.isMessageShown());
    editor.reset();
    editor = makeEditor();
    EXPECT_FALSE (editor->getFooter().isMessageShown());
}

TEST_F (EditorShell, TheLogoOpensTheSiteThroughTheOpener)
{
    auto editor = makeEditor();
    editor->getHeader().getLogo().triggerClick();
    MessagePump::runUntilIdle();
    ASSERT_EQ (opened.size(), 1u);
    // The trailing slash and the missing install part tell this address from the one the update
    // button opens.
    EXPECT_TRUE (opened[0].endsWith ("/")) << opened[0];
    EXPECT_FALSE (opened[0].contains ("install"));
}

TEST_F (EditorShell, AfterTheEditorGoesNothingVisualisesOrReachesIt)
{
    auto editor = makeEditor();
    // The processor holds a plain pointer to the open editor's listener, so closing the editor has
    // to clear it, or later notices would go to a destroyed object.
    EXPECT_EQ (processor.getEditorListener(), &editor->getProcessorListener());
    editor.reset();
    EXPECT_EQ (processor.getEditorListener(), nullptr);
    // Visualising has to end with the editor too, as no display is left to take the values.
    EXPECT_FALSE (processor.getDSPCore().isVisualising());
}
} // namespace
