#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Zenket::UI
{

/** The Oswald faces the program carries in its own data (Light 300, Regular 400, Bold 700).

    Each typeface is made once per process from the embedded bytes. A font built on one
    keeps it only while just its height changes: setTypefaceName, setTypefaceStyle,
    setStyleFlags, boldened and withStyle drop the in-memory face and fall back silently
    to an installed one, so bold text uses the bold face instead.
*/
namespace EmbeddedFonts
{
    enum class Weight
    {
        light,
        regular,
        bold
    };

    /** The embedded typeface of a weight; the same object at every call. */
    juce::Typeface::Ptr getTypeface (Weight weight);

    /** A font on the embedded typeface with the given height. */
    juce::Font makeFont (Weight weight, float height);
} // namespace EmbeddedFonts

} // namespace Zenket::UI
