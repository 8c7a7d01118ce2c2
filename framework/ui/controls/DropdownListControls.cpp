/*
 * Drop-down lists drawn by the skin around a JUCE combo box, with optional arrow buttons that step
 * through the items. A choice in the box travels through DropdownListAttachment to the parameter,
 * and a parameter change travels back the same way, with a flag that stops the echo. The
 * look-and-feel turns each menu item into a record for the skin. The parameter version builds
 * nested menus from paths its delegate supplies: it writes a number before each sub-menu's title,
 * and the look-and-feel later strips that number and uses it to find the sub-menu's colour.
 */
#include "framework/ui/controls/DropdownListControls.h"

#include "framework/parameters/Parameter.h"
#include "framework/ui/JuceColour.h"
#include "framework/ui/Skin.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace Zenket::UI
{

DropdownListLookAndFeel::DropdownListLookAndFeel()
{
    // Only the skin paints the popup.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0x00000000));
}

void DropdownListLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    if (getSkin() == nullptr || getSkin()->getSizeReference() == nullptr)
        return;

    const auto d = getSkin()->getSizeReference()->getHalfLineThickness();
    ControlPaintState state;
    state.bounds = { d, d, std::max (0.0f, static_cast<float> (width) - 2.0f * d),
                     std::max (0.0f, static_cast<float> (height) - 2.0f * d) };
    state.colour = juce::Colour (0xFF2E2E2E);
    state.enabledAmount = menuEnabled;
    getSkin()->drawPopupBackground (g, state);
}

PopupMenuItemPaintState DropdownListLookAndFeel::makeItemRecord (const juce::Rectangle<int>& area, bool isHighlighted,
                                                                const juce::PopupMenu::Item& item) const
{
    const auto* sizes = getSkin() != nullptr ? getSkin()->getSizeReference() : nullptr;
    const auto line = sizes != nullptr ? sizes->getLineThickness() : 1.0f;
    const auto d = sizes != nullptr ? sizes->getHalfLineThickness() : 1.0f;
    const auto r = area.toFloat();

    PopupMenuItemPaintState state;
    state.bounds = { r.getX() + line, r.getY() + d, std::max (0.0f, r.getWidth() - 2.0f * line),
                     std::max (0.0f, r.getHeight() - 2.0f * d) };
    state.colour = menuColour;
    state.enabledAmount = item.isEnabled ? 1.0f : 0.0f;

    // Sub-menu entries carry their colour's number before a "|".
    const auto bar = item.text.lastIndexOfChar ('|');
    // A sub-menu "3|Filter" is shown as "Filter", and the 3 is looked up below. An item without a
    // bar keeps its whole text.
    state.text = bar < 0 ? item.text : item.text.substring (bar + 1);

    if (item.subMenu == nullptr)
    {
        // A JUCE item with no colour set carries ARGB 0 and takes the menu's colour; a transparent
        // colour with other channel values is kept.
        state.itemColour = item.colour.isTransparent() && item.colour.getARGB() == 0 ? menuColour : item.colour;
    }
    else if (! itemColours.empty())
    {
        // render() numbers sub-menus across the whole tree, so the number finds the colour at any
        // depth; an unknown number yields transparent.
        const auto found = itemColours.find (item.text.upToFirstOccurrenceOf ("|", false, false).getIntValue());
        state.itemColour = found != itemColours.end() ? found->second : juce::Colour (0x00000000);
    }

    state.highlighted = isHighlighted;
    state.ticked = item.isTicked;
    state.hasSubMenu = item.subMenu != nullptr;
    return state;
}

void DropdownListLookAndFeel::drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                            bool isHighlighted, const juce::PopupMenu::Item& item,
                                                            const juce::PopupMenu::Options&)
{
    if (getSkin() != nullptr)
        getSkin()->drawPopupMenuItem (g, makeItemRecord (area, isHighlighted, item));
}

juce::Font DropdownListLookAndFeel::getPopupMenuFont()
{
    return getSkin() != nullptr ? getSkin()->getLightFont() : juce::LookAndFeel_V4::getPopupMenuFont();
}

//==============================================================================
DropdownListAttachment::DropdownListAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& box,
                                                DSP::HistoryUser& owner)
    : comboBox (box), history (owner), attachment (parameter, [this] (float value) { parameterChanged (value); }, nullptr)
{
    attachment.sendInitialUpdate();
    comboBox.addListener (this);
}

DropdownListAttachment::~DropdownListAttachment()
{
    comboBox.removeListener (this);
}

void DropdownListAttachment::parameterChanged (float value)
{
    // Values count from 0 and item ids from 1, since id 0 means no selection in a JUCE combo box:
    // value 2 is item 3.
    const auto item = juce::roundToInt (value) + 1;

    if (item == comboBox.getSelectedId())
        return;

    // The notification has to be synchronous so that it reaches comboBoxChanged while the flag is
    // set. A later one would arrive with the flag cleared and write the parameter's own change
    // back as a user edit with a new transaction.
    const juce::ScopedValueSetter<bool> ignore (ignoreCallbacks, true);
    comboBox.setSelectedId (item, juce::sendNotificationSync);
}

void DropdownListAttachment::comboBoxChanged (juce::ComboBox*)
{
    if (ignoreCallbacks)
        return;

    history.beginNewTransaction();
    attachment.setValueAsCompleteGesture (static_cast<float> (comboBox.getSelectedId() - 1));
}

//==============================================================================
namespace
{

// Presents the box to screen readers as a combo box with a read-only text value. Press and
// show-menu both open the popup, so a choice is made there and takes the same path as one made
// with the mouse.
class UIComboBoxAccessibilityHandler final : public juce::AccessibilityHandler
{
public:
    explicit UIComboBoxAccessibilityHandler (juce::ComboBox& box)
        : juce::AccessibilityHandler (box, juce::AccessibilityRole::comboBox,
                                      juce::AccessibilityActions()
                                          .addAction (juce::AccessibilityActionType::press, [&box] { box.showPopup(); })
                                          .addAction (juce::AccessibilityActionType::showMenu, [&box] { box.showPopup(); }),
                                      { std::make_unique<Text> (box) }),
          comboBox (box)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
        return comboBox.isPopupActive() ? state.withExpanded() : state.withCollapsed();
    }

    juce::String getTitle() const override
    {
        const auto title = comboBox.getTitle();
        return title.isNotEmpty() ? title : comboBox.getText();
    }

    juce::String getHelp() const override { return comboBox.getTooltip(); }

private:
    class Text final : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit Text (juce::ComboBox& box) : comboBox (box) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return comboBox.getText(); }
        void setValueAsString (const juce::String&) override {}

    private:
        juce::ComboBox& comboBox;
    };

    juce::ComboBox& comboBox;
};

} // namespace

std::unique_ptr<juce::AccessibilityHandler> UIComboBox::createAccessibilityHandler()
{
    return std::make_unique<UIComboBoxAccessibilityHandler> (*this);
}

//==============================================================================
DropdownListControl::DropdownListControl (bool clearAfterChoice, bool noArrows) : withoutArrows (noArrows)
{
    comboBox = std::make_unique<UIComboBox> (juce::String());
    previousButton = std::make_unique<ArrowButtonControl> (0.5f);
    nextButton = std::make_unique<ArrowButtonControl> (0.0f);

    animator = std::make_unique<MouseInteractionAnimator> (this, &paintState);
    animator->setCacheInvalidation ([this] { invalidate (false); });

    if (withoutArrows)
        setOpaque (false);

    setControlEditorMode (noControlEditor);
    addSkinUser (&lookAndFeel);

    if (&comboBox->getLookAndFeel() != &lookAndFeel)
        comboBox->setLookAndFeel (&lookAndFeel);

    addAndMakeVisible (*comboBox);

    // The listener gets the zero-based index, so id 3 is reported as 2. It has to run before the
    // clearing step, which resets the id to 0 without a further notification.
    comboBox->onChange = [this, clearAfterChoice]
    {
        if (listener != nullptr)
            listener->selectionChanged (comboBox->getSelectedId() - 1);

        // Such a box never keeps a selection, so choosing the same item again is reported.
        if (clearAfterChoice)
            comboBox->setSelectedId (0, juce::dontSendNotification);

        invalidate (false);
        repaint();
    };

    // Both arrows exist even in a box without them, just not shown or wired, so
    // enabledAmountChanged needs no null check.
    if (! withoutArrows)
    {
        for (auto* arrow : { previousButton.get(), nextButton.get() })
        {
            addAndMakeVisible (*arrow);
            addSkinUser (arrow);
            addChildRenderer (arrow);
        }

        previousButton->getButton().onClick = [this] { selectPrevious(); };
        nextButton->getButton().onClick = [this] { selectNext(); };
        previousButton->setTitleAndDescription ("Previous", {});
        nextButton->setTitleAndDescription ("Next", {});
    }

    paintState.comboBox = comboBox.get();
}

DropdownListControl::~DropdownListControl()
{
    // Clearing is silent because the attachment may still be listening: an empty selection is id
    // 0, which comboBoxChanged would turn into value -1.
    comboBox->clear (juce::dontSendNotification);
    comboBox->setLookAndFeel (nullptr);
    animator.reset();
    // The attachment's destructor removes itself from the box, so it must go while the box still
    // exists.
    attachment.reset();
}

void DropdownListControl::setItems (const std::vector<DropdownListItem>& items)
{
    comboBox->clear();

    auto& menu = *comboBox->getRootMenu();
    // Ids follow the vector's order from 1; setDisabledItems and the index given to the listener
    // rely on this.
    int number = 1;

    for (const auto& item : items)
        menu.addColouredItem (number++, item.text, item.colour, true, false);
}

void DropdownListControl::setDisabledItems (const std::vector<int>& values)
{
    const auto count = comboBox->getNumItems();

    // Everything is enabled first, so each call replaces the earlier set. With four items, {0, 3}
    // disables ids 1 and 4, while -1 or 4 is ignored.
    for (int id = 1; id <= count; ++id)
        comboBox->setItemEnabled (id, true);

    for (const auto v : values)
        if (v >= 0 && v < count)
            comboBox->setItemEnabled (v + 1, false);
}

void DropdownListControl::selectPrevious()
{
    auto index = comboBox->getSelectedItemIndex() - 1;

    // Wraps from the first item to the last; a box with no selection, where the index is -1 - 1 =
    // -2, goes to the last as well. In an empty box the index becomes -1, for which getItemId
    // yields 0, no selection.
    if (index < 0)
        index = comboBox->getNumItems() - 1;

    selectAtIndex (index);
}

void DropdownListControl::selectNext()
{
    auto index = comboBox->getSelectedItemIndex() + 1;

    if (index >= comboBox->getNumItems())
        index = 0;

    selectAtIndex (index);
}

void DropdownListControl::selectAtIndex (int index)
{
    // getItemForIndex is private in JUCE 7; getItemId counts the same way, depth first.
    comboBox->setSelectedId (comboBox->getItemId (index), juce::sendNotificationAsync);
}

void DropdownListControl::resized()
{
    const auto w = getWidth();
    const auto h = static_cast<float> (getHeight());
    auto* currentSkin = getSkin();
    const auto* sizes = currentSkin != nullptr ? currentSkin->getSizeReference() : nullptr;

    // Until a skin sets the text size the box fills the control.
    const auto c = sizes != nullptr ? std::min (2.0f * sizes->getTextSize(), h) : h;
    // The box is at most two text sizes high and centred: with text size 14 and height 40 it is 28
    // high at y = 6.
    comboBox->setBounds (0, static_cast<int> ((h - c) * 0.5f), w, static_cast<int> (c));

    if (withoutArrows)
        return;

    // Arrows are squares of 0.8 x font height, set in from each end of the box by a quarter of
    // their size. At font height 20 in a box 200 wide they measure 16: the left one starts at 4,
    // and the right one at 180 and ends at 196. Without a skin their size is 0.
    const auto a = currentSkin != nullptr ? static_cast<int> (0.8f * currentSkin->getLightFont().getHeight()) : 0;
    const auto box = comboBox->getBounds();
    const auto cy = box.getY() + box.getHeight() / 2;
    const auto fa = static_cast<float> (a);
    previousButton->setBounds (static_cast<int> (static_cast<float> (box.getX()) + 0.25f * fa),
                               static_cast<int> (static_cast<float> (cy) - 0.5f * fa), a, a);
    nextButton->setBounds (static_cast<int> (static_cast<float> (box.getX() + box.getWidth()) - 1.25f * fa),
                           static_cast<int> (static_cast<float> (cy) - 0.5f * fa), a, a);
}

void DropdownListControl::setTitleAndDescription (const juce::String& title, const juce::String& description)
{
    UIControl::setTitleAndDescription (title, description);
    comboBox->setTitle (title);
    comboBox->setDescription (description);
}

void DropdownListControl::attachParameters (const Container&, const DSP::ParametersData& data)
{
    const auto* main = data.getMainParameter();

    if (main == nullptr || main->hostParameter == nullptr)
        return;

    // Items come before the attachment, whose constructor selects the current one at once and
    // needs its text in the box.
    addParameterItems (*comboBox, *main->hostParameter);

    // The old attachment stops listening before the new one selects the current item.
    attachment.reset();
    attachment = std::make_unique<DropdownListAttachment> (*main->hostParameter, *comboBox, *this);
}

void DropdownListControl::addParameterItems (juce::ComboBox& box, juce::RangedAudioParameter& parameter)
{
    int number = 1;

    // Adds the strings in value order, so the id is value + 1, as DropdownListAttachment expects.
    for (const auto& text : parameter.getAllValueStrings())
        box.addItem (text, number++);
}

void DropdownListControl::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    // Without arrows the owner draws what the user sees.
    if (withoutArrows || getSkin() == nullptr)
        return;

    paintState.bounds = insetBy (area, getScaledMargin());
    paintState.colour = getColour();
    paintState.enabledAmount = getEnabledAmount();
    getSkin()->drawDropdownList (g, paintState);
}

void DropdownListControl::controlColourChanged (const juce::Colour& newColour)
{
    lookAndFeel.setMenuColour (newColour);
}

void DropdownListControl::enabledAmountChanged (float amount)
{
    // The popup is told only whether the amount is zero, while the arrows receive the amount
    // itself.
    lookAndFeel.setMenuEnabled (amount != 0.0f);
    previousButton->setEnabledAmount (amount);
    nextButton->setEnabledAmount (amount);
}

//==============================================================================
namespace
{

/** A node of the menu being built: its menu, its sub-menus by title, and what it lists. */
struct MenuNode
{
    struct Leaf
    {
        int itemNumber;
        std::string title;
        Color colour;
    };

    MenuNode& child (const std::string& title)
    {
        auto& slot = children[title];
        if (slot == nullptr)
            slot = std::make_unique<MenuNode>();
        return *slot;
    }

    juce::PopupMenu menu;
    std::map<std::string, std::unique_ptr<MenuNode>> children;
    // children is sorted by title; this list keeps the order in which sub-menus were first met,
    // which is the order shown.
    std::vector<ParameterPathElement> subMenus;
    std::vector<Leaf> leaves;
};

struct Entry
{
    // The name's place in the list, counted from 1. A name with several paths has several entries
    // with the same number, which all choose the same value.
    int itemNumber;
    ParameterPath path;
};

/** Identifiers such as "FeedbackGate" are spread into words; a title that holds a space
    already ("- None -") is shown as it stands, which the spreading would double. */
juce::String menuText (const std::string& title)
{
    const auto text = title.find (' ') == std::string::npos ? DSP::makeDisplayName (title) : title;
    return juce::String::fromUTF8 (text.c_str());
}

// A node's items come before its sub-menus. If the root holds A and then C, and A holds B, the
// numbers are B 0, A 1 and C 2.
void render (MenuNode& node, int& counter, std::map<std::int32_t, juce::Colour>& itemColours)
{
    for (const auto& leaf : node.leaves)
        node.menu.addColouredItem (leaf.itemNumber, menuText (leaf.title), toJuceColour (leaf.colour), true, false);

    for (const auto& sub : node.subMenus)
    {
        auto& child = node.child (sub.title);
        // Nested sub-menus take the smaller numbers.
        render (child, counter, itemColours);
        // addSubMenu takes its menu by value, so the child must be complete by now; later
        // additions to it would not show.
        node.menu.addSubMenu (juce::String (counter) + "|" + menuText (sub.title), child.menu, true);
        itemColours[counter] = toJuceColour (sub.colour);
        ++counter;
    }
}

} // namespace

ParameterDropdownListControl::ParameterDropdownListControl (Delegate* delegateToUse)
    : DropdownListControl (false, false), delegate (delegateToUse)
{
}

// The whole list of names is the key, so parameters with identical value lists share one menu.
const ParameterDropdownListControl::BuiltMenu* ParameterDropdownListControl::MenuCache::find (const juce::StringArray& names) const
{
    for (const auto& built : menus)
        if (built->names == names)
            return built.get();

    return nullptr;
}

const ParameterDropdownListControl::BuiltMenu& ParameterDropdownListControl::MenuCache::keep (BuiltMenu menu)
{
    // Each menu has its own allocation, so references handed out stay valid when the vector grows.
    menus.push_back (std::make_unique<BuiltMenu> (std::move (menu)));
    return *menus.back();
}

void ParameterDropdownListControl::addParameterItems (juce::ComboBox& box, juce::RangedAudioParameter& parameter)
{
    const auto names = parameter.getAllValueStrings();
    auto* cache = delegate != nullptr ? delegate->getMenuCache() : nullptr;

    // A kept menu serves only a box that starts empty, as every box of the design does.
    std::optional<BuiltMenu> own;
    const BuiltMenu* built = nullptr;

    // Without a cache, or with items already in the box, the menu is built on top of what the box
    // holds and lives in own for the rest of the call.
    if (cache == nullptr || box.getRootMenu()->getNumItems() != 0)
    {
        own = buildMenu (names, *box.getRootMenu());
        built = &*own;
    }
    else if (built = cache->find (names); built == nullptr)
    {
        built = &cache->keep (buildMenu (names, {}));
    }

    *box.getRootMenu() = built->menu;

    // Copied on a cache hit too, because the look-and-feel needs the colours for the numbers in
    // the menu's titles; an equal number replaces the earlier colour.
    for (const auto& [item, itemColour] : built->itemColours)
        lookAndFeel.itemColours[item] = itemColour;
}

// Collects an entry for each name and path, then fills the tree one level at a time. For "- None
// -" without a path and "Cutoff" in a sub-menu "Filter", depth is 2: level 0 puts item 1 and the
// sub-menu in the root, and level 1 puts item 2 into "Filter", which render() numbers 0.
ParameterDropdownListControl::BuiltMenu ParameterDropdownListControl::buildMenu (const juce::StringArray& names,
                                                                                  const juce::PopupMenu& start) const
{
    std::vector<Entry> entries;
    std::size_t depth = 0;
    int number = 1;

    for (const auto& name : names)
    {
        const auto text = name.toStdString();
        const auto paths = delegate != nullptr ? delegate->getParameterPaths (text) : std::set<ParameterPath>();

        if (paths.empty())
            entries.push_back ({ number, { { text, Colors::grey } } });

        for (auto path : paths)
        {
            if (path.empty())
                continue;

            // The last element stands for the parameter itself and gives its colour; its title is
            // replaced by the name from the list.
            path.back().title = text;
            depth = std::max (depth, path.size());
            entries.push_back ({ number, std::move (path) });
        }

        // Counted once per name, whatever its number of paths, to keep the ids in step with the
        // parameter's values.
        ++number;
    }

    // Names placed nowhere ("- None -" always) still get their top-level leaf, also when
    // no name has a path at all.
    if (! entries.empty())
        depth = std::max<std::size_t> (depth, 1);

    MenuNode root;
    root.menu = start;

    for (std::size_t level = 0; level < depth; ++level)
    {
        for (const auto& entry : entries)
        {
            const auto length = entry.path.size();
            auto* menuNode = &root;

            for (std::size_t k = 0; k < std::min (level, length); ++k)
                menuNode = &menuNode->child (entry.path[k].title);

            if (length == level + 1)
            {
                menuNode->leaves.push_back ({ entry.itemNumber, entry.path[level].title, entry.path[level].colour });
            }
            else if (length > level + 1)
            {
                const auto& element = entry.path[level];
                // Paths that share a title at this place meet in one sub-menu, and the first one
                // met sets its colour.
                const auto listed = std::any_of (menuNode->subMenus.begin(), menuNode->subMenus.end(),
                                                 [&] (const ParameterPathElement& e) { return e.title == element.title; });

                if (! listed)
                {
                    menuNode->subMenus.push_back (element);
                    menuNode->child (element.title);
                }
            }
        }
    }

    BuiltMenu built { names, {}, {} };
    int counter = 0;
    render (root, counter, built.itemColours);
    built.menu = std::move (root.menu);
    return built;
}

} // namespace Zenket::UI
