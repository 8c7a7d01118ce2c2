/*
 * Turns mouse, key and accessibility presses into clicks or toggles, and draws the buttons.
 * UIButton takes the input and begins an undo transaction before it acts, so a press does not join
 * the undo step before it. ButtonControl wraps a UIButton that fills it, listens to its clicks and
 * keeps what is drawn in paintState, which is handed to the skin. New texts, icons, sizes or
 * toggle states call invalidate before repaint, because the picture is cached. The classes after
 * it change the click behaviour or the style, and the on/off and arrow buttons stroke their own
 * path instead of asking the skin.
 */
#include "framework/ui/controls/ButtonControls.h"

#include "framework/ui/DefaultSkin.h"
#include "framework/ui/Skin.h"

#include <algorithm>
#include <cmath>

namespace Zenket::UI
{
namespace
{

/** JUCE's button handler, with its actions going through UIButton::activate so that
    they begin a new undo transaction and act at once. */
class UIButtonAccessibilityHandler final : public juce::AccessibilityHandler
{
public:
    explicit UIButtonAccessibilityHandler (UIButton& buttonToWrap)
        : juce::AccessibilityHandler (buttonToWrap,
                                      buttonToWrap.getClickingTogglesState() ? juce::AccessibilityRole::toggleButton
                                                                             : juce::AccessibilityRole::button,
                                      makeActions (buttonToWrap), makeInterfaces (buttonToWrap)),
          button (buttonToWrap)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        auto state = juce::AccessibilityHandler::getCurrentState();

        // The with... calls return a changed copy, so the result has to be assigned back. The
        // toggle state is read at each query, unlike the role and the actions, which are settled
        // when the handler is built.
        if (button.isToggleable())
        {
            state = state.withCheckable();

            if (button.getToggleState())
                state = state.withChecked();
        }

        return state;
    }

    juce::String getTitle() const override
    {
        const auto title = juce::AccessibilityHandler::getTitle();
        // Without an explicit title the button's text is read out, so an untitled button still has
        // a name.
        return title.isNotEmpty() ? title : button.getButtonText();
    }

private:
    // Gives a toggleable button a spoken value, "On" or "Off". It is read-only: the state changes
    // through the press and toggle actions, which also begin the undo transaction.
    class StateText final : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit StateText (juce::Button& b) : button (b) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return button.getToggleState() ? "On" : "Off"; }
        void setValueAsString (const juce::String&) override {}

    private:
        juce::Button& button;
    };

    static juce::AccessibilityActions makeActions (UIButton& b)
    {
        // The lambdas keep a reference to the button. That holds because a component owns its
        // accessibility handler, so the handler does not outlive it.
        auto actions = juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [&b] { b.activate(); });

        if (b.getClickingTogglesState())
            actions.addAction (juce::AccessibilityActionType::toggle, [&b] { b.activate(); });

        return actions;
    }

    static Interfaces makeInterfaces (UIButton& b)
    {
        if (b.isToggleable())
            return { std::make_unique<StateText> (b) };

        return {};
    }

    UIButton& button;
};

} // namespace

//==============================================================================
UIButton::UIButton (const juce::String& name) : juce::Button (name)
{
    setClickingTogglesState (true);
}

void UIButton::activate()
{
    if (! isEnabled())
        return;

    // Must come before the change below, or the change would be recorded in the previous undo
    // step.
    beginNewTransaction();

    // onActivate replaces both defaults. The toggle branch flips the state and notifies before it
    // returns, whereas triggerClick posts the click as a message.
    if (onActivate != nullptr)
        onActivate();
    else if (getClickingTogglesState())
        setToggleState (! getToggleState(), juce::sendNotification);
    else
        triggerClick();
}

void UIButton::mouseDown (const juce::MouseEvent& event)
{
    if (! leftPress.begins (event.mods.isLeftButtonDown()))
        return;

    // The base class may change the state from here on, so the transaction is opened first.
    // Presses that leftPress turns down get neither a transaction nor a pressed look.
    beginNewTransaction();
    juce::Button::mouseDown (event);
}

void UIButton::mouseDrag (const juce::MouseEvent& event)
{
    // Another button's drag would show the button pressed.
    if (event.mods.isLeftButtonDown())
        juce::Button::mouseDrag (event);
}

void UIButton::mouseUp (const juce::MouseEvent& event)
{
    // The release of a left press, also when another button went up last.
    if (leftPress.ends())
        juce::Button::mouseUp (event);
}

bool UIButton::keyPressed (const juce::KeyPress& key)
{
    // Only plain Space and Return are handled here; with Shift, Ctrl or another modifier held they
    // go to JUCE like other keys.
    if (key.getModifiers().isAnyModifierKeyDown()
        || ! (key.isKeyCode (juce::KeyPress::spaceKey) || key.isKeyCode (juce::KeyPress::returnKey)))
        return juce::Button::keyPressed (key);

    if (isEnabled())
        activate();

    // Reported as used even when the button is disabled, so the key does not travel on to a parent
    // component.
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> UIButton::createAccessibilityHandler()
{
    return std::make_unique<UIButtonAccessibilityHandler> (*this);
}

//==============================================================================
ButtonControl::ButtonControl()
{
    // The animator gets a pointer to paintState and the callback captures this, so both rely on
    // the destructor dropping the animator first.
    animator = std::make_unique<MouseInteractionAnimator> (this, &paintState);
    animator->setCacheInvalidation ([this] { invalidate (false); });

    button = std::make_unique<UIButton> (juce::String());
    button->addListener (this);
    addSkinUser (button.get());
    addHistoryUser (button.get());
    addAndMakeVisible (*button);
    button->toFront (false);
    button->setWantsKeyboardFocus (true);
    paintState.button = button.get();
    setControlEditorMode (noControlEditor);
}

ButtonControl::~ButtonControl()
{
    // The order matters: the animator points into this object and the attachment was made on the
    // button, so both go while their targets still exist. The listener and skin links are undone
    // next, before the button itself is destroyed.
    animator.reset();
    attachment.reset();
    button->removeListener (this);
    removeSkinUser (button.get());
}

void ButtonControl::setText (const juce::String& text)
{
    paintState.texts = { text };
    invalidate (false);
    repaint();
}

void ButtonControl::setIcon (IconPtr icon)
{
    paintState.icons = { std::move (icon) };
    invalidate (false);
    repaint();
}

void ButtonControl::setIconSet (const IconSet& set)
{
    paintState.icons = set.getIcons();
    invalidate (false);
    repaint();
}

void ButtonControl::setToggleState (bool on)
{
    // With notification on, a real change also runs buttonClicked, which refreshes the cached
    // picture. Setting the state it already has does nothing.
    button->setToggleState (on, juce::sendNotification);
}

void ButtonControl::resized()
{
    button->setBounds (getLocalBounds());
    invalidate (false);
    repaint();
}

void ButtonControl::setTitleAndDescription (const juce::String& title, const juce::String& description)
{
    UIControl::setTitleAndDescription (title, description);
    // The button is what gets the focus and is read out, so it needs the title too. The captions
    // in paintState.texts are left as they are.
    button->setTitle (title);
    button->setButtonText (title);
    button->setName (title);
    button->setDescription (description);
}

void ButtonControl::visualizerDataReady (DSP::ParameterId, const float* values, std::size_t count, float, float, float)
{
    // The values are copied, so the caller's array need not outlive the call. Only a repaint
    // follows, without the invalidate that setText and setIcon use.
    paintState.visualizerValues.assign (values, count);
    repaint();
}

void ButtonControl::visualizerStopped (DSP::ParameterId)
{
    paintState.visualizerValues.clear();
    repaint();
}

void ButtonControl::attachParameters (const Container&, const DSP::ParametersData& data)
{
    const auto* main = replaceAttachment (attachment, *button, data);

    if (main == nullptr)
        return;

    // A choice parameter supplies one text per choice, replacing those from setText; with other
    // parameter types the present texts stay.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (main->hostParameter))
        paintState.texts = { choice->choices.begin(), choice->choices.end() };

    button->setName (main->hostParameter->getName (1024));
    invalidate (false);
    repaint();
}

void ButtonControl::buttonClicked (juce::Button*)
{
    invalidate (false);
    repaint();
}

void ButtonControl::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (getSkin() == nullptr)
        return;

    // These fields are filled in right before drawing because paintOverlay writes its own bounds
    // into the same paintState.
    paintState.bounds = insetBy (area, getScaledMargin());
    paintState.colour = getColour();
    paintState.enabledAmount = getEnabledAmount();
    getSkin()->drawButton (g, paintState);
}

void ButtonControl::paintOverlay (juce::Graphics& g)
{
    if (getSkin() == nullptr)
        return;

    paintState.bounds = getOverlayBounds();
    paintState.colour = getColour();
    paintState.enabledAmount = getEnabledAmount();
    getSkin()->drawButtonOverlay (g, paintState);
}

juce::Point<float> ButtonControl::getSymbolThickness() const
{
    const auto* sizes = getSkin() != nullptr ? getSkin()->getSizeReference() : nullptr;
    const auto t = sizes != nullptr ? sizes->getLineThickness() : 1.0f;
    // x is the stroke width and y half of it, but at least 1: a thickness of 3 gives (3, 1.5) and
    // 1 gives (1, 1). Without a skin or its sizes the thickness is 1.
    return { t, std::max (1.0f, t * 0.5f) };
}

//==============================================================================
TriggerButtonControl::TriggerButtonControl()
{
    button->setClickingTogglesState (false);
    // The button covers the whole control and would otherwise keep the mouse events to itself.
    button->addMouseListener (this, false);

    // A key or accessibility press is a whole press and release.
    button->onActivate = [this]
    {
        button->setToggleState (true, juce::sendNotification);
        button->setToggleState (false, juce::sendNotification);
    };
}

TriggerButtonControl::~TriggerButtonControl()
{
    // The button belongs to the base class and is still alive here, so its pointer to this
    // listener must be taken out now.
    button->removeMouseListener (this);
}

void TriggerButtonControl::controlMouseDown (const juce::MouseEvent&)
{
    button->setToggleState (true, juce::sendNotification);
}

void TriggerButtonControl::controlMouseUp (const juce::MouseEvent&)
{
    button->setToggleState (false, juce::sendNotification);
}

IncrementButtonControl::IncrementButtonControl()
{
    paintState.style = ButtonPaintState::incrementStyle;
}

//==============================================================================
juce::Path OnOffButtonControl::getSymbolPath (float w, float h) const
{
    const auto halfThickness = getSymbolThickness().y;
    // The symbol takes half the shorter side and grows slightly on hover. For a 20 by 20 area with
    // y = 1, s is 10 at rest and 10.5 at full hover; at rest the circle has radius 5 around (10,
    // 10) and the stem runs from about (10, 8.3) up to (10, 5).
    const auto s = halfThickness * 0.5f * paintState.hoverAmount + std::min (w, h) * 0.5f;
    const auto x0 = (w - s) / 2.0f;
    const auto y0 = (h - s) / 2.0f;
    const auto r = s / 2.0f;

    juce::Path path;
    path.startNewSubPath (x0 + r, y0 + s / 3.0f);
    path.lineTo (x0 + r, y0);
    // Clockwise from twelve o'clock: a circle open by 72 degrees at the top.
    path.addCentredArc (x0 + r, y0 + r, r, r, 0.0f, 0.2f * juce::MathConstants<float>::pi,
                        1.8f * juce::MathConstants<float>::pi, true);
    // The final true above starts a new sub-path; otherwise a line would join the top of the stem
    // to the start of the arc.
    return path;
}

juce::Colour OnOffButtonControl::getSymbolColour() const
{
    // Off keeps the same colour at 40 % opacity (0x66 is 102 of 255). The factor below falls from
    // 1 to about 0.83 as pressAmount goes from 0 to 1.
    const auto base = getToggleState() ? symbolColour : symbolColour.withAlpha (static_cast<juce::uint8> (0x66));
    return DefaultSkin::multiplied (base, 1.0f / (1.0f + 0.2f * paintState.pressAmount));
}

void OnOffButtonControl::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    // The path is built from (0, 0), so the origin moves to the area first; the saved state puts
    // it back on return.
    const juce::Graphics::ScopedSaveState save (g);
    g.setOrigin (area.getPosition().toInt());
    g.setColour (getSymbolColour());
    g.strokePath (getSymbolPath (area.getWidth(), area.getHeight()),
                  { getSymbolThickness().x, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });
}

//==============================================================================
SystemButtonControl::SystemButtonControl()
{
    setOpaque (false);
    paintState.style = ButtonPaintState::systemStyle;
    // Set directly: the window's parts colour these buttons before anything is drawn.
    UIControl::setColour (juce::Colour (0xFF5C5C5C));
    // A press is a plain click here: activate goes to triggerClick unless onActivate is set.
    button->setClickingTogglesState (false);
}

//==============================================================================
ArrowButtonControl::ArrowButtonControl (float rotationInTurns) : rotation (rotationInTurns)
{
    button->setClickingTogglesState (false);
}

juce::Path ArrowButtonControl::getSymbolPath (float w, float h) const
{
    const auto halfThickness = getSymbolThickness().y;
    const auto s = halfThickness * 0.5f * paintState.hoverAmount + std::min (w, h) * 0.5f;
    const auto x0 = (w - s) / 2.0f;
    const auto y0 = (h - s) / 2.0f;

    juce::Path path;
    path.startNewSubPath (x0, y0);
    path.lineTo (x0 + s / 2.0f, y0 + s / 2.0f);
    path.lineTo (x0, y0 + s);
    // Before this the arrow points right and is only s / 2 wide, so a shift by s / 4 centres it.
    // With w = h = 20 and s = 10 its x range of 5 to 10 becomes 7.5 to 12.5. Turning about the
    // middle then keeps it centred; a rotation of 0.25 makes it point down.
    path.applyTransform (juce::AffineTransform::translation (s / 4.0f, 0.0f)
                             .rotated (rotation * juce::MathConstants<float>::twoPi, w / 2.0f, h / 2.0f));
    return path;
}

juce::Colour ArrowButtonControl::getSymbolColour() const
{
    // Opacity runs from 102 when disabled to 255 when enabled, with 178 halfway. The limit keeps
    // the value in the range of the uint8 cast.
    const auto alpha = juce::jlimit (0.0f, 255.0f, 255.0f * (0.4f + 0.6f * getEnabledAmount()));
    const auto white = juce::Colour (0xFFF8F8F8).withAlpha (static_cast<juce::uint8> (alpha));
    return DefaultSkin::multiplied (white, 1.0f / (1.0f + 0.2f * paintState.pressAmount));
}

void ArrowButtonControl::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    // Drawn like the on/off symbol, in a shifted origin that is restored afterwards. The colour
    // comes from getSymbolColour, so the control's own getColour plays no part.
    const juce::Graphics::ScopedSaveState save (g);
    g.setOrigin (area.getPosition().toInt());
    g.setColour (getSymbolColour());
    g.strokePath (getSymbolPath (area.getWidth(), area.getHeight()),
                  { getSymbolThickness().x, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });
}

} // namespace Zenket::UI
