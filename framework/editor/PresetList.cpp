/*
 * Draws the rows of the preset browser's lists and reports clicks on them to a listener. The model
 * holds plain pointers to banks or presets and gives each row a component with a picture button
 * and a name. A press on a star travels from the button through the row and the model to the
 * model's listener, while selections and double clicks reach the model straight from the ListBox.
 * Skins go the other way, from model to row to button.
 */
#include "framework/editor/PresetList.h"

#include "framework/ui/Skin.h"

#include <algorithm>
#include <cmath>

namespace Zenket::UI
{

namespace
{
    const juce::Colour white { 0xFFF8F8F8 };
    const juce::Colour panelGrey { 0xFF5C5C5C };
    const juce::Colour listBackground { 0xFF2E2E2E };
    const juce::Colour selectionBlue { 0xFF007AA5 };

    const SizeReference* sizesOf (const SkinUser& user)
    {
        const auto* theSkin = user.getSkin();
        return theSkin != nullptr ? theSkin->getSizeReference() : nullptr;
    }

    float cornerOf (const SkinUser& user)
    {
        const auto* sizes = sizesOf (user);
        return sizes != nullptr ? sizes->getCornerSize() : 0.0f;
    }
} // namespace

//==============================================================================
BrowserItemButton::BrowserItemButton()
{
    setOpaque (false);
}

// The shoulder curve starts and ends at 0.86 s, and its control points at 0.56 s lift its middle
// to about 0.635 s. That leaves a gap under the head, whose lower edge is at 0.46 s.
juce::Path BrowserItemButton::makeUserPicture (float s)
{
    juce::Path picture;
    picture.addEllipse (0.34f * s, 0.14f * s, 0.32f * s, 0.32f * s);

    juce::Path shoulders;
    shoulders.startNewSubPath (0.16f * s, 0.86f * s);
    shoulders.cubicTo (0.16f * s, 0.56f * s, 0.84f * s, 0.56f * s, 0.84f * s, 0.86f * s);
    shoulders.closeSubPath();
    picture.addPath (shoulders);
    return picture;
}

void BrowserItemButton::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto* sizes = getSkin() != nullptr ? getSkin()->getSizeReference() : nullptr;

    if (sizes == nullptr || object == nullptr)
        return;

    // The area is the cache's, in physical pixels: sizes scale with it.
    const auto pixels = getHeight() > 0 ? area.getHeight() / (float) getHeight() : 1.0f;
    const auto halfLine = sizes->getHalfLineThickness() * pixels;
    // A button 20 high painted into an area 40 high gives pixels = 2, so a text size of 12 becomes
    // 24; a hover amount of 1 then adds one half line.
    const auto s = sizes->getTextSize() * pixels + halfLine * paintState.hoverAmount;
    const auto centre = area.getCentre();

    g.setColour (white);

    if (const auto* preset = dynamic_cast<const DSP::Preset*> (object))
    {
        juce::Path star;
        star.addStar (centre, 5, 0.15f * s, 0.32f * s, 0.0f);

        if (preset->isFavorite())
            g.fillPath (star);

        g.strokePath (star, juce::PathStrokeType (halfLine, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        return;
    }

    if (dynamic_cast<const DSP::PresetBank*> (object) == nullptr)
        return;

    const auto& name = object->name;

    if (name == DSP::PresetBankNames::all)
        return;

    if (name == DSP::PresetBankNames::user)
    {
        g.fillPath (makeUserPicture (s), juce::AffineTransform::translation (centre.x - 0.5f * s, centre.y - 0.5f * s));
        return;
    }

    if (name == DSP::PresetBankNames::favorites)
    {
        juce::Path star;
        star.addStar (centre, 5, 0.25f * s, 0.5f * s, 0.0f);
        g.fillPath (star);
        return;
    }

    // A bank with any other name gets a folder: its left part, up to 0.5 s, rises to 0.25 s as the
    // tab, and the rest stops at 0.35 s.
    juce::Path folder;
    folder.startNewSubPath (0.18f * s, 0.25f * s);
    folder.lineTo (0.18f * s, 0.75f * s);
    folder.lineTo (0.82f * s, 0.75f * s);
    folder.lineTo (0.82f * s, 0.35f * s);
    folder.lineTo (0.5f * s, 0.35f * s);
    folder.lineTo (0.5f * s, 0.25f * s);
    folder.closeSubPath();
    g.fillPath (folder, juce::AffineTransform::translation (area.getX() + 0.5f * (area.getWidth() - s),
                                                            area.getY() + 0.5f * (area.getHeight() - s)));
}

//==============================================================================
BrowserListBoxItem::BrowserListBoxItem (Listener* listenerToUse, SkinUser* ownerToUse)
    : listener (listenerToUse),
      owner (ownerToUse),
      button (std::make_unique<BrowserItemButton>())
{
    // A click beside the button reaches the list's row and selects it.
    setInterceptsMouseClicks (false, true);
    addAndMakeVisible (*button);
    addSkinUser (button.get());

    // The destructor undoes this through the same pointer, so the owner must outlive the item.
    if (owner != nullptr)
        owner->addSkinUser (this);
}

BrowserListBoxItem::~BrowserListBoxItem()
{
    if (owner != nullptr)
        owner->removeSkinUser (this);
}

// An item is reused for other objects, so both branches below set the callback, the enabled state
// and the click handling. Otherwise a row that turned from a preset into a bank would keep a
// callback holding the old preset.
void BrowserListBoxItem::setObject (DSP::PresetObject* newObject)
{
    object = newObject;
    button->object = newObject;

    if (newObject != nullptr)
        setTitle (juce::String::fromUTF8 (newObject->name.c_str()));

    if (auto* preset = dynamic_cast<DSP::Preset*> (newObject))
    {
        button->setTitleAndDescription ("Favorite preset button", {});
        button->getButton().onClick = [this, preset]
        {
            // The button has already flipped; the row's selection is left alone, so marking
            // a favourite loads nothing. The mark itself is the preset manager's to change.
            if (listener != nullptr)
                listener->favoriteToggled (*preset, button->getToggleState());
        };
        button->setEnabled (true);
        button->setInterceptsMouseClicks (true, true);
        // With a notification, merely showing the mark would count as a press of the star.
        button->getButton().setToggleState (preset->isFavorite(), juce::dontSendNotification);
    }
    else
    {
        button->getButton().onClick = nullptr;
        button->setEnabled (false);
        button->setInterceptsMouseClicks (false, false);
    }

    button->invalidate (false);
    button->repaint();
    // A reused row often keeps its size, and then JUCE does not call resized() by itself; an
    // earlier call with a null object placed nothing.
    resized();
    repaint();
}

void BrowserListBoxItem::resized()
{
    if (object == nullptr)
        return;

    const auto h = getHeight();
    button->setBounds (0, 0, h, h);
    button->invalidate (false);
}

void BrowserListBoxItem::paint (juce::Graphics& g)
{
    const auto* theSkin = getSkin();

    if (object == nullptr || theSkin == nullptr)
        return;

    const auto w = getWidth();
    const auto h = getHeight();
    g.setFont (theSkin->getRegularFont());
    g.setColour (white);
    // The name starts where the square button ends: a row 200 wide and 24 high leaves it 176. A
    // row narrower than it is high gives width 0, not a negative one.
    g.drawText (juce::String::fromUTF8 (object->name.c_str()), h, 0, std::max (0, w - h), h,
                juce::Justification::centredLeft, true);
}

//==============================================================================
BrowserListBox::BrowserListBox() : juce::ListBox ({}, nullptr)
{
}

void BrowserListBox::paint (juce::Graphics& g)
{
    g.setColour (listBackground);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), cornerOf (*this));
}

void BrowserListBox::paintOverChildren (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    juce::Path corners;
    corners.addRectangle (bounds);
    // With the even-odd rule the area covered by both shapes stays empty, so just the corner
    // pieces outside the rounded rectangle are filled.
    corners.setUsingNonZeroWinding (false);
    corners.addRoundedRectangle (bounds, cornerOf (*this));
    g.setColour (panelGrey);
    g.fillPath (corners);
}

//==============================================================================
BrowserListBoxModel::BrowserListBoxModel (Listener* listenerToUse) : listener (listenerToUse)
{
}

DSP::PresetObject* BrowserListBoxModel::getItem (int row) const
{
    return row >= 0 && static_cast<std::size_t> (row) < items.size() ? items[static_cast<std::size_t> (row)] : nullptr;
}

int BrowserListBoxModel::indexOf (const DSP::PresetObject* object) const
{
    const auto found = std::find (items.begin(), items.end(), object);
    return found != items.end() ? static_cast<int> (found - items.begin()) : -1;
}

void BrowserListBoxModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (getItem (row) == nullptr)
        return;

    // The row's component lies over this and paints no background, so the colour shows behind the
    // name.
    if (selected)
    {
        g.setColour (selectionBlue);
        g.fillRect (0, 0, width, height);
    }

    if (row == 0)
        return;

    const auto* sizes = sizesOf (*this);
    const auto margin = sizes != nullptr ? sizes->getMargin() : 1.0f;
    const auto halfLine = sizes != nullptr ? sizes->getHalfLineThickness() : 1.0f;
    g.setColour (panelGrey);
    g.drawLine (margin, 0.0f, (float) width - 2.0f * margin, 0.0f, halfLine);
}

// ListBox hands over the component it had for this row and owns the one returned, so one that
// cannot be reused is deleted here. A row past the end of the items gets an item with a null
// object, which draws nothing.
juce::Component* BrowserListBoxModel::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    auto* item = dynamic_cast<BrowserListBoxItem*> (existing);

    if (item == nullptr)
    {
        delete existing;
        item = new BrowserListBoxItem (this, this);
    }

    item->setObject (getItem (row));
    return item;
}

void BrowserListBoxModel::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    if (listener != nullptr)
        listener->presetChosen (this, getItem (row), row);
}

// ListBox calls this for a selection made by code as well, so the listener cannot take it as proof
// of a click.
void BrowserListBoxModel::selectedRowsChanged (int lastRowSelected)
{
    if (listener != nullptr && lastRowSelected >= 0)
        listener->presetClicked (this, getItem (lastRowSelected), lastRowSelected);
}

void BrowserListBoxModel::favoriteToggled (DSP::Preset& preset, bool shouldBeFavorite)
{
    if (listener != nullptr)
        listener->favoritesChanged (preset, shouldBeFavorite);
}

} // namespace Zenket::UI
