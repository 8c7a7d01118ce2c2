#pragma once

#include "framework/presets/Preset.h"
#include "framework/ui/SkinUser.h"
#include "framework/ui/controls/ButtonControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace Zenket::UI
{

/** The square button at the left end of a browser row: a favourite star on a preset row,
    the bank's picture on a bank row (where it takes no clicks). */
class BrowserItemButton : public ToggleButtonControl
{
public:
    BrowserItemButton();

    DSP::PresetObject* object = nullptr;

    /** The in-house picture of the "User" bank: a head and shoulders in a box of side s
        at the origin. */
    static juce::Path makeUserPicture (float s);

protected:
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;
    void paintOverlay (juce::Graphics&) override {}
};

//==============================================================================
/** The component of one row: the row's button and its object's name. The row's object
    belongs to the preset manager; the item only points to it. */
class BrowserListBoxItem : public juce::Component,
                           public SkinUser
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The star of a preset row was pressed: the preset should become a favourite or
            stop being one. */
        virtual void favoriteToggled (DSP::Preset& preset, bool shouldBeFavorite) = 0;
    };

    /** owner: the model that made the item and hands it its skin (may be null). */
    BrowserListBoxItem (Listener* listener, SkinUser* owner);
    ~BrowserListBoxItem() override;

    void setObject (DSP::PresetObject* newObject);
    DSP::PresetObject* getObject() const noexcept { return object; }
    BrowserItemButton& getButton() noexcept { return *button; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    Listener* listener;
    SkinUser* owner;
    DSP::PresetObject* object = nullptr;
    std::unique_ptr<BrowserItemButton> button;
};

//==============================================================================
/** A list drawn as a rounded dark panel; the rows and the scroll bar are clipped to its
    rounded corners by painting the corners over them. */
class BrowserListBox : public juce::ListBox,
                       public SkinUser
{
public:
    BrowserListBox();

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
};

//==============================================================================
/** The rows of a browser list: pointers to the preset manager's banks or presets. */
class BrowserListBoxModel : public juce::ListBoxModel,
                            public SkinUser,
                            public BrowserListBoxItem::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A row became selected. */
        virtual void presetClicked (BrowserListBoxModel* model, DSP::PresetObject* object, int row) = 0;
        /** A row was double-clicked. */
        virtual void presetChosen (BrowserListBoxModel* model, DSP::PresetObject* object, int row) = 0;
        /** A star asks to change a preset's favourite mark; the owner changes it through the
            preset manager, which keeps the marks other instances saved meanwhile. */
        virtual void favoritesChanged (DSP::Preset& preset, bool shouldBeFavorite) = 0;
    };

    explicit BrowserListBoxModel (Listener* listener);

    int getNumRows() override { return static_cast<int> (items.size()); }
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    /** A notification without a selected row (-1) is ignored. */
    void selectedRowsChanged (int lastRowSelected) override;
    void favoriteToggled (DSP::Preset& preset, bool shouldBeFavorite) override;

    void setItems (std::vector<DSP::PresetObject*> newItems) { items = std::move (newItems); }
    const std::vector<DSP::PresetObject*>& getItems() const noexcept { return items; }

    /** The first row showing the object, or -1. */
    int indexOf (const DSP::PresetObject* object) const;

    /** The row's item, or null beyond the rows. */
    DSP::PresetObject* getItem (int row) const;

private:
    Listener* listener;
    std::vector<DSP::PresetObject*> items;
};

} // namespace Zenket::UI
