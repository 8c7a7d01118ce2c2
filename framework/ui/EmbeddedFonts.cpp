/*
 * Makes the three embedded Oswald typefaces together when the first one is asked for and keeps
 * them in a single shared object. getTypeface picks one of them by weight, and makeFont wraps that
 * face in a font and then changes nothing but its height, which keeps the in-memory face attached.
 * JUCE deletes the shared object at shutdown.
 */
#include "framework/ui/EmbeddedFonts.h"

#include <BinaryData.h>

namespace Zenket::UI::EmbeddedFonts
{
namespace
{

/** Held until JUCE's shutdown, beside the font machinery that reads them. */
class Typefaces : public juce::DeletedAtShutdown
{
public:
    Typefaces()
        : light (make (VarneFonts::Oswald_300Light_ttf, VarneFonts::Oswald_300Light_ttfSize)),
          regular (make (VarneFonts::Oswald_400Regular_ttf, VarneFonts::Oswald_400Regular_ttfSize)),
          bold (make (VarneFonts::Oswald_700Bold_ttf, VarneFonts::Oswald_700Bold_ttfSize))
    {
    }

    // Resets the singleton pointer, which would otherwise still point at this deleted object.
    ~Typefaces() override { clearSingletonInstance(); }

    juce::Typeface::Ptr get (Weight weight) const
    {
        switch (weight)
        {
            case Weight::light: return light;
            case Weight::bold: return bold;
            case Weight::regular: break;
        }

        return regular;
    }

    JUCE_DECLARE_SINGLETON (Typefaces, false)

private:
    static juce::Typeface::Ptr make (const char* data, int size)
    {
        return juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size));
    }

    juce::Typeface::Ptr light, regular, bold;
};

JUCE_IMPLEMENT_SINGLETON (Typefaces)

} // namespace

juce::Typeface::Ptr getTypeface (Weight weight)
{
    return Typefaces::getInstance()->get (weight);
}

juce::Font makeFont (Weight weight, float height)
{
    juce::Font font (getTypeface (weight));
    font.setHeight (height);
    return font;
}

} // namespace Zenket::UI::EmbeddedFonts
