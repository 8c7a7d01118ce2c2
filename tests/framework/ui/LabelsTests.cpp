/*
 * Checks how text labels get their look: fixed colour, centring and accessibility at construction,
 * and the font from the skin whenever the label is resized. The skin works out its font height
 * from a shared size reference, so laying that out anew changes what the next resize picks up, not
 * what the label holds now.
 */
#include "framework/ui/Labels.h"

#include "framework/ui/EmbeddedFonts.h"
#include "tests/support/RecordingSkin.h"

#include <gtest/gtest.h>

namespace Zenket::UI
{
namespace
{

struct LabelTest : testing::Test
{
    // Declared before the skin, which keeps its address, so it is also destroyed after it.
    SizeReference reference;
    Testing::RecordingSkin skin { &reference };

    void SetUp() override { reference.layout (640.0f); }
};

TEST_F (LabelTest, IsCentredWhiteAndHiddenFromAccessibility)
{
    UILabel label ("name", "Feedback");
    EXPECT_FALSE (label.isAccessible());
    EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xFFF8F8F8));
    EXPECT_EQ (label.getText(), "Feedback");
    EXPECT_EQ (label.getName(), "name");

    label.setText ("Other", juce::dontSendNotification);
    EXPECT_FALSE (label.isAccessible());
}

TEST_F (LabelTest, ResizeTakesTheSkinsLightFontAtItsSize)
{
    UILabel label;
    // The skin has to come before the bounds, because setting it does not touch the font.
    label.setSkin (&skin);
    label.setBounds (0, 0, 100, 30);
    // Compares typeface pointers, so the embedded fonts must return one shared object per weight.
    EXPECT_EQ (label.getFont().getTypefacePtr(), EmbeddedFonts::getTypeface (EmbeddedFonts::Weight::light));
    EXPECT_NEAR (label.getFont().getHeight(), 21.3333f, 1.0e-3f);

    // The editor grows by half: the font follows at the next resize only.
    reference.layout (960.0f);
    EXPECT_NEAR (label.getFont().getHeight(), 21.3333f, 1.0e-3f);
    // The size must really change, since JUCE calls resized() only then. The height is 960 x 12 /
    // 360 = 32.
    label.setBounds (0, 0, 150, 45);
    EXPECT_NEAR (label.getFont().getHeight(), 32.0f, 1.0e-3f);
}

TEST_F (LabelTest, TitleLabelUsesTheRegularFont)
{
    auto title = createTitleLabel ("title", "Delay");
    title->setSkin (&skin);
    reference.layout (960.0f);
    title->setBounds (0, 0, 150, 45);

    EXPECT_EQ (title->getFont().getTypefacePtr(), EmbeddedFonts::getTypeface (EmbeddedFonts::Weight::regular));
    EXPECT_NEAR (title->getFont().getHeight(), 32.0f, 1.0e-3f);
    EXPECT_FALSE (title->isAccessible());
}

TEST_F (LabelTest, ResizedWithoutASkinKeepsItsFont)
{
    UILabel label;
    label.setFont (juce::Font (17.0f));
    label.setBounds (0, 0, 100, 30);
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 17.0f);

    // A skin handed down later without a resize leaves the font too.
    label.setSkin (&skin);
    // Still 17, as no resize followed the skin.
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 17.0f);
}

} // namespace
} // namespace Zenket::UI
