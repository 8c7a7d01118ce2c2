/*
 * Checks a skin at three depths: its sizes and colour rules against numbers worked out by hand,
 * its drawing operations for finite geometry, and single pixels of what they paint. SkinBench
 * carries the drawing tests: it lays out one editor height, owns the widgets that paint records
 * point at, and runs an operation through a context that notes non-finite geometry while drawing
 * into the bench's image. A list of named operations lets one loop run them at several sizes.
 * Since draw() first clears the image, the pixel tests read it after one draw and before the next.
 */
#include "framework/ui/DefaultSkin.h"
#include "framework/ui/EmbeddedFonts.h"
#include "framework/ui/SizeReference.h"
#include "tests/framework/ui/GeometryCheckingContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Zenket;
using UI::DefaultSkin;

//==============================================================================
TEST (DefaultSkinFonts, EmbeddedFacesAtTheTextSizeAndTheHeightsDerivedFromIt)
{
    using UI::EmbeddedFonts::Weight;
    UI::SizeReference sizes;
    sizes.layout (640.0f);
    DefaultSkin skin (&sizes);

    // T = 640 / 360 x 12 = 21.333 at the first height, twice that at 1280.
    for (const auto height : { 640.0f, 1280.0f })
    {
        SCOPED_TRACE (height);
        // The skin is built once and told nothing of the new height; it gets its sizes from the
        // object it was given, so a new layout there is enough.
        sizes.layout (height);
        const auto text = 21.333334f * height / 640.0f;

        // Compares typeface pointers, so the font must use the very object that EmbeddedFonts
        // hands out and not an equal one.
        EXPECT_EQ (skin.getLightFont().getTypefacePtr(), UI::EmbeddedFonts::getTypeface (Weight::light));
        EXPECT_EQ (skin.getRegularFont().getTypefacePtr(), UI::EmbeddedFonts::getTypeface (Weight::regular));
        EXPECT_EQ (skin.getBoldFont().getTypefacePtr(), UI::EmbeddedFonts::getTypeface (Weight::bold));
        EXPECT_NEAR (skin.getBoldFont().getHeight(), text, 1.0e-4f);
        EXPECT_NEAR (skin.getTitleHeight(), 1.5f * text, 1.0e-4f);
        EXPECT_NEAR (skin.getTextHeight(), text, 1.0e-4f);
        EXPECT_NEAR (skin.getTextHeight18(), 1.8f * text, 1.0e-4f);
        EXPECT_NEAR (skin.getTextHeight22(), 2.2f * text, 1.0e-4f);
        EXPECT_NEAR (skin.getTextHeight35(), 3.5f * text, 1.0e-4f);
    }

    // Going back from 1280 checks that nothing of the larger layout stays behind: 1.5 x 21.333 =
    // 32 and 2.2 x 21.333 = 46.93.
    sizes.layout (640.0f);
    EXPECT_NEAR (skin.getTitleHeight(), 32.0f, 1.0e-4f);
    EXPECT_NEAR (skin.getTextHeight22(), 46.93f, 0.01f);
    EXPECT_EQ (skin.getForegroundColour().getARGB(), 0xfff8f8f8u);
}

//==============================================================================
// The shared rules, against values worked out by hand.

TEST (DefaultSkinRules, EnabledAlphaAndTheFaceGradient)
{
    struct Case
    {
        float enabled;
        float alpha;
        juce::uint8 alphaByte;
    };

    // 0.4 + 0.6 e within 0..1, as a byte round (a x 255).
    const Case cases[] = { { 0.0f, 0.4f, 102 }, { 0.25f, 0.55f, 140 }, { 1.0f, 1.0f, 255 }, { -1.0f, 0.0f, 0 }, { 2.0f, 1.0f, 255 } };

    // The limit applies to the result, not to the argument: -1 gives 0.4 - 0.6 = -0.2, cut to 0,
    // where an argument raised to 0 would have given 0.4. Likewise 2 gives 1.6, cut to 1. At 0.25
    // the byte is 0.55 x 255 = 140.25, so 140.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.enabled);
        EXPECT_FLOAT_EQ (DefaultSkin::enabledAlpha (c.enabled), c.alpha);

        // Both ends carry the same alpha: the enabled state fades the whole face, and the gradient
        // changes only its brightness.
        const auto gradient = DefaultSkin::faceGradient (juce::Colour (0xffc86432), c.enabled, 0.0f, { 0, 10, 50, 30 });
        EXPECT_EQ (gradient.getColour (0).getAlpha(), c.alphaByte);
        EXPECT_EQ (gradient.getColour (1).getAlpha(), c.alphaByte);
    }

    // Top: the colour, divided by 1.2 when pressed (200 / 1.2 = 166.7, 100 / 1.2 = 83.3,
    // 50 / 1.2 = 41.7); bottom: two thirds of it (133.3, 66.7, 33.3); truncated.
    const auto pressed = DefaultSkin::faceGradient (juce::Colour (0xffc86432), 1.0f, 1.0f, { 0, 10, 50, 30 });
    // Read as bytes, these are 166, 83, 41 on top and 133, 66, 33 at the bottom, so each fraction
    // is dropped rather than rounded.
    EXPECT_EQ (pressed.getColour (0).getARGB(), 0xffa65329u);
    EXPECT_EQ (pressed.getColour (1).getARGB(), 0xff854221u);
    // The gradient spans the given area, from its top at 10 to 10 + 30 = 40.
    EXPECT_FLOAT_EQ (pressed.point1.y, 10.0f);
    EXPECT_FLOAT_EQ (pressed.point2.y, 40.0f);
    EXPECT_EQ (DefaultSkin::faceGradient (juce::Colour (0xffc86432), 1.0f, 0.0f, { 0, 0, 1, 1 }).getColour (0).getARGB(),
               0xffc86432u);
}

TEST (DefaultSkinRules, MultipliedAndBrightenedColours)
{
    struct Case
    {
        juce::uint32 colour;
        float k;
        juce::uint32 expected;
    };

    // Fractions are cut off: 255 x 0.5 = 127.5 gives 7f. For the same reason the digits of
    // 0.6666667f matter: as a float it lies just above two thirds, so 255 x k is cut to 170, not
    // 169.
    const Case multiplied[] = {
        { 0xffff8040, 0.5f, 0xff7f4020 },
        { 0xffff8040, 0.6666667f, 0xffaa552a },   // 170.0, 85.3, 42.7
        { 0x80ff8040, 0.5f, 0x807f4020 },         // alpha unchanged
    };

    for (const auto& c : multiplied)
        EXPECT_EQ (DefaultSkin::multiplied (juce::Colour (c.colour), c.k).getARGB(), c.expected);

    // 255 - (255 - c) x 0.952381: 29 gives 39.76, 0 gives 12.14, 255 stays.
    EXPECT_EQ (DefaultSkin::brightened (juce::Colour (0xff1d1d1d)).getARGB(), 0xff272727u);
    EXPECT_EQ (DefaultSkin::brightened (juce::Colour (0x4000ff00)).getARGB(), 0x400cff0cu);
}

TEST (DefaultSkinRules, ShadowParameters)
{
    struct Case
    {
        float editorHeight;
        float enabled;
        float press;
        int darkRadius;
        juce::Point<int> darkOffset;
        float darkAlpha;
        int lightRadius;
        juce::Point<int> lightOffset;
        float lightAlpha;
    };

    // M = 2 / 360 of the height: 3.556 at 640 (0.6 M = 2.13, 0.4 M = 1.42, -0.2 M = -0.71,
    // -0.3 M = -1.07) and 7.111 at 1280; all truncated towards zero.
    const Case cases[] = {
        { 640.0f, 1.0f, 0.0f, 2, { 1, 2 }, 0.7f, 1, { 0, -1 }, 0.2f },
        { 640.0f, 0.0f, 0.0f, 2, { 1, 2 }, 0.3f, 1, { 0, -1 }, 0.1f },
        { 640.0f, 1.0f, 1.0f, 2, { 1, 2 }, 0.28f, 1, { 0, -1 }, 0.08f },
        { 1280.0f, 1.0f, 0.0f, 4, { 2, 4 }, 0.7f, 2, { -1, -2 }, 0.2f },
        { 90.0f, 1.0f, 0.0f, 1, { 0, 0 }, 0.7f, 1, { 0, 0 }, 0.2f },   // M = 1: the radius floor
    };

    // The first three cases show how the alphas combine: a disabled control goes from 0.7 to 0.3
    // and from 0.2 to 0.1, while a full press multiplies by 0.4, as in 0.7 x 0.4 = 0.28 and 0.2 x
    // 0.4 = 0.08.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.editorHeight << " " << c.enabled << " " << c.press);
        UI::SizeReference sizes;
        sizes.layout (c.editorHeight);
        const auto margin = sizes.getMargin();

        const auto dark = DefaultSkin::darkShadow (margin, c.enabled, c.press);
        // With a small margin 0.6 M and 0.4 M are cut to 0, so a floor lifts both radii to 1;
        // juce::DropShadow expects a radius above 0.
        EXPECT_EQ (dark.radius, c.darkRadius);
        EXPECT_EQ (dark.offset, c.darkOffset);
        // Colour stores its alpha in a byte, so 0.7 can only be matched to within one step of 1 /
        // 255.
        EXPECT_NEAR (dark.colour.getFloatAlpha(), c.darkAlpha, 1.0f / 255.0f);
        EXPECT_EQ (dark.colour.withAlpha (1.0f).getARGB(), 0xff000000u);

        const auto light = DefaultSkin::lightShadow (margin, c.enabled, c.press);
        EXPECT_EQ (light.radius, c.lightRadius);
        // The direction of truncation shows in these negative offsets: -0.71 becomes 0, where
        // rounding down would give -1 and shift the shadow by a pixel.
        EXPECT_EQ (light.offset, c.lightOffset);
        EXPECT_NEAR (light.colour.getFloatAlpha(), c.lightAlpha, 1.0f / 255.0f);
        EXPECT_EQ (light.colour.withAlpha (1.0f).getARGB(), 0xffffffffu);
    }
}

TEST (DefaultSkinRules, TruncatedRectanglesRefuseNonFiniteParts)
{
    // Cut towards zero on both sides of it: -2.7 becomes -2 and 3.99 becomes 3.
    EXPECT_EQ (DefaultSkin::truncated ({ 1.9f, -2.7f, 10.5f, 3.99f }), juce::Rectangle<int> (1, -2, 10, 3));
    // Converting NaN or infinity to int is undefined in C++, so one such part makes the whole
    // rectangle empty.
    EXPECT_TRUE (DefaultSkin::truncated ({ std::nanf (""), 0.0f, 10.0f, 10.0f }).isEmpty());
    EXPECT_TRUE (DefaultSkin::truncated ({ 0.0f, 0.0f, INFINITY, 10.0f }).isEmpty());
}

//==============================================================================
namespace
{

/** A diagonal to stroke and a small square to fill, inside its area. */
class BoxIcon : public UI::Icon
{
public:
    juce::Path getStrokePath (const UI::IconArea& request) const override
    {
        juce::Path path;
        path.startNewSubPath (request.area.getTopLeft());
        path.lineTo (request.area.getBottomRight());
        return path;
    }

    juce::Path getFillPath (const UI::IconArea& request) const override
    {
        juce::Path path;
        // Takes a quarter of the width off each side, so a 40 x 40 area leaves a 20 x 20 square in
        // the middle.
        path.addRectangle (request.area.reduced (request.area.getWidth() / 4.0f));
        return path;
    }
};

/** One editor size: the skin, the widgets the records point at, and an image to draw on. */
class SkinBench
{
public:
    // The image, the records and the three sliders all take their size from imageArea, so a
    // position in a record is also a pixel position as long as the area starts at 0, 0. The button
    // and the combo box get no bounds: they lend their state and text, while the record says where
    // to draw.
    explicit SkinBench (float editorHeight, juce::Rectangle<int> imageArea)
        : area (imageArea.toFloat()), image (juce::Image::ARGB, imageArea.getWidth(), imageArea.getHeight(), true)
    {
        sizes.layout (640.0f);
        sizes.layout (editorHeight);

        for (auto* s : { &knob, &vertical, &horizontal })
        {
            s->setRange (0.0, 1.0);
            s->setValue (0.25, juce::dontSendNotification);
            s->setBounds (imageArea);
        }

        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        vertical.setSliderStyle (juce::Slider::LinearVertical);
        horizontal.setSliderStyle (juce::Slider::LinearHorizontal);
        // A text box would take its space from the slider, leaving the track shorter than the area
        // drawn on.
        vertical.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        horizontal.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        button.setButtonText ("Name");
        // JUCE reserves item id 0 for no selection, so ids start at 1.
        comboBox.addItem ("First", 1);
        comboBox.setSelectedId (1, juce::dontSendNotification);
    }

    // Fits any record type with bounds and colour. The other fields keep their defaults, and
    // widget pointers among them are left for the caller to set.
    template <typename Record>
    Record record (juce::Colour colour = juce::Colour (0xff00b8f8)) const
    {
        Record r;
        r.bounds = area;
        r.colour = colour;
        return r;
    }

    // The record holds the widget's address, so the widget must stay alive until the drawing is
    // done. The two visualizer values give the overlay operations something to show.
    UI::SliderPaintState slider (juce::Slider& widget) const
    {
        auto r = record<UI::SliderPaintState>();
        r.slider = &widget;
        const float values[] = { 0.1f, 0.8f };
        r.visualizerValues.assign (values, 2);
        return r;
    }

    /** Runs one operation on a fresh copy of the image, checking its geometry. */
    std::vector<std::string> draw (const std::function<void (juce::Graphics&)>& operation)
    {
        // Opaque black makes alpha readable as brightness: a value of 170 at alpha 0.4 ends up as
        // 68. It also wipes what the previous operation left.
        image.clear (image.getBounds(), juce::Colours::black);
        Testing::GeometryCheckingContext context (image);
        juce::Graphics g (context);
        operation (g);
        return context.problems;
    }

    juce::Rectangle<float> area;
    juce::Image image;
    // Has to precede skin, whose initialiser takes its address. The JUCE widgets below cannot be
    // copied, so the bench cannot either, and that address stays right.
    UI::SizeReference sizes;
    DefaultSkin skin { &sizes };
    juce::Slider knob, vertical, horizontal;
    juce::ToggleButton button;
    juce::ComboBox comboBox;
    UI::IconPtr icon = std::make_shared<BoxIcon>();
};

using Operation = std::function<void (juce::Graphics&, SkinBench&)>;

struct NamedOperation
{
    // Appears in the failure trace, so it tells apart the variants of one operation.
    std::string name;
    // Takes the bench as an argument instead of capturing it, so that one list serves benches of
    // different sizes.
    Operation run;
};

/** Every operation of the skin with ordinary records, and the degenerate records that
    would divide by zero. */
std::vector<NamedOperation> everyOperation()
{
    // The entries run in this order on one bench and share its widgets. The button's toggle state
    // therefore carries over: the entry named "on, name" switches it on, and the icon, increment
    // and overlay entries after it draw with it on.
    return {
        { "drawEditorBackground", [] (auto& g, SkinBench& b) { b.skin.drawEditorBackground (g, b.area); } },
        { "drawPanelBackground", [] (auto& g, SkinBench& b) { b.skin.drawPanelBackground (g, b.record<UI::ControlPaintState>()); } },
        { "drawPanelBackground (shape)", [] (auto& g, SkinBench& b)
          {
              auto r = b.record<UI::ControlPaintState>();
              r.shape.addRoundedRectangle (b.area.reduced (1.0f), 3.0f);
              b.skin.drawPanelBackground (g, r);
          } },
        { "drawBlockPanel", [] (auto& g, SkinBench& b) { b.skin.drawBlockPanel (g, b.record<UI::ControlPaintState>()); } },
        { "drawSlot", [] (auto& g, SkinBench& b) { b.skin.drawSlot (g, { b.area, juce::Colour (0xffff6759), 0.5f }); } },
        { "drawSlot (empty)", [] (auto& g, SkinBench& b) { b.skin.drawSlot (g, { b.area, juce::Colour(), 0.0f }); } },
        { "drawBoxPanel", [] (auto& g, SkinBench& b) { b.skin.drawBoxPanel (g, b.record<UI::ControlPaintState>()); } },
        { "drawButton (off, texts)", [] (auto& g, SkinBench& b)
          {
              auto r = b.record<UI::ButtonPaintState>();
              r.button = &b.button;
              r.texts = { "Off", "On" };
              r.hoverAmount = 0.5f;
              b.button.setToggleState (false, juce::dontSendNotification);
              b.skin.drawButton (g, r);
          } },
        { "drawButton (on, name)", [] (auto& g, SkinBench& b)
          {
              auto r = b.record<UI::ButtonPaintState>();
              r.button = &b.button;
              b.button.setToggleState (true, juce::dontSendNotification);
              b.skin.drawButton (g, r);
          } },
        { "drawToggleButton (icons)", [] (auto& g, SkinBench& b)
          {
              auto r = b.record<UI::ButtonPaintState>();
              r.button = &b.button;
              r.icons = { b.icon, b.icon };
              b.skin.drawToggleButton (g, r);
          } },
        { "drawIncrementButton", [] (auto& g, SkinBench& b)
          {
              auto r = b.record<UI::ButtonPaintState>();
              r.button = &b.button;
              b.skin.drawIncrementButton (g, r);
          } },
        { "drawButtonOverlay", [] (auto& g, SkinBench& b)
          {
              auto r = b.record<UI::ButtonPaintState>();
              const float values[] = { 0.3f, 1.0f, 0.6f };
              r.visualizerValues.assign (values, 3);
              r.hoverAmount = 1.0f;
              b.skin.drawButtonOverlay (g, r);
          } },
        { "drawRadioButtons (horizontal)", [] (auto& g, SkinBench& b)
          {
              auto r = b.record<UI::RadioButtonPaintState>();
              r.texts = { "A", "B", "C" };
              // A position between two items, as when the selection is still moving.
              r.selectionPosition = 1.4f;
              r.hoverAmount = 1.0f;
              b.skin.drawRadioButtons (g, r);
          } },
        { "drawRadioButtons (vertical, icons)", [] (auto& g, SkinBench& b)
          {
              auto r = b.record<UI::RadioButtonPaintState>();
              r.layout = UI::RadioButtonPaintState::verticalLayout;
              r.icons = { b.icon, b.icon };
              b.skin.drawRadioButtons (g, r);
          } },
        { "drawRadioButtons (page)", [] (auto& g, SkinBench& b)
          {
              auto r = b.record<UI::RadioButtonPaintState>();
              r.layout = UI::RadioButtonPaintState::pageLayout;
              r.texts = { "One", "Two" };
              b.skin.drawRadioButtons (g, r);
          } },
        { "drawRadioButtons (no items)", [] (auto& g, SkinBench& b)
          { b.skin.drawRadioButtons (g, b.record<UI::RadioButtonPaintState>()); } },
        { "drawKnob", [] (auto& g, SkinBench& b) { b.skin.drawKnob (g, b.slider (b.knob)); } },
        { "drawKnob (icon)", [] (auto& g, SkinBench& b)
          {
              auto r = b.slider (b.knob);
              r.icon = b.icon;
              b.skin.drawKnob (g, r);
          } },
        { "drawKnob (smaller than twice the margin)", [] (auto& g, SkinBench& b)
          {
              auto r = b.slider (b.knob);
              // Half of 1 pixel less the margin of 3.556 at height 640 is about -3.06: a radius
              // worked out that way would be negative, for the knob and for its overlay.
              r.bounds = { 0.0f, 0.0f, 1.0f, 1.0f };
              b.skin.drawKnob (g, r);
              b.skin.drawKnobOverlay (g, r);
          } },
        { "drawKnobOverlay", [] (auto& g, SkinBench& b) { b.skin.drawKnobOverlay (g, b.slider (b.knob)); } },
        { "drawVerticalSlider", [] (auto& g, SkinBench& b) { b.skin.drawVerticalSlider (g, b.slider (b.vertical)); } },
        { "drawVerticalSliderOverlay", [] (auto& g, SkinBench& b) { b.skin.drawVerticalSliderOverlay (g, b.slider (b.vertical)); } },
        { "drawHorizontalSlider (icon)", [] (auto& g, SkinBench& b)
          {
              auto r = b.slider (b.horizontal);
              r.icon = b.icon;
              b.skin.drawHorizontalSlider (g, r);
          } },
        { "drawHorizontalSliderOverlay (one value)", [] (auto& g, SkinBench& b)
          {
              auto r = b.slider (b.horizontal);
              const float value = 0.5f;
              r.visualizerValues.assign (&value, 1);
              b.skin.drawHorizontalSliderOverlay (g, r);
          } },
        { "linear sliders of length 0", [] (auto& g, SkinBench& b)
          {
              // Never given bounds, so its length is 0 although the record's bounds cover the
              // whole area: a proportion of the track would be a division by that length. The same
              // widget is then turned to the other axis.
              juce::Slider unlaid (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
              b.skin.drawVerticalSlider (g, b.slider (unlaid));
              b.skin.drawVerticalSliderOverlay (g, b.slider (unlaid));
              unlaid.setSliderStyle (juce::Slider::LinearHorizontal);
              b.skin.drawHorizontalSlider (g, b.slider (unlaid));
              b.skin.drawHorizontalSliderOverlay (g, b.slider (unlaid));
          } },
        { "drawDropdownList", [] (auto& g, SkinBench& b)
          {
              auto r = b.record<UI::DropdownListPaintState>();
              r.comboBox = &b.comboBox;
              b.skin.drawDropdownList (g, r);
          } },
        { "drawPopupBackground", [] (auto& g, SkinBench& b) { b.skin.drawPopupBackground (g, b.record<UI::ControlPaintState>()); } },
        { "drawPopupMenuItem", [] (auto& g, SkinBench& b)
          {
              auto r = b.record<UI::PopupMenuItemPaintState>();
              r.text = "Item";
              r.itemColour = juce::Colour (0xff977be4);
              r.hasSubMenu = true;
              r.highlighted = true;
              b.skin.drawPopupMenuItem (g, r);
          } },
        { "drawFilterPoint", [] (auto& g, SkinBench& b) { b.skin.drawFilterPoint (g, b.record<UI::ControlPaintState>()); } },
        { "drawValueVisualizer", [] (auto& g, SkinBench& b) { b.skin.drawValueVisualizer (g, b.record<UI::ValueVisualizerPaintState>()); } },
        { "drawValueVisualizerOverlay", [] (auto& g, SkinBench& b)
          {
              auto r = b.record<UI::ValueVisualizerPaintState>();
              const float values[] = { 0.2f, 0.5f, 0.9f };
              r.values.assign (values, 3);
              b.skin.drawValueVisualizerOverlay (g, r);
          } },
        { "drawValueVisualizerOverlay (zero-width range)", [] (auto& g, SkinBench& b)
          {
              auto r = b.record<UI::ValueVisualizerPaintState>();
              const float values[] = { 0.2f, 0.5f };
              r.values.assign (values, 2);
              // Scaling a value as (v - minimum) / (maximum - minimum) would give -0.3 / 0 for 0.2
              // and 0 / 0 for 0.5, an infinity and a NaN.
              r.minimum = r.maximum = 0.5f;
              b.skin.drawValueVisualizerOverlay (g, r);
          } },
        { "drawKeyboardKey", [] (auto& g, SkinBench& b)
          {
              for (const auto black : { false, true })
                  for (const auto press : { 0.0f, 1.0f })
                  {
                      auto key = b.record<UI::KeyboardKeyPaintState>();
                      key.isBlack = black;
                      key.pressAmount = press;
                      key.hoverAmount = 1.0f;
                      b.skin.drawKeyboardKey (g, key);
                  }
          } },
        { "drawWheel", [] (auto& g, SkinBench& b) { b.skin.drawWheel (g, b.record<UI::WheelPaintState>()); } },
    };
}

} // namespace

TEST (DefaultSkinDrawing, EveryOperationDrawsFiniteGeometryAtEverySize)
{
    // The two larger sizes are half as wide as they are high; 1 x 1 squeezes margins, lines and
    // text into a single pixel, where a size less its margins can fall below 0.
    const std::pair<float, juce::Rectangle<int>> sizes[] = { { 1.0f, { 0, 0, 1, 1 } },
                                                             { 640.0f, { 0, 0, 320, 640 } },
                                                             { 1280.0f, { 0, 0, 640, 1280 } } };

    for (const auto& [height, area] : sizes)
    {
        // One bench serves all operations at this size, which is why draw() clears the image each
        // time.
        SkinBench bench (height, area);

        for (const auto& operation : everyOperation())
        {
            SCOPED_TRACE (operation.name + " at height " + std::to_string (static_cast<int> (height)));
            const auto problems = bench.draw ([&] (juce::Graphics& g) { operation.run (g, bench); });
            EXPECT_TRUE (problems.empty()) << "first non-finite " << (problems.empty() ? "" : problems.front());
        }
    }
}

TEST (DefaultSkinDrawing, DegenerateRecordsDrawOnlyTheirBackground)
{
    SkinBench bench (640.0f, { 0, 0, 200, 60 });

    // A radio with no items: the background alone, one path.
    Testing::GeometryCheckingContext radio (bench.image);
    {
        // The context is used without draw(), which returns only the problems, because here the
        // number of filled paths counts. The inner block ends the Graphics object before that
        // number is read.
        juce::Graphics g (radio);
        bench.skin.drawRadioButtons (g, bench.record<UI::RadioButtonPaintState>());
    }
    EXPECT_EQ (radio.pathsFilled, 1);

    // A slider whose widget has no length: the track alone.
    juce::Slider unlaid (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    Testing::GeometryCheckingContext slider (bench.image);
    {
        juce::Graphics g (slider);
        bench.skin.drawHorizontalSlider (g, bench.slider (unlaid));
    }
    // The record still has full bounds, so the track can be drawn; only the parts placed by the
    // slider's value are left out.
    EXPECT_EQ (slider.pathsFilled, 1);

    // A knob smaller than twice the margin has no background: nothing.
    Testing::GeometryCheckingContext knob (bench.image);
    {
        juce::Graphics g (knob);
        auto r = bench.slider (bench.knob);
        // 6 is less than 2 x 3.556 = 7.11, so the margins use up the whole width.
        r.bounds = { 10.0f, 10.0f, 6.0f, 6.0f };
        bench.skin.drawKnob (g, r);
    }
    EXPECT_EQ (knob.pathsFilled, 0);
}

//==============================================================================
// Pixel probes on software-rendered images over black.

namespace
{
int red (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getRed(); }
int green (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getGreen(); }
} // namespace

// A two-state button with two different pictures: the first while off, the last while on.
TEST (DefaultSkinDrawing, ATwoStateButtonDrawsItsFirstIconOffAndItsLastOn)
{
    struct CountingIcon final : UI::Icon
    {
        juce::Path getStrokePath (const UI::IconArea& request) const override
        {
            ++asked;
            return BoxIcon().getStrokePath (request);
        }

        // Mutable because the skin asks through a const function.
        mutable int asked = 0;
    };

    SkinBench bench (640.0f, { 0, 0, 120, 40 });
    const auto off = std::make_shared<CountingIcon>();
    const auto on = std::make_shared<CountingIcon>();

    // Returns to off at the end, so an icon picked once and kept would be noticed.
    for (const bool state : { false, true, false })
    {
        SCOPED_TRACE (state ? "on" : "off");
        off->asked = on->asked = 0;
        auto r = bench.record<UI::ButtonPaintState>();
        r.button = &bench.button;
        r.icons = { off, on };
        bench.button.setToggleState (state, juce::dontSendNotification);
        bench.draw ([&] (juce::Graphics& g) { bench.skin.drawToggleButton (g, r); });

        // Asks whether, not how often: the number of times the skin requests a path in one draw is
        // left open.
        EXPECT_EQ (on->asked > 0, state);
        EXPECT_EQ (off->asked > 0, ! state);
    }
}

TEST (DefaultSkinPixels, AnEmptySlotHasNoColourBand)
{
    SkinBench bench (640.0f, { 0, 0, 200, 100 });
    const auto l = bench.sizes.getLineThickness();
    // Inside the band (1.5 C = 10.7 pixels above the inset bottom), clear of the plus sign.
    const auto y = static_cast<int> (100.0f - l - 4.0f);

    bench.draw ([&] (juce::Graphics& g) { bench.skin.drawSlot (g, { bench.area, juce::Colour (0xffff0000), 0.0f }); });
    // The slot itself is grey, where red and green are equal, so a lead of more than 20 comes from
    // the red band.
    EXPECT_GT (red (bench.image, 20, y), green (bench.image, 20, y) + 20) << "a filled slot shows its colour band";
    EXPECT_EQ (bench.image.getPixelAt (20, 20).getARGB(), 0xff2e2e2eu) << "above the band the slot is dark grey";

    bench.draw ([&] (juce::Graphics& g) { bench.skin.drawSlot (g, { bench.area, juce::Colour(), 0.0f }); });
    EXPECT_EQ (bench.image.getPixelAt (20, y).getARGB(), 0xff2e2e2eu) << "an empty slot has no band";

    // The plus sign is there either way, in the foreground colour.
    EXPECT_EQ (bench.image.getPixelAt (100, 50).getARGB(), 0xfff8f8f8u);
}

TEST (DefaultSkinPixels, ADisabledControlDrawsAtFortyPercentAlpha)
{
    SkinBench bench (640.0f, { 0, 0, 200, 60 });
    auto record = bench.record<UI::DropdownListPaintState>();
    record.colour = juce::Colour (0xffffffff);

    // The pill is two thirds of the colour (170) at A (e); probed clear of any text.
    bench.draw ([&] (juce::Graphics& g) { bench.skin.drawDropdownList (g, record); });
    EXPECT_NEAR (red (bench.image, 8, 30), 170, 1);

    record.enabledAmount = 0.0f;
    bench.draw ([&] (juce::Graphics& g) { bench.skin.drawDropdownList (g, record); });
    EXPECT_NEAR (red (bench.image, 8, 30), 68, 2);   // 170 x 0.4 over black

    // A fully transparent dropdown draws nothing.
    record.colour = juce::Colour();
    bench.draw ([&] (juce::Graphics& g) { bench.skin.drawDropdownList (g, record); });
    EXPECT_EQ (bench.image.getPixelAt (8, 30).getARGB(), 0xff000000u);
}

TEST (DefaultSkinPixels, TheKnobRingsGapSitsAtTheValuesAngle)
{
    SkinBench bench (640.0f, { 0, 0, 200, 200 });
    // The ring lies one margin inside the 200 pixel knob: 100 - 3.556 = 96.44 from the centre.
    const auto ringRadius = 100.0f - bench.sizes.getMargin();
    const auto rotary = bench.knob.getRotaryParameters();

    // JUCE's angles run clockwise from twelve o'clock.
    const auto ringPixel = [&] (float angle)
    {
        // Sine gives x and minus cosine gives y, as y grows downwards: angle 0 lands on (100, 4)
        // and a quarter turn on (196, 100).
        const auto x = static_cast<int> (std::round (100.0f + ringRadius * std::sin (angle)));
        const auto y = static_cast<int> (std::round (100.0f - ringRadius * std::cos (angle)));
        // Reads the bench's image, so it reflects the most recent draw.
        return green (bench.image, x, y);
    };

    for (const auto value : { 0.0, 0.25, 0.8, 1.0 })
    {
        SCOPED_TRACE (value);
        bench.knob.setValue (value, juce::dontSendNotification);
        auto record = bench.slider (bench.knob);
        record.colour = juce::Colour (0xff00ff00);
        bench.draw ([&] (juce::Graphics& g) { bench.skin.drawKnob (g, record); });

        // The range is 0 to 1, so the value is also the share of the sweep. With JUCE's default
        // angles of 1.2 pi and 2.8 pi, 0.25 gives 1.2 pi + 1.6 pi x 0.25 = 1.6 pi.
        const auto angle = rotary.startAngleRadians
                           + (rotary.endAngleRadians - rotary.startAngleRadians) * static_cast<float> (value);
        const auto pi = juce::MathConstants<float>::pi;

        // The ring (two thirds of green: 170) is open at the value and closed past the
        // 18-degree half gap on either side and opposite it.
        EXPECT_LT (ringPixel (angle), 40);
        // 0.15 pi is 27 degrees, 9 beyond the end of the gap. At value 0 the probe on the other
        // side, at 1.05 pi, lies before the slider's start angle and is still closed: the ring
        // runs all the way round and not just along the knob's travel.
        EXPECT_GT (ringPixel (angle + 0.15f * pi), 100);
        EXPECT_GT (ringPixel (angle - 0.15f * pi), 100);
        EXPECT_GT (ringPixel (angle + pi), 100);
    }
}
