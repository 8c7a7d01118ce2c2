#pragma once

#include "framework/design/Color.h"

#include <juce_graphics/juce_graphics.h>

namespace Zenket::UI
{

/** The JUCE colour of a design colour, from its four components. */
inline juce::Colour toJuceColour (const Color& color) noexcept
{
    return juce::Colour (color.red, color.green, color.blue, color.alpha);
}

} // namespace Zenket::UI
