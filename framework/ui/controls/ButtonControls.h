#pragma once

#include "framework/ui/Icon.h"
#include "framework/ui/MouseInteractionAnimator.h"
#include "framework/ui/PaintState.h"
#include "framework/ui/controls/UIControl.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace Zenket::UI
{

/** The inner button: clicks, toggles, keys and accessibility, and no drawing.

    Every activation a user makes begins a new undo transaction first: a left press, Space
    or Return, and the accessibility press and toggle actions. Keys and accessibility
    activate at once (JUCE's own Return goes through an asynchronous click); a control may
    replace what they do with `onActivate`. Other mouse buttons do nothing.
*/
class UIButton : public juce::Button,
                 public SkinUser,
                 public DSP::HistoryUser
{
public:
    explicit UIButton (const juce::String& name);

    /** Space, Return or an accessibility action: a new transaction, then `onActivate`, or
        a toggle for a button that toggles on click, or a click for one that does not. */
    void activate();

    /** Replaces what a key or accessibility activation does after its new transaction. */
    std::function<void()> onActivate;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;

protected:
    void paintButton (juce::Graphics&, bool, bool) override {}
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    LeftPress leftPress;
};

//==============================================================================
/** A parameter button drawn through the skin. */
class ButtonControl : public UIControl,
                      public juce::Button::Listener
{
public:
    ButtonControl();
    ~ButtonControl() override;

    /** One text for both states. */
    void setText (const juce::String& text);
    /** One icon for both states; it takes precedence over any text. */
    void setIcon (IconPtr icon);
    /** The first icon while off, the last while on. */
    void setIconSet (const IconSet& set);

    bool getToggleState() const { return button->getToggleState(); }
    /** Notifies, so a bound parameter follows. */
    void setToggleState (bool on);

    void resized() override;
    void setTitleAndDescription (const juce::String& title, const juce::String& description) override;
    void visualizerDataReady (DSP::ParameterId id, const float* values, std::size_t count, float minimum,
                              float maximum, float origin) override;
    void visualizerStopped (DSP::ParameterId id) override;
    void attachParameters (const Container& node, const DSP::ParametersData& data) override;
    void buttonClicked (juce::Button*) override;

    UIButton& getButton() noexcept { return *button; }
    const ButtonPaintState& getPaintState() const noexcept { return paintState; }

protected:
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;
    void paintOverlay (juce::Graphics& g) override;

    /** The line thickness and half thickness of the symbols the on/off and arrow buttons
        draw themselves: max (1, S x line base) and max (1, half of it). */
    juce::Point<float> getSymbolThickness() const;

    std::unique_ptr<UIButton> button;
    ButtonPaintState paintState;
    std::unique_ptr<juce::ButtonParameterAttachment> attachment;
    std::unique_ptr<MouseInteractionAnimator> animator;
};

/** Toggles on every click. */
class ToggleButtonControl : public ButtonControl
{
};

/** On while pressed, off when released, also when released outside the button; Space,
    Return and the accessibility press send on then off. */
class TriggerButtonControl : public ButtonControl
{
public:
    TriggerButtonControl();
    ~TriggerButtonControl() override;

protected:
    void controlMouseDown (const juce::MouseEvent& event) override;
    void controlMouseUp (const juce::MouseEvent& event) override;
};

class IncrementButtonControl : public ButtonControl
{
public:
    IncrementButtonControl();
};

/** A block container's power switch: draws its symbol itself, no overlay. */
class OnOffButtonControl : public ToggleButtonControl
{
public:
    /** The power symbol in an area of the given size, at the current hover amount. */
    juce::Path getSymbolPath (float width, float height) const;
    /** White, alpha 0x66 while off, darkened by 1 / (1 + 0.2 press). */
    juce::Colour getSymbolColour() const;

    juce::Colour symbolColour { 0xFFF8F8F8 };

protected:
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;
    void paintOverlay (juce::Graphics&) override {}
};

/** The buttons of the window's own parts: grey, not toggling, not opaque. */
class SystemButtonControl : public ButtonControl
{
public:
    SystemButtonControl();
    static std::unique_ptr<SystemButtonControl> create() { return std::make_unique<SystemButtonControl>(); }
};

/** A chevron; rotation in turns, 0 points right and 0.5 left. */
class ArrowButtonControl : public ButtonControl
{
public:
    explicit ArrowButtonControl (float rotationInTurns);

    juce::Path getSymbolPath (float width, float height) const;
    /** White at alpha 0.4 + 0.6 x enabled amount, darkened by 1 / (1 + 0.2 press). */
    juce::Colour getSymbolColour() const;

    float rotation;

protected:
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;
    void paintOverlay (juce::Graphics&) override {}
};

} // namespace Zenket::UI
