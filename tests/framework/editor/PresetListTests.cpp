/*
 * Checks how the browser's list turns items into rows and row events into listener calls. The
 * fixture gives the model two presets and a bank; the model supplies and paints the rows, the list
 * lays them out, and a recording listener keeps what is reported. A star press, a selection and a
 * double click must arrive as separate kinds of event, and rows past the last item must stay
 * empty.
 */
#include "framework/editor/PresetList.h"

#include "tests/support/RecordingSkin.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Zenket::UI
{
namespace
{

struct RecordingListener : BrowserListBoxModel::Listener
{
    void presetClicked (BrowserListBoxModel*, DSP::PresetObject* object, int row) override { clicked.push_back ({ object, row }); }
    void presetChosen (BrowserListBoxModel*, DSP::PresetObject* object, int row) override { chosen.push_back ({ object, row }); }
    void favoritesChanged (DSP::Preset& preset, bool shouldBeFavorite) override { favorites.push_back ({ &preset, shouldBeFavorite }); }

    std::vector<std::pair<DSP::PresetObject*, int>> clicked, chosen;
    std::vector<std::pair<DSP::Preset*, bool>> favorites;
};

struct ListFixture : testing::Test
{
    ListFixture()
    {
        sizes.layout (360.0f);
        model.setSkin (&skin);
        list.setSkin (&skin);
        list.setRowHeight (18);
        list.setBounds (0, 0, 200, 100);
        list.setModel (&model);
        // Gives rows 0 to 2 in this order: a, b and the bank. updateContent has to follow, as a
        // JUCE list box must be told when its model's row count changes.
        model.setItems ({ &a, &b, &user });
        list.updateContent();
    }

    BrowserListBoxItem& item (int row)
    {
        return *dynamic_cast<BrowserListBoxItem*> (list.getComponentForRowNumber (row));
    }

    // Members are destroyed in reverse order, so the list goes before its model, and the model
    // before the listener, the skin and the items.
    DSP::Preset a { DSP::PresetType::user, "A", "A.tst", {}, {} };
    DSP::Preset b { DSP::PresetType::user, "B", "B.tst", {}, {} };
    DSP::PresetBank user { DSP::PresetBankNames::user, 1 };
    UI::SizeReference sizes;
    Testing::RecordingSkin skin { &sizes };
    RecordingListener listener;
    BrowserListBoxModel model { &listener };
    BrowserListBox list;
};

TEST_F (ListFixture, AStarPressAsksForTheMarkWithoutSelectingTheRow)
{
    auto& star = item (1).getButton();
    ASSERT_TRUE (star.isEnabled());
    EXPECT_FALSE (star.getToggleState());

    star.getButton().activate();

    ASSERT_EQ (listener.favorites.size(), 1u);
    EXPECT_EQ (listener.favorites[0].first, &b);
    EXPECT_TRUE (listener.favorites[0].second);
    EXPECT_TRUE (star.getToggleState());
    EXPECT_EQ (list.getNumSelectedRows(), 0);
    EXPECT_TRUE (listener.clicked.empty());
}

TEST_F (ListFixture, ABankRowsButtonTakesNoClicksAndDoesNotReact)
{
    auto& icon = item (2).getButton();
    EXPECT_FALSE (icon.isEnabled());
    // Both start as true, so the false values below must have been written by the call.
    bool self = true, children = true;
    icon.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);

    icon.getButton().activate();
    EXPECT_TRUE (listener.favorites.empty());
}

TEST_F (ListFixture, SelectionReportsRowsAndIgnoresNoRow)
{
    list.selectRow (1);
    // JUCE reports -1 when no row is selected; deselectAllRows below leads to the same report, and
    // neither may add a click.
    model.selectedRowsChanged (-1);
    list.deselectAllRows();

    ASSERT_EQ (listener.clicked.size(), 1u);
    EXPECT_EQ (listener.clicked[0].first, &b);
    EXPECT_EQ (listener.clicked[0].second, 1);

    model.listBoxItemDoubleClicked (0, juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f,
                                                         0.0f, 0.0f, 0.0f, 0.0f, &list, &list, juce::Time(), {}, juce::Time(), 2, false));
    ASSERT_EQ (listener.chosen.size(), 1u);
    EXPECT_EQ (listener.chosen[0].first, &a);
}

TEST_F (ListFixture, RowsBeyondTheItemsBindNothing)
{
    EXPECT_EQ (model.indexOf (&b), 1);
    EXPECT_EQ (model.indexOf (nullptr), -1);
    EXPECT_EQ (model.getItem (3), nullptr);

    // Row 7 lies past the three items. With no component to reuse the model creates one, which the
    // caller owns, hence the unique_ptr.
    std::unique_ptr<juce::Component> spare (model.refreshComponentForRow (7, false, nullptr));
    auto* row = dynamic_cast<BrowserListBoxItem*> (spare.get());
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->getObject(), nullptr);
    EXPECT_FALSE (row->getButton().isEnabled());
}

TEST_F (ListFixture, SeparatorsOnEveryRowButTheFirstAndSelectionFill)
{
    const auto rowPixels = [this] (int row, bool selected)
    {
        // Starts fully transparent, so an alpha of 0 means that nothing was painted there: pixel
        // row 0 tests the separator, pixel row 9 the fill.
        juce::Image image (juce::Image::ARGB, 200, 18, true);
        juce::Graphics g (image);
        model.paintListBoxItem (row, g, 200, 18, selected);
        return image;
    };

    EXPECT_EQ (rowPixels (0, false).getPixelAt (100, 0).getAlpha(), 0);
    // The line lies on the top edge: half of it falls on the first pixel row.
    EXPECT_GT (rowPixels (1, false).getPixelAt (100, 0).getAlpha(), 64);
    EXPECT_EQ (rowPixels (1, false).getPixelAt (100, 9).getAlpha(), 0);
    EXPECT_EQ (rowPixels (0, true).getPixelAt (100, 9), juce::Colour (0xFF007AA5));
    // Row 3 is the first past the three items, so even a selected state paints nothing.
    EXPECT_EQ (rowPixels (3, true).getPixelAt (100, 9).getAlpha(), 0);
}

} // namespace
} // namespace Zenket::UI
