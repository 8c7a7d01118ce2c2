/*
 * Tests the on-screen keyboard's layout, its hit testing and the events it reports. Mouse events
 * are passed straight to the keyboard, and Log writes what the container reports as short strings,
 * so whole sequences can be compared in order. The fixture narrows the keys to round pixel sizes
 * and drops the reports made during construction. Notes and wheel positions coming from outside
 * must change the display and leave the log empty.
 */
#include "framework/ui/keyboard/OnScreenKeyboard.h"

#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Zenket::UI
{
namespace
{

// Builds a left-button event with the given position also used as the place of the press. It is
// marked as one click without dragging, so drag and release handlers get the same kind of event as
// a press.
juce::MouseEvent at (juce::Component& component, juce::Point<float> position)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position,
             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &component, &component, now,
             position, now, 1, false };
}

/** What the editor would turn into MIDI, in order. */
struct Log : KeyboardContainer::Listener
{
    void noteOn (std::int32_t n) override { events.push_back ("on " + std::to_string (n)); }
    void noteOff (std::int32_t n) override { events.push_back ("off " + std::to_string (n)); }
    // The cast drops any fraction, so the log shows whole controller values.
    void pitchWheelMoved (float v) override { events.push_back ("pitch " + std::to_string ((int) v)); }
    void modWheelMoved (float v) override { events.push_back ("mod " + std::to_string ((int) v)); }

    std::vector<std::string> events;
};

struct OnScreenKeyboard : testing::Test
{
    OnScreenKeyboard()
    {
        container.setBounds (0, 0, 1000, 100);
        // The wheels take the first 50 pixels and the keys the rest. EXPECT is used because the
        // ASSERT macros return from the function, which a constructor does not allow.
        EXPECT_EQ (keys().getBounds(), juce::Rectangle<int> (50, 0, 950, 100));
        EXPECT_EQ (container.getWheels().getBounds(), juce::Rectangle<int> (0, 0, 50, 100));
        // The 128 notes contain 75 white keys, so a width of 750 makes each exactly 10 pixels
        // wide.
        keys().setBounds (50, 0, 750, 100);
        Testing::MessagePump::runUntilIdle();              // the wheels' first values
        log.events.clear();
    }

    Keyboard& keys() { return container.getKeyboard(); }
    juce::MouseEvent on (float x, float y) { return at (keys(), { x, y }); }

    // Declared before the container, which takes a reference to it during construction and is
    // destroyed first.
    Log log;
    KeyboardContainer container { log };
};

TEST_F (OnScreenKeyboard, SevenHundredFiftyPixelsGiveTenPixelWhiteKeysAndCentredBlackOnes)
{
    ASSERT_EQ (keys().getWidth(), 750);
    const auto& k = keys().getKeys();
    ASSERT_EQ (k.size(), 128u);
    EXPECT_EQ (k[0]->getBounds(), juce::Rectangle<int> (0, 0, 10, 100));
    EXPECT_EQ (k[2]->getBounds(), juce::Rectangle<int> (10, 0, 10, 100));
    // The black key is centred on the boundary at x = 10, so its 6 pixels start at 7. It covers 60
    // of the 100 pixels in height.
    EXPECT_EQ (k[1]->getBounds(), juce::Rectangle<int> (7, 0, 6, 60));
    EXPECT_TRUE (k[1]->isBlack);
    // Note 60 follows five octaves of seven white keys, so it starts at 35 * 10 = 350.
    EXPECT_EQ (k[60]->getBounds(), juce::Rectangle<int> (350, 0, 10, 100));
    EXPECT_EQ (k[127]->getX(), 740);

    // The part of a white key under a black key plays the black key.
    EXPECT_EQ (keys().keyAt (juce::Point<int> (8, 10))->getNote(), 1);
    // At x = 8 both keys overlap. Height 80 is below the black key's end at 60, so the white key
    // answers, while x = 800 lies past the last key and gives null.
    EXPECT_EQ (keys().keyAt (juce::Point<int> (8, 80))->getNote(), 0);
    EXPECT_EQ (keys().keyAt (juce::Point<int> (800, 10)), nullptr);
}

// One octave from C4 (60): white C D E F G A B, ten pixels each from x = 350; the five black
// keys (C#, D#, F#, G#, A#) six wide and 60 high, centred on the boundary after C, D, F, G
// and A.
TEST_F (OnScreenKeyboard, AnOctavesBlackKeysSitOnTheBoundariesAfterCDFGAndA)
{
    const auto& k = keys().getKeys();
    const bool black[12] = { false, true, false, true, false, false, true, false, true, false, true, false };
    int whiteKeys = 0;

    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE (60 + i);
        const auto& key = *k[(std::size_t) (60 + i)];
        EXPECT_EQ (key.isBlack, black[i]);

        if (black[i])
        {
            // The counter holds the white keys already passed, so C# sees 1 and starts at 350 + 10
            // - 3 = 357. It goes up only after a white key's own bounds are checked.
            EXPECT_EQ (key.getBounds(), juce::Rectangle<int> (350 + 10 * whiteKeys - 3, 0, 6, 60));
        }
        else
        {
            EXPECT_EQ (key.getBounds(), juce::Rectangle<int> (350 + 10 * whiteKeys, 0, 10, 100));
            ++whiteKeys;
        }
    }

    EXPECT_EQ (whiteKeys, 7);
}

TEST_F (OnScreenKeyboard, AGlissandoReleasesEachNoteAsTheNextSounds)
{
    keys().mouseDown (on (352.0f, 10.0f));
    // At height 10, x = 352 is on note 60, 360 is on the black key spanning 357 to 363, and 366 is
    // on note 62, just left of the next black key at 367.
    keys().mouseDrag (on (360.0f, 10.0f));
    keys().mouseDrag (on (366.0f, 10.0f));
    keys().mouseUp (on (366.0f, 10.0f));
    EXPECT_EQ (log.events, (std::vector<std::string> { "on 60", "off 60", "on 61", "off 61", "on 62", "off 62" }));

    // Downwards the new note sounds before the old one is released.
    log.events.clear();
    keys().mouseDown (on (366.0f, 10.0f));
    keys().mouseDrag (on (360.0f, 10.0f));
    EXPECT_EQ (log.events, (std::vector<std::string> { "on 62", "on 61", "off 62" }));

    // Off the keys: released at the first step outside.
    log.events.clear();
    // Height 150 is below the 100-pixel keys. The button was not released after the previous step,
    // so note 61 is still sounding and must end here.
    keys().mouseDrag (on (360.0f, 150.0f));
    EXPECT_EQ (log.events, (std::vector<std::string> { "off 61" }));
}

TEST_F (OnScreenKeyboard, IncomingNotesAndWheelsAreShownWithoutBeingSentBack)
{
    container.showNoteOn (60);
    // Notes run from 0 to 127, so 128 and -1 name no key and must be ignored, not used as an
    // index.
    container.showNoteOn (128);
    container.showNoteOn (-1);
    EXPECT_TRUE (keys().getKeys()[60]->isPressed());

    container.setPitchWheel (0.25f);
    container.setModWheel (1.0f);
    // Delivers pending messages before the log is checked, so a wheel change echoed back late
    // would still be caught.
    Testing::MessagePump::runUntilIdle();
    EXPECT_FLOAT_EQ (container.getWheels().getPitchWheel().getValue(), 0.25f);
    EXPECT_FLOAT_EQ (container.getWheels().getModWheel().getValue(), 1.0f);
    EXPECT_TRUE (log.events.empty());

    container.showNoteOff (60);
    EXPECT_FALSE (keys().getKeys()[60]->isPressed());
    EXPECT_TRUE (log.events.empty());
}

TEST_F (OnScreenKeyboard, ThePitchWheelSpringsBackToTheCentreAndTheModWheelReportsItsTop)
{
    auto& pitch = container.getWheels().getPitchWheel();
    // The synchronous notification reports the value before the call returns, so the log can be
    // checked without running the message loop.
    pitch.getSlider().setValue (0.9, juce::sendNotificationSync);
    // Setting the value does not imitate a drag, so its end is signalled by hand. That is what
    // returns the wheel to 0.5, reported as the MIDI centre 8192.
    pitch.sliderDragEnded (&pitch.getSlider());
    EXPECT_FLOAT_EQ (pitch.getValue(), 0.5f);

    container.getWheels().getModWheel().getSlider().setValue (1.0, juce::sendNotificationSync);
    EXPECT_EQ (log.events, (std::vector<std::string> { "pitch 14745", "pitch 8192", "mod 127" }));
}

} // namespace
} // namespace Zenket::UI
