/*
 * Checks custom look-and-feel classes by painting into small transparent images and reading the
 * pixels back. One must leave a window's corner resizer blank; the other must fill a text field
 * from the editor's own size, with corners that depend on whether a skin is set.
 */
#include "framework/ui/LookAndFeels.h"

#include "tests/support/RecordingSkin.h"

#include <gtest/gtest.h>

namespace Zenket::UI
{
namespace
{

// Counts a pixel with any alpha above zero, so even a faint antialiased edge registers.
int countPaintedPixels (const juce::Image& image)
{
    int painted = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            painted += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;

    return painted;
}

int paintCornerResizer (juce::LookAndFeel& lookAndFeel)
{
    juce::Component owner;
    owner.setBounds (0, 0, 200, 100);
    juce::ResizableCornerComponent resizer (&owner, nullptr);
    resizer.setLookAndFeel (&lookAndFeel);
    resizer.setBounds (0, 0, 16, 16);

    // Cleared to transparent, so whatever has alpha later was painted by the resizer.
    juce::Image image (juce::Image::ARGB, 16, 16, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        resizer.paintEntireComponent (g, false);
    }
    resizer.setLookAndFeel (nullptr);
    return countPaintedPixels (image);
}

TEST (DummyLookAndFeel, CornerResizerDrawsNothing)
{
    juce::LookAndFeel_V4 standard;
    DummyLookAndFeel dummy;

    // The standard look must paint something here; otherwise a zero from the dummy would prove
    // nothing.
    EXPECT_GT (paintCornerResizer (standard), 0);
    EXPECT_EQ (paintCornerResizer (dummy), 0);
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
    // Larger than the 60 x 30 editor, so paint spilling over the field's edges would land on the
    // image.
    juce::Image image (juce::Image::ARGB, 80, 50, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        lookAndFeel.fillTextEditorBackground (g, 10, 10, editor);
        lookAndFeel.drawTextEditorOutline (g, 60, 30, editor);
    }

    // Inside the field (beyond the 10 x 10 JUCE passed), and outside it.
    EXPECT_EQ (image.getPixelAt (30, 15), juce::Colour (0xFF2E2E2E));
    // Near the lower right corner but within its curve: the arc's centre is about (52.9, 22.9),
    // and this pixel is under 4 from it, less than the 7.1 radius.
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
    // The same pixel that stays clear with a skin is filled here.
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xFF2E2E2E));
}

} // namespace
} // namespace Zenket::UI
