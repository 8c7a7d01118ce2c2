/*
 * Draws a piano keyboard with a pitch and a modulation wheel, and turns mouse input into note and
 * controller messages. Keys and wheels report to their direct owner, which relays the message
 * outwards until it reaches the outer container's listener. Values arriving from outside take a
 * separate path that changes the display without notifying, so they are not echoed back. Drawing
 * is left to the skin, and nothing is painted while there is none.
 */
#include "framework/ui/keyboard/OnScreenKeyboard.h"

#include "framework/design/Color.h"
#include "framework/ui/JuceColour.h"
#include "framework/ui/Skin.h"

#include <cmath>

namespace Zenket::UI
{
namespace
{

/** Nearest integer, halves to even. */
int roundEven (float value) noexcept
{
    // Halves go to even in the default rounding mode: 2.5 becomes 2 and 3.5 becomes 4.
    return (int) std::nearbyint (value);
}

} // namespace

//==============================================================================
KeyboardKey::KeyboardKey (Listener& listenerToUse, std::int32_t noteToUse)
    : listener (listenerToUse), note (noteToUse)
{
    // Lets mouse events fall through to the keyboard, which finds the key itself; a glissando can
    // then cross keys within a single drag.
    setInterceptsMouseClicks (false, false);
}

KeyboardKey::~KeyboardKey() = default;

void KeyboardKey::setHovered (bool shouldBeHovered)
{
    // The keyboard calls this on all its keys at every mouse move; returning early limits
    // repainting to the keys that change.
    if (hovered == shouldBeHovered)
        return;

    hovered = shouldBeHovered;
    invalidate (false);
    repaint();
}

void KeyboardKey::setPressed (bool shouldBePressed, bool notify)
{
    // Only a real change gets past this, so dragging within a held key does not send its note
    // again.
    if (pressed == shouldBePressed)
        return;

    pressed = shouldBePressed;

    if (notify)
    {
        if (pressed)
            listener.noteOn (note);
        else
            listener.noteOff (note);
    }

    invalidate (false);
    repaint();
}

void KeyboardKey::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (auto* s = getSkin())
    {
        paintState.bounds = area;
        paintState.hoverAmount = hovered ? 1.0f : 0.0f;
        paintState.pressAmount = pressed ? 1.0f : 0.0f;
        paintState.isBlack = isBlack;
        s->drawKeyboardKey (g, paintState);
    }
}

//==============================================================================
Keyboard::Keyboard (Listener& listenerToUse)
    : listener (listenerToUse)
{
    // Keys are added in note order, so a key's index in the vector equals its note number; the
    // lookups by note depend on that.
    for (std::int32_t note = 0; note < keyCount; ++note)
    {
        auto key = std::make_unique<KeyboardKey> (*this, note);
        addChildRenderer (key.get());
        addSkinUser (key.get());
        addAndMakeVisible (*key);
        keys.push_back (std::move (key));
    }
}

Keyboard::~Keyboard() = default;

bool Keyboard::isBlackKey (std::int32_t note) noexcept
{
    // The second modulo brings negative notes into 0 to 11 as well: -1 gives -1, then 11, which is
    // a white key.
    const auto n = ((note % 12) + 12) % 12;
    return n == 1 || n == 3 || n == 6 || n == 8 || n == 10;
}

void Keyboard::resized()
{
    // Notes 0 to 127 hold 75 white keys: ten full octaves of seven, plus five from note 120 to
    // 127.
    const auto whiteWidth = (float) getWidth() / 75.0f;
    const auto blackWidth = 0.6f * whiteWidth;
    const auto blackHeight = 0.6f * (float) getHeight();
    // Holds the unrounded left edge of each white key, indexed by note. Only the bounds are
    // rounded, so rounding errors do not add up across the keyboard.
    std::vector<float> whiteX (keys.size(), -1.0f);
    float x = 0.0f;

    for (auto& key : keys)
    {
        if (isBlackKey (key->getNote()))
            continue;

        key->isBlack = false;
        key->setBounds (roundEven (x), 0, roundEven (whiteWidth), getHeight());
        whiteX[(std::size_t) key->getNote()] = x;
        x += whiteWidth;
    }

    // Black keys need a second pass because the white neighbour above has a higher note and is not
    // placed yet when the first pass gets to them.
    for (auto& key : keys)
    {
        const auto n = key->getNote();

        if (! isBlackKey (n))
            continue;

        // Centred on the boundary between its two white neighbours.
        if (n - 1 < 0 || n + 1 >= keyCount)
            continue;

        // At a width of 750 white keys are 10 wide and black ones 6. For note 1 the neighbours
        // start at 0 and 10, so the key's left edge is (10 + 0 + 10) / 2 - 3 = 7 and it spans 7 to
        // 13, around the boundary at 10.
        const auto lower = whiteX[(std::size_t) (n - 1)];
        const auto upper = whiteX[(std::size_t) (n + 1)];
        key->isBlack = true;
        key->setBounds (roundEven ((upper + lower + whiteWidth) * 0.5f - blackWidth * 0.5f), 0, roundEven (blackWidth),
                        roundEven (blackHeight));
    }

    // Above the white keys; without taking the keyboard focus from the editor.
    for (auto& key : keys)
        if (key->isBlack)
            key->toFront (false);
}

KeyboardKey* Keyboard::keyAt (juce::Point<int> position) const
{
    // Black keys overlap the upper part of the white ones, so they must be tested first for the
    // visible key to win.
    for (const bool black : { true, false })
        for (const auto& key : keys)
            if (key->isBlack == black && key->getLocalBounds().contains (key->getLocalPoint (this, position)))
                return key.get();

    return nullptr;
}

KeyboardKey* Keyboard::keyAt (const juce::MouseEvent& event) const
{
    // The event's position is relative to the component it came from, so it is converted to
    // keyboard coordinates first.
    return keyAt (getLocalPoint (event.eventComponent, event.getPosition()));
}

// Null clears the hover from all keys.
void Keyboard::setHoveredKey (KeyboardKey* hoveredKey)
{
    for (auto& key : keys)
        key->setHovered (key.get() == hoveredKey);
}

void Keyboard::showNoteOn (std::int32_t note)
{
    if (note >= 0 && note < keyCount)
        keys[(std::size_t) note]->setPressed (true, false);
}

void Keyboard::showNoteOff (std::int32_t note)
{
    if (note >= 0 && note < keyCount)
        keys[(std::size_t) note]->setPressed (false, false);
}

// Holds down the given key and releases all others, with notifications; null releases everything.
// Messages go out in note order: moving from 60 to 62 sends the note-off first, moving from 62 to
// 60 the note-on first.
void Keyboard::press (KeyboardKey* pressedKey)
{
    for (auto& key : keys)
        key->setPressed (key.get() == pressedKey, true);
}

void Keyboard::mouseMove (const juce::MouseEvent& event) { setHoveredKey (keyAt (event)); }
void Keyboard::mouseEnter (const juce::MouseEvent& event) { setHoveredKey (keyAt (event)); }
void Keyboard::mouseExit (const juce::MouseEvent&) { setHoveredKey (nullptr); }
void Keyboard::mouseDown (const juce::MouseEvent& event) { press (keyAt (event)); }

void Keyboard::mouseDrag (const juce::MouseEvent& event)
{
    // Dragging off the keys gives null here, which releases the sounding note.
    press (keyAt (event));
    setHoveredKey (nullptr);
}

void Keyboard::mouseUp (const juce::MouseEvent& event)
{
    // Off the keys there is nothing to release, as the last drag has already done it.
    if (auto* key = keyAt (event); key != nullptr && key->isPressed())
        key->setPressed (false, true);
}

//==============================================================================
Wheel::Wheel (Listener& listenerToUse)
    : slider (std::make_unique<WheelSlider>()), listener (listenerToUse)
{
    slider->setSliderStyle (juce::Slider::LinearVertical);
    slider->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider->setRange (0.0, 1.0, 0.001);
    slider->addListener (this);
    addAndMakeVisible (*slider);
}

Wheel::~Wheel()
{
    // The body runs before the slider member is destroyed, so the slider is still there to
    // unregister from.
    slider->removeListener (this);
}

void Wheel::showValue (float value)
{
    // Suppressing the notification keeps sliderValueChanged() from reporting the value. It is read
    // back because the slider limits it to 0 to 1 and snaps it to steps of 0.001: 0.1234 becomes
    // 0.123.
    slider->setValue (value, juce::dontSendNotification);
    paintState.value = (float) slider->getValue();
    invalidate (false);
    repaint();
}

void Wheel::resized()
{
    slider->setBounds (getLocalBounds());
}

void Wheel::sliderValueChanged (juce::Slider*)
{
    paintState.value = (float) slider->getValue();
    listener.wheelMoved (*this, paintState.value);
    invalidate (false);
    repaint();
}

void Wheel::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (auto* s = getSkin())
    {
        paintState.bounds = area;
        paintState.enabledAmount = 1.0f;
        paintState.value = (float) slider->getValue();
        s->drawWheel (g, paintState);
    }
}

PitchWheel::PitchWheel (Listener& listenerToUse)
    : Wheel (listenerToUse)
{
    // The notification has to be asynchronous: the owning container is still constructing its
    // pitchWheel member, which wheelMoved() compares against.
    slider->setValue (0.5, juce::sendNotificationAsync);
}

void PitchWheel::sliderDragEnded (juce::Slider*)
{
    // Goes through the normal change path, so the listener is told about the return to centre
    // before this call ends.
    slider->setValue (restValue, juce::sendNotificationSync);
    invalidate (false);
    repaint();
}

// Rests at 0 and, unlike the pitch wheel, stays where it is released.
ModWheel::ModWheel (Listener& listenerToUse)
    : Wheel (listenerToUse)
{
    slider->setValue (0.0, juce::sendNotificationAsync);
}

//==============================================================================
WheelsContainer::WheelsContainer (Listener& listenerToUse)
    : listener (listenerToUse),
      pitchWheel (std::make_unique<PitchWheel> (*this)),
      modWheel (std::make_unique<ModWheel> (*this))
{
    for (Wheel* wheel : { (Wheel*) pitchWheel.get(), (Wheel*) modWheel.get() })
    {
        addSkinUser (wheel);
        addChildRenderer (wheel);
        addAndMakeVisible (*wheel);
    }
}

WheelsContainer::~WheelsContainer() = default;

// Identifies the wheel by address and scales 0 to 1 to the MIDI range. A centred pitch wheel gives
// 0.5 * 16383 = 8191.5, which rounding to even turns into 8192, the 14-bit centre.
void WheelsContainer::wheelMoved (Wheel& wheel, float value)
{
    if (&wheel == pitchWheel.get())
        listener.pitchWheelMoved (roundEven (value * 16383.0f));
    else if (&wheel == modWheel.get())
        listener.modWheelMoved (roundEven (value * 127.0f));
}

void WheelsContainer::resized()
{
    const auto w = (float) getWidth();
    // Splits the width into fifths, with the wheels in the second and fourth: at 100 wide they
    // cover 20 to 40 and 60 to 80.
    pitchWheel->setBounds ((int) (w * 0.2f), 0, (int) (w * 0.2f), getHeight());
    modWheel->setBounds ((int) (w * 0.6f), 0, (int) (w * 0.2f), getHeight());
}

void WheelsContainer::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (auto* s = getSkin())
    {
        ControlPaintState state;
        state.bounds = area;
        state.colour = toJuceColour (Colors::nearBlack);
        state.enabledAmount = 1.0f;
        s->drawPanelBackground (g, state);
    }
}

//==============================================================================
KeyboardContainer::KeyboardContainer (Listener& listenerToUse)
    : listener (listenerToUse),
      wheels (std::make_unique<WheelsContainer> (*this)),
      keyboard (std::make_unique<Keyboard> (*this))
{
    // The casts give both parts one common base type, so a single list can hold them.
    for (CachedRenderer* part : { (CachedRenderer*) wheels.get(), (CachedRenderer*) keyboard.get() })
    {
        addSkinUser (part);
        addChildRenderer (part);
        addAndMakeVisible (*part);
    }
}

KeyboardContainer::~KeyboardContainer() = default;

void KeyboardContainer::resized()
{
    const auto w = (float) getWidth();
    wheels->setBounds (0, 0, (int) (w * 0.05f), getHeight());
    // The left edge is the same truncated value as the wheels' width, so the two parts meet
    // without a gap or overlap.
    keyboard->setBounds ((int) (w * 0.05f), 0, (int) (w * 0.95f), getHeight());
}

} // namespace Zenket::UI
