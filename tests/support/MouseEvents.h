/*
 * Builds juce::MouseEvent values from a component, a position and modifier keys, with no real
 * input behind them. The shorter overload passes its position as the press point too, so its
 * events describe a press in place and not a drag.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Zenket::Testing
{

/** A synthetic mouse event on a component at a position, pressed at `down`. */
inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods,
                                    juce::Point<float> down, juce::Time time = juce::Time::getCurrentTime(),
                                    bool dragged = false)
{
    // The component is both event component and originator, so both points are in its own
    // coordinates. One time serves as event and press time, so the press has lasted zero
    // milliseconds.
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             mods,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             time,
             down,
             time,
             1,
             dragged };
}

inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods)
{
    return mouseEvent (component, position, mods, position);
}

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
inline const juce::ModifierKeys middleButton { juce::ModifierKeys::middleButtonModifier };

} // namespace Zenket::Testing
