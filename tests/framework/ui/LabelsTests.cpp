#include "framework/ui/Labels.h"
#include "framework/ui/LookAndFeels.h"

#include "framework/ui/EmbeddedFonts.h"
#include "tests/support/RecordingSkin.h"

#include <gtest/gtest.h>

namespace Zenket::UI
{
namespace
{

struct LabelTest : testing::Test
{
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
    label.setSkin (&skin);
    label.setBounds (0, 0, 100, 30);
    EXPECT_EQ (label.getFont().getTypefacePtr(), EmbeddedFonts::getTypeface (EmbeddedFonts::Weight::light));
    EXPECT_NEAR (label.getFont().getHeight(), 21.3333f, 1.0e-3f);

    // The editor grows by half: the font follows at the next resize only.
    reference.layout (960.0f);
    EXPECT_NEAR (label.getFont().getHeight(), 21.3333f, 1.0e-3f);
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
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 17.0f);
}

//==============================================================================
TEST (TextEditorLookAndFeel, FillsTheWholeFieldInDarkGreyWhateverSizeJucePasses)
{
    SizeReference reference;
    reference.layout (640.0f);
    Testing::RecordingSkin skin (&reference);
    TextEditorLookAndFeel lookAndFeel;
    lookAndFeel.setSkin (&skin);

    juce::TextEditor editor;
    editor.setBounds (0, 0, 60, 30);
    juce::Image image (juce::Image::ARGB, 80, 50, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        lookAndFeel.fillTextEditorBackground (g, 10, 10, editor);
        lookAndFeel.drawTextEditorOutline (g, 60, 30, editor);
    }

    // Inside the field (beyond the 10 x 10 JUCE passed), and outside it.
    EXPECT_EQ (image.getPixelAt (30, 15), juce::Colour (0xFF2E2E2E));
    EXPECT_EQ (image.getPixelAt (55, 25), juce::Colour (0xFF2E2E2E));
    EXPECT_EQ (image.getPixelAt (70, 40).getAlpha(), 0);
    // The corners are rounded (corner 7.1 at 640): the very corner stays clear.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
}

TEST (TextEditorLookAndFeel, WithoutASkinDrawsSquareCorners)
{
    TextEditorLookAndFeel lookAndFeel;
    juce::TextEditor editor;
    editor.setBounds (0, 0, 20, 10);
    juce::Image image (juce::Image::ARGB, 20, 10, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        lookAndFeel.fillTextEditorBackground (g, 20, 10, editor);
    }
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xFF2E2E2E));
}

} // namespace
} // namespace Zenket::UI
