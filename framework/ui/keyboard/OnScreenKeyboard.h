#pragma once

#include "framework/ui/CachedRenderer.h"
#include "framework/ui/PaintState.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::UI
{

/** One key of the on-screen keyboard; the keyboard does all mouse handling. */
class KeyboardKey : public CachedRenderer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void noteOn (std::int32_t note) = 0;
        virtual void noteOff (std::int32_t note) = 0;
    };

    KeyboardKey (Listener& listener, std::int32_t note);
    ~KeyboardKey() override;

    void setHovered (bool shouldBeHovered);
    /** Reports the change to the listener when notify is set. */
    void setPressed (bool shouldBePressed, bool notify);

    bool isPressed() const noexcept { return pressed; }
    bool isHovered() const noexcept { return hovered; }
    std::int32_t getNote() const noexcept { return note; }

    bool isBlack = false;

    void resized() override {}

protected:
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;

private:
    Listener& listener;
    std::int32_t note;
    bool pressed = false;
    bool hovered = false;
    KeyboardKeyPaintState paintState;
};

//==============================================================================
/** 128 keys, MIDI notes 0 to 127; a press or a glissando plays one note at a time. */
class Keyboard : public CachedRenderer,
                 public KeyboardKey::Listener
{
public:
    using Listener = KeyboardKey::Listener;

    explicit Keyboard (Listener& listener);
    ~Keyboard() override;

    /** Incoming notes: shown, never sent back. Notes outside the keys are ignored. */
    void showNoteOn (std::int32_t note);
    void showNoteOff (std::int32_t note);

    /** The key under the event (black keys first), or null. */
    KeyboardKey* keyAt (const juce::MouseEvent& event) const;
    KeyboardKey* keyAt (juce::Point<int> position) const;
    void setHoveredKey (KeyboardKey* key);
    static bool isBlackKey (std::int32_t note) noexcept;

    const std::vector<std::unique_ptr<KeyboardKey>>& getKeys() const noexcept { return keys; }

    void noteOn (std::int32_t note) override { listener.noteOn (note); }
    void noteOff (std::int32_t note) override { listener.noteOff (note); }

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void resized() override;

private:
    void press (KeyboardKey* key);

    Listener& listener;
    std::vector<std::unique_ptr<KeyboardKey>> keys;
    std::int32_t keyCount = 128;
};

//==============================================================================
/** The wheels' inner slider: all input, no drawing. */
class WheelSlider : public juce::Slider
{
public:
    void paint (juce::Graphics&) override {}
};

class Wheel : public CachedRenderer,
              public juce::Slider::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void wheelMoved (Wheel& wheel, float value) = 0;
    };

    explicit Wheel (Listener& listener);
    ~Wheel() override;

    /** Incoming MIDI: shows the value without reporting it, so it is never sent back. */
    void showValue (float value);
    float getValue() const { return (float) slider->getValue(); }
    WheelSlider& getSlider() noexcept { return *slider; }

    void resized() override;
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override {}
    void sliderDragEnded (juce::Slider*) override {}

protected:
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;

    std::unique_ptr<WheelSlider> slider;
    WheelPaintState paintState;
    Listener& listener;
};

/** Springs back to the centre when released. */
class PitchWheel : public Wheel
{
public:
    explicit PitchWheel (Listener& listener);
    void sliderDragEnded (juce::Slider*) override;

    const float restValue = 0.5f;
};

class ModWheel : public Wheel
{
public:
    explicit ModWheel (Listener& listener);
};

//==============================================================================
class WheelsContainer : public CachedRenderer,
                        public Wheel::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void pitchWheelMoved (std::int32_t value) = 0;   // 0 to 16383
        virtual void modWheelMoved (std::int32_t value) = 0;     // 0 to 127
    };

    explicit WheelsContainer (Listener& listener);
    ~WheelsContainer() override;

    PitchWheel& getPitchWheel() noexcept { return *pitchWheel; }
    ModWheel& getModWheel() noexcept { return *modWheel; }

    void wheelMoved (Wheel& wheel, float value) override;
    void resized() override;

protected:
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;

private:
    Listener& listener;
    std::unique_ptr<PitchWheel> pitchWheel;
    std::unique_ptr<ModWheel> modWheel;
};

//==============================================================================
/** The wheels at the left and the keys filling the rest; what the user plays goes to
    the editor through the listener, what arrives as MIDI is only shown. */
class KeyboardContainer : public CachedRenderer,
                          public Keyboard::Listener,
                          public WheelsContainer::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void noteOn (std::int32_t note) = 0;
        virtual void noteOff (std::int32_t note) = 0;
        virtual void pitchWheelMoved (float value) = 0;
        virtual void modWheelMoved (float value) = 0;
    };

    explicit KeyboardContainer (Listener& listener);
    ~KeyboardContainer() override;

    void showNoteOn (std::int32_t note) { keyboard->showNoteOn (note); }
    void showNoteOff (std::int32_t note) { keyboard->showNoteOff (note); }
    /** Incoming MIDI, 0 to 1: displayed, not reported back. */
    void setPitchWheel (float value) { wheels->getPitchWheel().showValue (value); }
    void setModWheel (float value) { wheels->getModWheel().showValue (value); }

    Keyboard& getKeyboard() noexcept { return *keyboard; }
    WheelsContainer& getWheels() noexcept { return *wheels; }

    void noteOn (std::int32_t note) override { listener.noteOn (note); }
    void noteOff (std::int32_t note) override { listener.noteOff (note); }
    void pitchWheelMoved (std::int32_t value) override { listener.pitchWheelMoved ((float) value); }
    void modWheelMoved (std::int32_t value) override { listener.modWheelMoved ((float) value); }

    void resized() override;

private:
    Listener& listener;
    std::unique_ptr<WheelsContainer> wheels;
    std::unique_ptr<Keyboard> keyboard;
};

} // namespace Zenket::UI
