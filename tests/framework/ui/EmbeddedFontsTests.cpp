/*
 * Checks that each font weight maps to its own embedded typeface and that fonts built from it go
 * on using that face. Identity is tested by comparing typeface pointers, so a substitute with the
 * same name would still fail.
 */
#include "framework/ui/EmbeddedFonts.h"

#include <gtest/gtest.h>

namespace Zenket::UI
{
namespace
{

using EmbeddedFonts::Weight;

TEST (EmbeddedFonts, EachWeightIsOneEmbeddedOswaldFace)
{
    const auto light = EmbeddedFonts::getTypeface (Weight::light);
    const auto regular = EmbeddedFonts::getTypeface (Weight::regular);
    const auto bold = EmbeddedFonts::getTypeface (Weight::bold);

    // These stop the test on a null face, before the names and styles are read through the
    // pointers.
    ASSERT_NE (light, nullptr);
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);
    EXPECT_NE (light, regular);
    EXPECT_NE (regular, bold);
    // A repeated request must return the same object, not a second load of the face; the pointer
    // comparisons in the next test rely on this.
    EXPECT_EQ (EmbeddedFonts::getTypeface (Weight::regular), regular);

    EXPECT_EQ (light->getName(), "Oswald");
    EXPECT_EQ (regular->getName(), "Oswald");
    EXPECT_EQ (bold->getName(), "Oswald");
    EXPECT_EQ (light->getStyle(), "Light");
    EXPECT_EQ (regular->getStyle(), "Regular");
    EXPECT_EQ (bold->getStyle(), "Bold");
}

TEST (EmbeddedFonts, FontsKeepTheEmbeddedTypefaceAtEveryHeight)
{
    for (auto weight : { Weight::light, Weight::regular, Weight::bold })
    {
        const auto embedded = EmbeddedFonts::getTypeface (weight);

        for (auto height : { 0.1f, 5.0f, 12.0f, 21.333334f, 64.0f, 500.0f })
        {
            // Heights run from 0.1 up to 1000, the doubled 500.
            auto font = EmbeddedFonts::makeFont (weight, height);
            EXPECT_EQ (font.getTypefacePtr(), embedded) << "height " << height;
            EXPECT_FLOAT_EQ (font.getHeight(), height);

            // A font derived by height alone keeps the face too.
            font.setHeight (height * 2.0f);
            EXPECT_EQ (font.getTypefacePtr(), embedded) << "height " << height * 2.0f;
            EXPECT_EQ (font.withHeight (height).getTypefacePtr(), embedded);
        }
    }
}

TEST (EmbeddedFonts, GlyphsComeFromTheFace)
{
    const auto font = EmbeddedFonts::makeFont (Weight::regular, 20.0f);
    // A positive width shows that the face supplies real advances for the text.
    EXPECT_GT (font.getStringWidthFloat ("Feedback"), 0.0f);
    EXPECT_GT (font.getAscent(), 0.0f);
}

} // namespace
} // namespace Zenket::UI
