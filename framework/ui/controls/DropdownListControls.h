#pragma once

#include "framework/design/Color.h"
#include "framework/ui/MouseInteractionAnimator.h"
#include "framework/ui/PaintState.h"
#include "framework/ui/controls/ButtonControls.h"
#include "framework/ui/controls/UIControl.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Zenket::UI
{

/** One entry of DropdownListControl::setItems. */
struct DropdownListItem
{
    juce::String text;
    juce::Colour colour;
};

/** One step of a design path: a titled container and its colour. Paths are ordered by
    their titles alone, so two paths with the same titles are one. */
struct ParameterPathElement
{
    std::string title;
    Color colour;

    friend bool operator< (const ParameterPathElement& a, const ParameterPathElement& b) noexcept
    {
        return a.title < b.title;
    }
};

using ParameterPath = std::vector<ParameterPathElement>;

//==============================================================================
/** Routes the popup's background, items and font to the skin; the closed box draws
    nothing (the control draws it). */
class DropdownListLookAndFeel : public juce::LookAndFeel_V4,
                                public SkinUser
{
public:
    DropdownListLookAndFeel();

    void setMenuColour (juce::Colour colour) noexcept { menuColour = colour; }
    void setMenuEnabled (bool enabled) noexcept { menuEnabled = enabled ? 1.0f : 0.0f; }

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted,
                                       const juce::PopupMenu::Item& item, const juce::PopupMenu::Options&) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int, int, bool, int, int, int, int, juce::ComboBox&) override {}
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override {}

    /** The record an item is drawn from (public for tests). */
    PopupMenuItemPaintState makeItemRecord (const juce::Rectangle<int>& area, bool isHighlighted,
                                            const juce::PopupMenu::Item& item) const;

    /** Sub-menu number to the colour of the container it stands for. */
    std::map<std::int32_t, juce::Colour> itemColours;

private:
    juce::Colour menuColour { 0x00000000 };
    float menuEnabled = 1.0f;
};

//==============================================================================
/** Links a combo box with a parameter whose value is the item number minus one. A
    choice is one undo step; the parameter's own changes select without writing back. */
class DropdownListAttachment : private juce::ComboBox::Listener
{
public:
    /** Choices begin their transaction in the owner's history, whatever it is then. */
    DropdownListAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& comboBox, DSP::HistoryUser& owner);
    ~DropdownListAttachment() override;

private:
    void comboBoxChanged (juce::ComboBox*) override;
    void parameterChanged (float value);

    juce::ComboBox& comboBox;
    DSP::HistoryUser& history;
    juce::ParameterAttachment attachment;
    bool ignoreCallbacks = false;
};

//==============================================================================
/** A combo box whose screen-reader title is the component's title, falling back to its
    text: JUCE's reports the current text, so a list that keeps no selection would read
    as empty. Press and show-menu open the popup, as in JUCE. */
class UIComboBox : public juce::ComboBox
{
public:
    using juce::ComboBox::ComboBox;

protected:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

//==============================================================================
/** A list choice drawn through the skin, with optional previous and next arrows. Bound
    to a parameter by the factory, or filled with setItems by block containers, which
    hear the choices through the listener. */
class DropdownListControl : public UIControl
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The chosen item number minus one, or -1 for none. */
        virtual void selectionChanged (std::int32_t index) = 0;
    };

    /** clearAfterChoice: every choice is reported and the box keeps no selection.
        withoutArrows: no arrows, no drawing; the owner draws what the user sees. */
    DropdownListControl (bool clearAfterChoice, bool withoutArrows);
    ~DropdownListControl() override;

    void setListener (Listener* newListener) noexcept { listener = newListener; }
    void setItems (const std::vector<DropdownListItem>& items);
    /** Disables the items numbered v + 1; values without an item are skipped. */
    void setDisabledItems (const std::vector<int>& values);
    void showPopup() { comboBox->showPopup(); }

    /** Steps to the previous or next item, wrapping; with nothing selected, next selects
        the first and previous the last. */
    void selectPrevious();
    void selectNext();

    void resized() override;
    void setTitleAndDescription (const juce::String& title, const juce::String& description) override;
    void attachParameters (const Container& node, const DSP::ParametersData& data) override;

    /** Adds the parameter's value strings as items 1, 2, ... */
    virtual void addParameterItems (juce::ComboBox& box, juce::RangedAudioParameter& parameter);

    juce::ComboBox& getComboBox() noexcept { return *comboBox; }
    ArrowButtonControl& getPreviousButton() noexcept { return *previousButton; }
    ArrowButtonControl& getNextButton() noexcept { return *nextButton; }
    DropdownListLookAndFeel& getLookAndFeelForMenu() noexcept { return lookAndFeel; }

protected:
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;
    void paintOverlay (juce::Graphics&) override {}
    void controlColourChanged (const juce::Colour& colour) override;
    void enabledAmountChanged (float amount) override;

    DropdownListLookAndFeel lookAndFeel;

private:
    void selectAtIndex (int index);

    DropdownListPaintState paintState;
    Listener* listener = nullptr;
    std::unique_ptr<UIComboBox> comboBox;
    std::unique_ptr<ArrowButtonControl> previousButton;
    std::unique_ptr<ArrowButtonControl> nextButton;
    std::unique_ptr<DropdownListAttachment> attachment;
    const bool withoutArrows;
    std::unique_ptr<MouseInteractionAnimator> animator;
};

//==============================================================================
/** A list of parameter names (the modulation destinations) shown in nested sub-menus
    that follow where each parameter's controls sit in the design. */
class ParameterDropdownListControl : public DropdownListControl
{
public:
    /** A menu built for one list of names, with the colours of its sub-menus' entries. */
    struct BuiltMenu
    {
        juce::StringArray names;
        juce::PopupMenu menu;
        std::map<std::int32_t, juce::Colour> itemColours;
    };

    /** Menus built for a delegate's lists: a design shows the same list of destinations in
        many places, and each finds its menu here instead of building it again. */
    class MenuCache
    {
    public:
        const BuiltMenu* find (const juce::StringArray& names) const;
        const BuiltMenu& keep (BuiltMenu menu);

        /** For a delegate whose paths have changed. */
        void clear() noexcept { menus.clear(); }

    private:
        std::vector<std::unique_ptr<BuiltMenu>> menus;
    };

    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        /** Every design path of a control bound to the named parameter; empty for a name
            that is no parameter. */
        virtual std::set<ParameterPath> getParameterPaths (const std::string& parameterName) = 0;

        /** Where lists of this delegate keep the menus they build, or null to build each. */
        virtual MenuCache* getMenuCache() { return nullptr; }
    };

    explicit ParameterDropdownListControl (Delegate* delegate);

    void addParameterItems (juce::ComboBox& box, juce::RangedAudioParameter& parameter) override;

private:
    BuiltMenu buildMenu (const juce::StringArray& names, const juce::PopupMenu& start) const;

    Delegate* delegate;
};

} // namespace Zenket::UI
