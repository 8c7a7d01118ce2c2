/*
 * Paints the default look of panels, buttons, sliders, menus, keyboard and wheel with JUCE from
 * paint states that carry bounds, colour and animation amounts. Lengths are read from the size
 * reference while painting, so a resize takes effect at the next paint without rebuilding
 * anything. Raised elements are layered in a fixed order: shadows, then a gradient face, then a
 * slightly smaller flat fill that leaves the face as a rim. Sunk ones use an inner shadow, which
 * narrows the clip. Sliders, buttons and value visualisers have a second, overlay pass that draws
 * live values over the base pass.
 */
#include "framework/ui/DefaultSkin.h"

#include "framework/design/Color.h"
#include "framework/ui/EmbeddedFonts.h"
#include "framework/ui/JuceColour.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zenket::UI
{

namespace
{
    const juce::Colour nearBlack = toJuceColour (Colors::nearBlack);
    const juce::Colour darkGrey = toJuceColour (Colors::darkGrey);
    const juce::Colour lightGrey = toJuceColour (Colors::lightGrey);
    const juce::Colour grey = toJuceColour (Colors::grey);
    const juce::Colour black = toJuceColour (Colors::black);
    const juce::Colour white = toJuceColour (Colors::white);
    const juce::Colour skyBlue = toJuceColour (Colors::skyBlue);

    constexpr float twoThirds = 0.6666667f;
    constexpr float pi = juce::MathConstants<float>::pi;

    // The comparison is written so that NaN, which compares false, also becomes 0; a plain
    // std::max (value, 0.0f) would let it through.
    float atLeastZero (float value) noexcept { return value > 0.0f ? value : 0.0f; }

    // Clamps the size but keeps the position, so an area too small for its inset collapses to an
    // empty rectangle instead of one with negative size.
    juce::Rectangle<float> clampedRectangle (float x, float y, float w, float h) noexcept
    {
        return { x, y, atLeastZero (w), atLeastZero (h) };
    }

    // A width of 10 with an inset of 2 gives 6; with an inset of 6 it would give -2 and becomes 0,
    // while the left edge still moves in by 6.
    juce::Rectangle<float> insetClamped (juce::Rectangle<float> area, float inset) noexcept
    {
        return clampedRectangle (area.getX() + inset, area.getY() + inset, area.getWidth() - 2.0f * inset,
                                 area.getHeight() - 2.0f * inset);
    }

    // The corner is clamped because callers pass differences such as corner() - 0.5f * line(),
    // which can fall below zero.
    juce::Path roundedRectangle (juce::Rectangle<float> area, float cornerSize)
    {
        juce::Path path;
        path.addRoundedRectangle (area, atLeastZero (cornerSize));
        return path;
    }

    // The product is truncated to 8 bits, so k must stay within 0 to 1: a larger factor could push
    // a channel past 255, which the cast cannot represent. Alpha is kept, so callers set it
    // separately afterwards.
    juce::Colour scaledChannels (juce::Colour colour, float k) noexcept
    {
        const auto channel = [k] (juce::uint8 value) { return static_cast<juce::uint8> (static_cast<float> (value) * k); };
        return juce::Colour (channel (colour.getRed()), channel (colour.getGreen()), channel (colour.getBlue()),
                             colour.getAlpha());
    }

    // Round caps extend each open end by half the thickness, which gives arcs and ticks soft ends
    // slightly beyond their nominal length.
    juce::PathStrokeType curvedRounded (float thickness)
    {
        return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
    }

    juce::PathStrokeType miteredButt (float thickness)
    {
        return { thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt };
    }

    // Uses whatever colour is current on g for both paths, so the caller must set it first. The
    // areas are separate because an icon may be outlined in one place and filled in another.
    void drawIcon (juce::Graphics& g, const Icon& icon, const IconArea& strokeArea, const IconArea& fillArea,
                   const juce::PathStrokeType& stroke)
    {
        g.strokePath (icon.getStrokePath (strokeArea), stroke);
        g.fillPath (icon.getFillPath (fillArea));
    }

    // Rounds to the nearest pixel, unlike truncated(), which cuts towards zero. NaN or infinity
    // gives an empty rectangle, since such values have no integer equivalent.
    juce::Rectangle<int> nearest (juce::Rectangle<float> area) noexcept
    {
        const auto finite = std::isfinite (area.getX()) && std::isfinite (area.getY()) && std::isfinite (area.getWidth())
                            && std::isfinite (area.getHeight());
        return finite ? area.toNearestInt() : juce::Rectangle<int>();
    }

    /** Whether a linear slider's widget can place values: a widget of no length would
        divide by zero. */
    bool isLinear (const juce::Slider& slider) noexcept
    {
        // This tests the orientation alone; both callers check the widget's length themselves.
        // JUCE's getPositionOfValue is meant for these styles and asserts on a rotary one.
        return slider.isHorizontal() || slider.isVertical();
    }
} // namespace

//==============================================================================
DefaultSkin::DefaultSkin (SizeReference* reference)
    : Skin (reference),
      lightFont (EmbeddedFonts::makeFont (EmbeddedFonts::Weight::light, 12.0f)),
      regularFont (EmbeddedFonts::makeFont (EmbeddedFonts::Weight::regular, 12.0f)),
      boldFont (EmbeddedFonts::makeFont (EmbeddedFonts::Weight::bold, 12.0f)),
      foregroundColour (toJuceColour (Colors::white))
{
}

// Without a size reference, lengths fall back to 1, so strokes keep a visible width, while text
// and corner sizes fall back to 0, which means square corners.
float DefaultSkin::line() const { return sizeReference != nullptr ? sizeReference->getLineThickness() : 1.0f; }
float DefaultSkin::halfLine() const { return sizeReference != nullptr ? sizeReference->getHalfLineThickness() : 1.0f; }
float DefaultSkin::margin() const { return sizeReference != nullptr ? sizeReference->getMargin() : 1.0f; }
float DefaultSkin::point() const { return sizeReference != nullptr ? sizeReference->getPointSize() : 1.0f; }
float DefaultSkin::text() const { return sizeReference != nullptr ? sizeReference->getTextSize() : 0.0f; }
float DefaultSkin::corner() const { return sizeReference != nullptr ? sizeReference->getCornerSize() : 0.0f; }

// The members stay at the height they were created with; each call returns a copy at the current
// text size, so fonts follow a resize by themselves.
juce::Font DefaultSkin::getLightFont() const { return lightFont.withHeight (text()); }
juce::Font DefaultSkin::getRegularFont() const { return regularFont.withHeight (text()); }
juce::Font DefaultSkin::getBoldFont() const { return boldFont.withHeight (text()); }

//==============================================================================
float DefaultSkin::enabledAlpha (float enabledAmount) noexcept
{
    // A disabled element keeps 0.4 opacity, a half-enabled one gets 0.7 and an enabled one 1. The
    // clamp keeps an animation overshoot inside the range that withAlpha accepts.
    return juce::jlimit (0.0f, 1.0f, 0.4f + 0.6f * enabledAmount);
}

juce::Colour DefaultSkin::multiplied (juce::Colour colour, float k) noexcept
{
    return scaledChannels (colour, k);
}

juce::Colour DefaultSkin::brightened (juce::Colour colour) noexcept
{
    // Shrinks each channel's distance to 255 by about 5 %, so the result cannot overflow: 0
    // becomes 12, 100 becomes 107 and 255 stays 255.
    const auto channel = [] (juce::uint8 value)
    { return static_cast<juce::uint8> (255.0f - (255.0f - static_cast<float> (value)) * 0.952381f); };
    return juce::Colour (channel (colour.getRed()), channel (colour.getGreen()), channel (colour.getBlue()),
                         colour.getAlpha());
}

juce::DropShadow DefaultSkin::darkShadow (float m, float enabledAmount, float pressAmount)
{
    // Pressing removes 60 % of the shadow, so the element seems to move closer to the surface:
    // enabled opacity drops from 0.7 to 0.28. For a margin of 10 the radius is 6 and the offset is
    // 4 right, 6 down. The radius is kept at 1 or more because juce::DropShadow requires a
    // positive one.
    const auto alpha = (1.0f - 0.6f * pressAmount) * (0.3f + 0.4f * enabledAmount);
    return { juce::Colour (0xff000000).withAlpha (alpha), static_cast<int> (std::max (1.0f, 0.6f * m)),
             { static_cast<int> (0.4f * m), static_cast<int> (0.6f * m) } };
}

juce::DropShadow DefaultSkin::lightShadow (float m, float enabledAmount, float pressAmount)
{
    // The counterpart of the dark shadow, offset up and to the left as if lit from there. A margin
    // of 10 gives radius 4 and offset -2, -3; the opacity is far lower, 0.2 when enabled and 0.1
    // when disabled.
    const auto alpha = (1.0f - 0.6f * pressAmount) * (0.1f + 0.1f * enabledAmount);
    return { juce::Colour (0xffffffff).withAlpha (alpha), static_cast<int> (std::max (1.0f, 0.4f * m)),
             { static_cast<int> (-0.2f * m), static_cast<int> (-0.3f * m) } };
}

juce::ColourGradient DefaultSkin::faceGradient (juce::Colour colour, float enabledAmount, float pressAmount,
                                                juce::Rectangle<float> area)
{
    const auto alpha = enabledAlpha (enabledAmount);
    // Pressing darkens the top alone, from factor 1 down to about 0.83, which brings it nearer to
    // the bottom's two thirds and makes the face look flatter.
    const auto top = scaledChannels (colour, 1.0f / (1.0f + 0.2f * pressAmount)).withAlpha (alpha);
    const auto bottom = scaledChannels (colour, twoThirds).withAlpha (alpha);
    // Both points share x = 0, so the blend is purely vertical and depends on the area's top and
    // height, not on its horizontal position.
    return { top, 0.0f, area.getY(), bottom, 0.0f, area.getY() + area.getHeight(), false };
}

// Cuts towards zero, so 3.9 becomes 3 and -3.9 becomes -3. One non-finite component makes the
// whole result empty, so text or a clip placed with it disappears instead of landing at an
// arbitrary position.
juce::Rectangle<int> DefaultSkin::truncated (juce::Rectangle<float> area) noexcept
{
    const auto toInt = [] (float value)
    {
        if (! std::isfinite (value))
            return std::numeric_limits<int>::min();

        // The limit serves two purposes: the cast stays within the range of int, and no finite
        // value can equal the minimum int that marks a non-finite one.
        return static_cast<int> (juce::jlimit (-1.0e9f, 1.0e9f, value));
    };

    const int values[] = { toInt (area.getX()), toInt (area.getY()), toInt (area.getWidth()), toInt (area.getHeight()) };

    for (auto value : values)
        if (value == std::numeric_limits<int>::min())
            return {};

    return { values[0], values[1], values[2], values[3] };
}

//==============================================================================
void DefaultSkin::drawShadows (juce::Graphics& g, const juce::Path& path, float enabledAmount, float pressAmount) const
{
    // Callers draw the face after this, because JUCE paints the blurred shape beneath the path's
    // interior too, not just around it. The light shadow comes second and so lies over the dark
    // one where they overlap.
    darkShadow (margin(), enabledAmount, pressAmount).drawForPath (g, path);
    lightShadow (margin(), enabledAmount, pressAmount).drawForPath (g, path);
}

// The clip is left narrowed to the path on return. Callers therefore hold a saved state, and
// anything they draw before restoring it is cut to the path as well; drawLinearSlider draws its
// bar that way.
void DefaultSkin::drawInnerShadow (juce::Graphics& g, const juce::Path& path, float enabledAmount) const
{
    // The ring around the element casts its shadows inwards, so the element looks sunk.
    auto ring = path;
    const auto outer = path.getBounds();
    // The frame reaches 10 pixels beyond the path on each side, giving the shadows a solid shape
    // to be cast from.
    ring.addRectangle (clampedRectangle (outer.getX() - 10.0f, outer.getY() - 10.0f, outer.getWidth() + 20.0f,
                                         outer.getHeight() + 20.0f));
    // With the even-odd rule a point inside both the frame and the element counts twice and stays
    // unfilled. This turns the element into a hole; with non-zero winding the ring could come out
    // as a solid block.
    ring.setUsingNonZeroWinding (false);

    // The clip must be set before the shadows are drawn, otherwise they would also spill outside
    // the element.
    g.reduceClipRegion (path);
    drawShadows (g, ring, enabledAmount, 0.0f);
}

void DefaultSkin::fillFace (juce::Graphics& g, const juce::Path& path, const ControlPaintState& d,
                            juce::Rectangle<float> area) const
{
    // The area sets just the vertical span of the gradient; the path decides what is painted.
    // Callers pass the path's own rectangle so that the blend covers it from top to bottom.
    g.setGradientFill (faceGradient (d.colour, d.enabledAmount, d.pressAmount, area));
    g.fillPath (path);
}

void DefaultSkin::drawDot (juce::Graphics& g, const ControlPaintState& d) const
{
    const juce::Graphics::ScopedSaveState save (g);

    // Shrinks the dot when the bounds are clearly narrower than the point size: at point size 10 a
    // width of 8 gives 6, since 10 exceeds 8.8, while a width of 10 keeps 10. drawKnob chooses
    // between the same two sizes, so change the factors together.
    auto diameter = point() > 1.1f * d.bounds.getWidth() ? 0.6f * point() : point();
    diameter += halfLine() * d.hoverAmount;

    // Centring after the hover growth lets the dot expand evenly on all sides instead of drifting.
    const auto circleArea = juce::Rectangle<float> (diameter, diameter).withCentre (d.bounds.getCentre());
    juce::Path circle;
    circle.addEllipse (circleArea);

    drawShadows (g, circle, d.enabledAmount, d.pressAmount);
    fillFace (g, circle, d, circleArea);

    // Scaling about the centre leaves a rim of 5 % of the diameter all round, where the gradient
    // face stays visible.
    circle.applyTransform (juce::AffineTransform::scale (0.9f, 0.9f, circleArea.getCentreX(), circleArea.getCentreY()));
    g.setColour (multiplied (d.colour, twoThirds).withAlpha (enabledAlpha (d.enabledAmount)));
    g.fillPath (circle);
}

void DefaultSkin::drawPanelShape (juce::Graphics& g, const ControlPaintState& d) const
{
    const auto l = line();
    const auto& b = d.bounds;

    // Only a custom shape casts shadows; the default rounded rectangle is painted without them.
    if (! d.shape.isEmpty())
        drawShadows (g, d.shape, d.enabledAmount, d.pressAmount);

    const auto shape = d.shape.isEmpty()
                           ? roundedRectangle (clampedRectangle (b.getX() + l, b.getY() + l, b.getWidth() - 2.0f * l,
                                                                 b.getHeight() - 2.0f * l),
                                               corner())
                           : d.shape;

    g.setColour (nearBlack);
    g.fillPath (shape);

    // The tint is translucent, about half opaque at the top and a fifth at the bottom, so it
    // colours the dark fill beneath instead of replacing it. The dark fill must therefore come
    // first.
    juce::ColourGradient tint (d.colour.withAlpha (static_cast<juce::uint8> (0x80)), 0.0f, b.getY() + l,
                               d.colour.withAlpha (static_cast<juce::uint8> (0x33)), 0.0f,
                               atLeastZero (b.getHeight() - 2.0f * l), false);
    // An inactive container keeps its tint at 90 % of its active strength.
    tint.multiplyOpacity (0.9f + (1.0f - 0.9f) * d.enabledAmount);
    g.setGradientFill (tint);
    g.fillPath (shape);
}

void DefaultSkin::drawRaisedBar (juce::Graphics& g, const ControlPaintState& d, juce::Rectangle<float> bar,
                                 float cornerSize) const
{
    const auto path = roundedRectangle (bar, cornerSize);
    drawShadows (g, path, d.enabledAmount, d.pressAmount);
    fillFace (g, path, d, bar);

    // This flat colour equals the lower end of the face gradient. At full opacity the rim left by
    // the inset therefore shows as a highlight along the top and fades out towards the bottom.
    g.setColour (multiplied (d.colour, twoThirds).withAlpha (enabledAlpha (d.enabledAmount)));
    g.fillPath (roundedRectangle (insetClamped (bar, 0.5f * halfLine()), cornerSize));
}

//==============================================================================
void DefaultSkin::drawEditorBackground (juce::Graphics& g, juce::Rectangle<float> area)
{
    const juce::Graphics::ScopedSaveState save (g);
    // Just the height of the area is used, as the end of the gradient. fillAll paints the whole
    // clip region, and beyond the gradient's end the last colour continues.
    g.setGradientFill (juce::ColourGradient (brightened (nearBlack), 0.0f, 0.0f, nearBlack, 0.0f, area.getHeight(), false));
    g.fillAll();
}

void DefaultSkin::drawPanelBackground (juce::Graphics& g, const ControlPaintState& d)
{
    const juce::Graphics::ScopedSaveState save (g);
    drawPanelShape (g, d);
}

void DefaultSkin::drawBlockPanel (juce::Graphics& g, const ControlPaintState& d)
{
    const juce::Graphics::ScopedSaveState save (g);
    drawPanelShape (g, d);

    const auto l = line();
    const auto x = d.bounds.getX();
    const auto y = d.bounds.getY();
    const auto bandWidth = atLeastZero (d.bounds.getWidth() - 2.0f * l);
    const auto titleHeight = getTitleHeight();

    // The top corners alone are rounded, to follow the panel's outline; the lower edge stays
    // straight where the title meets the content.
    juce::Path band;
    band.addRoundedRectangle (x + l, y + l, bandWidth, titleHeight, atLeastZero (corner()), atLeastZero (corner()), true,
                              true, false, false);
    g.setColour (d.colour.withAlpha (static_cast<juce::uint8> (0x33)));
    g.fillPath (band);

    // The grip: two columns of three dots at the band's right end.
    const auto dot = 1.5f * l;
    // The dots sit in a square of the title height at the band's end. For a title height of 24,
    // left is 14 before the end, the columns are 4 apart and the rows lie at 8, 12 and 16, which
    // is centred on the band.
    const auto left = x + l + bandWidth - titleHeight + titleHeight / 2.4f;
    const auto columnStep = atLeastZero (titleHeight - 2.0f * titleHeight / 2.4f);
    const auto rowStep = 0.5f * atLeastZero (titleHeight - 2.0f * titleHeight / 3.0f);

    g.setColour (foregroundColour);

    for (int column = 0; column < 2; ++column)
        for (int row = 0; row < 3; ++row)
            g.fillEllipse (left + dot + static_cast<float> (column) * columnStep,
                           y + l + titleHeight / 3.0f + static_cast<float> (row) * rowStep - dot / 2.0f, dot, dot);
}

void DefaultSkin::drawSlot (juce::Graphics& g, const SlotDrawInfo& s)
{
    const juce::Graphics::ScopedSaveState save (g);
    const auto l = line();
    const auto c = corner();
    const auto area = clampedRectangle (s.area.getX() + l, s.area.getY() + l, s.area.getWidth() - 2.0f * l,
                                        s.area.getHeight() - 2.0f * l);

    g.setColour (darkGrey);
    g.fillPath (roundedRectangle (area, c));

    // A transparent black colour is an empty slot: no band.
    if (s.colour.getARGB() != 0)
    {
        juce::Path band;
        // At 1.5 corner sizes high, the band has room for its rounded lower corners, which then
        // coincide with those of the slot behind it.
        band.addRoundedRectangle (area.getX(), area.getY() + area.getHeight() - 1.5f * c, area.getWidth(), 1.5f * c,
                                  atLeastZero (c), atLeastZero (c), false, false, true, true);
        g.setColour (s.colour.withAlpha (static_cast<juce::uint8> (0x33)));
        g.fillPath (band);
    }

    // Size of the plus sign drawn as two crossing bars. With a text height of 20 and no hover the
    // arm is 12 long and 3 thick; hovering lengthens it by up to half a half-line.
    const auto arm = 0.5f * halfLine() * s.hover + 0.6f * getTextHeight();
    const auto thickness = 0.25f * arm;
    const auto centre = area.getCentre();

    g.setColour (foregroundColour);
    g.fillRoundedRectangle (centre.x - arm / 2.0f, centre.y - thickness / 2.0f, arm, thickness, 0.25f * thickness);
    g.fillRoundedRectangle (centre.x - thickness / 2.0f, centre.y - arm / 2.0f, thickness, arm, 0.25f * thickness);
}

void DefaultSkin::drawBoxPanel (juce::Graphics& g, const ControlPaintState& d)
{
    const juce::Graphics::ScopedSaveState save (g);
    const auto m = margin();
    // Works on a copy because the default outline is added to it when the state brings no shape.
    juce::Path outline = d.shape;

    if (outline.isEmpty())
        outline.addRoundedRectangle (m, m, d.bounds.getWidth() - 2.0f * m, d.bounds.getHeight() - 2.0f * m,
                                     atLeastZero (corner()));

    // The box is an outline without fill, and its opacity moves just from 0.4 when inactive to 0.5
    // when active.
    g.setColour (d.colour.withAlpha (0.4f + (0.5f - 0.4f) * d.enabledAmount));
    g.strokePath (outline, miteredButt (halfLine()));
}

//==============================================================================
void DefaultSkin::drawButton (juce::Graphics& g, ButtonPaintState& d)
{
    const juce::Graphics::ScopedSaveState save (g);
    const auto h = halfLine();
    // Hovering pushes each edge out by up to half a half-line: with a half-line of 2 and full
    // hover the face grows by 1 pixel per side and stays centred on its bounds.
    const auto grow = 0.5f * h * d.hoverAmount;
    const auto face = clampedRectangle (d.bounds.getX() - grow, d.bounds.getY() - grow, d.bounds.getWidth() + 2.0f * grow,
                                        d.bounds.getHeight() + 2.0f * grow);
    const auto outline = roundedRectangle (face, corner());
    const auto isOn = d.button != nullptr && d.button->getToggleState();
    // Only the toggle style sinks when on. A button of another style that is on stays raised but
    // still shows its last text or icon below.
    const auto sunk = d.style == ButtonPaintState::toggleStyle && isOn;
    const auto alpha = enabledAlpha (d.enabledAmount);

    if (! sunk)
    {
        drawShadows (g, outline, d.enabledAmount, d.pressAmount);
        fillFace (g, outline, d, face);
    }

    // A sunk button has no gradient face behind it, so it gets the lighter factor 0.8 and no
    // inset. A raised one gets about 0.67 and leaves a thin rim of the face.
    const auto k = sunk ? 0.25f : 0.5f;
    g.setColour (multiplied (d.colour, 1.0f / (1.0f + k)).withAlpha (alpha));
    g.fillPath (roundedRectangle (insetClamped (face, sunk ? 0.0f : 0.5f * h), corner()));

    if (sunk)
    {
        // The inner scope undoes the clip that drawInnerShadow leaves behind, so the label or icon
        // drawn next is not cut by the outline.
        const juce::Graphics::ScopedSaveState innerSave (g);
        drawInnerShadow (g, outline, d.enabledAmount);
    }

    g.setColour (foregroundColour.withAlpha (alpha));

    // Icons take precedence over texts. If the chosen icon is null nothing is drawn in its place,
    // not even the label.
    if (d.icons.empty())
    {
        auto font = d.style == ButtonPaintState::systemStyle ? getRegularFont() : getLightFont();

        // A button lower than the text height gets a smaller font, so that the line still fits
        // into it.
        if (font.getHeight() > d.bounds.getHeight())
            font.setHeight (d.bounds.getHeight());

        juce::String label;

        // The last text stands for on and the first for off, so a single text serves both states.
        // Without texts the button's name is shown, and without a button the label stays empty.
        if (! d.texts.empty())
            label = isOn ? d.texts.back() : d.texts.front();
        else if (d.button != nullptr)
            label = d.button->getName();

        g.setFont (font);
        g.drawFittedText (label, truncated (d.bounds), juce::Justification::centred, 2);
    }
    else if (const auto& icon = isOn ? d.icons.back() : d.icons.front(); icon != nullptr)
    {
        // The icon is half the text height, capped at the face height, and is centred vertically
        // in an area as wide as the face.
        const auto size = std::min (0.5f * text(), face.getHeight());
        const IconArea area { { face.getX(), face.getY() + (face.getHeight() - size) / 2.0f, face.getWidth(), size }, 0.0f };
        drawIcon (g, *icon, area, area, miteredButt (h));
    }
}

void DefaultSkin::drawToggleButton (juce::Graphics& g, ButtonPaintState& d)
{
    // The style is passed on as the caller set it, so the button sinks when on only if that is
    // toggleStyle.
    drawButton (g, d);
}

void DefaultSkin::drawIncrementButton (juce::Graphics& g, ButtonPaintState& d)
{
    // The state is taken by reference, so the new style remains in the caller's object after the
    // call. It gives the button the light font and keeps it raised even when on.
    d.style = ButtonPaintState::incrementStyle;
    drawButton (g, d);
}

void DefaultSkin::drawButtonOverlay (juce::Graphics& g, const ButtonPaintState& d)
{
    const auto count = d.visualizerValues.getCount();

    // Written as a negated comparison so that a NaN amount also ends the method. The count check
    // protects the division by it below.
    if (! (d.enabledAmount > 0.0f) || count == 0)
        return;

    const auto h = halfLine();
    const auto grow = 0.5f * h * d.hoverAmount;
    const auto width = atLeastZero (d.bounds.getWidth() + 2.0f * grow);
    const auto height = atLeastZero (d.bounds.getHeight() + 2.0f * grow);
    const auto strip = width / static_cast<float> (count);
    const auto left = d.bounds.getX() - grow;
    const auto top = d.bounds.getY() - grow;

    // Each channel's value lights its own vertical strip of the outline.
    for (std::size_t i = 0; i < count; ++i)
    {
        // Needed for each channel, because reduceClipRegion can just shrink the clip: without the
        // restore, the second strip would be intersected with the first and show nothing.
        const juce::Graphics::ScopedSaveState save (g);
        // The whole outline is drawn each time and the clip picks the channel's share. With a
        // width of 100 and two channels, the first lights the left 50 pixels and the second the
        // right 50.
        g.reduceClipRegion (truncated ({ left + static_cast<float> (i) * strip, top, strip, height }));
        g.setColour (d.colour.withAlpha (juce::jlimit (0.0f, 1.0f, d.visualizerValues[i])));
        // Moving the outline in by half its stroke keeps the full line width inside the grown
        // bounds, where the clip would otherwise cut it.
        g.drawRoundedRectangle (left + 0.5f * h, top + 0.5f * h, atLeastZero (width - h), atLeastZero (height - h),
                                atLeastZero (corner()), h);
    }
}

//==============================================================================
void DefaultSkin::drawRadioButtons (juce::Graphics& g, const RadioButtonPaintState& d)
{
    const juce::Graphics::ScopedSaveState save (g);
    // The longer list sets the number of cells, so texts and icons may differ in length.
    const auto items = std::max (d.texts.size(), d.icons.size());
    const auto vertical = d.layout == RadioButtonPaintState::verticalLayout;
    const auto page = d.layout == RadioButtonPaintState::pageLayout;
    const auto alpha = enabledAlpha (d.enabledAmount);
    const auto& b = d.bounds;
    const auto l = line();
    const auto h = halfLine();

    const auto itemSize = items > 0 ? (vertical ? b.getHeight() : b.getWidth()) / static_cast<float> (items) : 0.0f;
    // Narrow cells get a smaller corner so the pill does not become too round: with corner 10 and
    // cells of 40, 10 exceeds 8 and the corner becomes 6.
    const auto c = items > 0 && corner() > 0.2f * itemSize ? 0.6f * corner() : corner();

    g.setColour (multiplied (d.colour, 0.5f).withAlpha (alpha));
    g.fillPath (roundedRectangle (b, c));

    // No items: nothing to place, and the item size would divide by zero.
    if (items == 0)
        return;

    // The position may be fractional while the selection moves. With horizontal cells of 40,
    // position 1.5 puts the pill at 60, halfway between the second and third item.
    const auto sel = d.selectionPosition;
    const auto grow = 0.5f * h * d.hoverAmount;
    auto pill = vertical ? clampedRectangle (b.getX() - grow, b.getY() + sel * itemSize - grow, b.getWidth() + 2.0f * grow,
                                             itemSize + 2.0f * grow)
                         : clampedRectangle (b.getX() + sel * itemSize - grow, b.getY() - grow, itemSize + 2.0f * grow,
                                             b.getHeight() + 2.0f * grow);
    auto pillCorner = c;

    if (! page)
    {
        // Outside the page layout the pill is set in by one line so the track shows around it, and
        // its corner is reduced to suit the smaller shape. In the page layout it fills the whole
        // cell.
        pill = insetClamped (pill, l);
        pillCorner = c - 0.5f * l;
    }

    drawRaisedBar (g, d, pill, pillCorner);

    for (std::size_t i = 0; i < items; ++i)
    {
        const auto offset = static_cast<float> (i) * itemSize;
        const auto cell = vertical ? juce::Rectangle<float> (b.getX(), b.getY() + offset, b.getWidth(), itemSize)
                                   : juce::Rectangle<float> (b.getX() + offset, b.getY(), itemSize, b.getHeight());
        // Items fade with their distance from the pill, so both neighbours blend during a move:
        // the factor is 1 under it, 0.7 half a cell away and 0.4 from one cell onwards.
        const auto distance = std::min (std::abs (static_cast<float> (i) - sel), 1.0f);
        g.setColour (foregroundColour.withAlpha (juce::jlimit (0.0f, 1.0f, (1.0f - 0.6f * distance) * (0.4f + 0.6f * d.enabledAmount))));

        // As soon as there is one icon, texts are ignored. A missing or null icon leaves its cell
        // empty.
        if (d.icons.empty())
        {
            if (i >= d.texts.size())
                continue;

            g.setFont (page ? getRegularFont() : getLightFont());
            g.drawFittedText (d.texts[i], nearest (cell), juce::Justification::centred, 2);
        }
        else if (i < d.icons.size() && d.icons[i] != nullptr)
        {
            const IconArea area { cell, 0.0f };
            drawIcon (g, *d.icons[i], area, area, miteredButt (h));
        }
    }
}

//==============================================================================
void DefaultSkin::drawKnob (juce::Graphics& g, const SliderPaintState& d)
{
    const auto& b = d.bounds;
    const auto radius = std::min (b.getWidth() / 2.0f, b.getHeight() / 2.0f);
    const auto ringRadius = radius - margin();

    // A knob smaller than twice the margin has no ring to draw (and no background).
    if (d.slider == nullptr || ! (ringRadius > 0.0f))
        return;

    const juce::Graphics::ScopedSaveState save (g);
    const auto value = d.slider->getValue();
    // The proportion comes from the slider, so a skewed value range is respected here and in the
    // overlay's ticks.
    const auto proportion = static_cast<float> (d.slider->valueToProportionOfLength (value));
    const auto centre = b.getCentre();
    const auto alpha = enabledAlpha (d.enabledAmount);
    const auto l = line();

    g.setColour (foregroundColour.withAlpha (alpha));

    if (d.icon != nullptr)
    {
        // The icon receives the plain value, not the proportion, and can change its shape with it.
        const IconArea area { b, static_cast<float> (value) };
        drawIcon (g, *d.icon, area, area, curvedRounded (0.5f * l));
    }
    else
    {
        const auto font = getLightFont();
        const auto fontHeight = font.getHeight();
        g.setFont (font);
        g.drawFittedText (d.slider->getTextFromValue (value),
                          truncated ({ centre.x - radius, centre.y - fontHeight / 2.0f, 2.0f * radius, fontHeight }),
                          juce::Justification::centred, 2);
    }

    // The ring's 36-degree gap sits at the value's angle, the dot inside it.
    const auto rotary = d.slider->getRotaryParameters();
    const auto angle = rotary.startAngleRadians + (rotary.endAngleRadians - rotary.startAngleRadians) * proportion;
    // Ring and dot are both built with the gap at the bottom, which is angle pi since JUCE
    // measures arcs clockwise from the top. The turn is thus the value's angle minus pi: an angle
    // of 1.5 pi turns them a quarter clockwise, which brings the gap to the left.
    const auto turn = juce::AffineTransform::rotation (angle - pi, centre.x, centre.y);

    juce::Path ring;
    ring.addCentredArc (centre.x, centre.y, ringRadius, ringRadius, 0.0f, -0.9f * pi, 0.9f * pi, true);
    ring.applyTransform (turn);
    g.setColour (multiplied (d.colour, twoThirds).withAlpha (alpha));
    g.strokePath (ring, curvedRounded (l));

    // The reduced size matches the one drawDot picks for itself, because even a turned square of
    // 0.6 point sizes has bounds narrow enough to trigger its shrinking.
    const auto dotSize = point() > 0.4f * ringRadius ? 0.6f * point() : point();
    juce::Path square;
    // The square's centre lies one dot size inside the ring's radius, so the dot stays clear of
    // the ring's centre line.
    square.addRectangle (centre.x - dotSize / 2.0f, centre.y + ringRadius - 1.5f * dotSize, dotSize, dotSize);
    square.applyTransform (turn);

    // Copies the common paint state, so the dot takes over colour and animation amounts and
    // differs in its bounds alone.
    ControlPaintState dot = d;
    // Turning the square enlarges its bounding box but keeps the centre, and drawDot takes just
    // the centre and the width from it.
    dot.bounds = square.getBounds();
    drawDot (g, dot);
}

void DefaultSkin::drawKnobOverlay (juce::Graphics& g, const SliderPaintState& d)
{
    if (! (d.enabledAmount > 0.0f) || d.slider == nullptr)
        return;

    const auto& b = d.bounds;
    // Must be the same radius as in drawKnob, or the ticks would not lie on the ring.
    const auto ringRadius = std::min (b.getWidth() / 2.0f, b.getHeight() / 2.0f) - margin();

    if (! (ringRadius > 0.0f))
        return;

    const auto centre = b.getCentre();
    const auto rotary = d.slider->getRotaryParameters();
    const auto minimum = d.slider->getMinimum();
    const auto maximum = d.slider->getMaximum();
    juce::Path ticks;
    double previous = 0.0;

    for (std::size_t i = 0; i < d.visualizerValues.getCount(); ++i)
    {
        // Values outside the slider's range are held at its ends, so a tick cannot leave the
        // rotary arc.
        const auto value = juce::jlimit (minimum, maximum, static_cast<double> (d.visualizerValues[i]));
        const auto proportion = d.slider->valueToProportionOfLength (value);

        // Skips a tick equal to the one just before it: 0.2, 0.2, 0.5 gives two ticks. The test on
        // i lets the first through even when its proportion equals the initial 0.
        if (i == 0 || proportion != previous)
        {
            const auto angle = rotary.startAngleRadians
                               + (rotary.endAngleRadians - rotary.startAngleRadians) * static_cast<float> (proportion);
            // Each tick covers 0.08 radians, about 4 pixels at a ring radius of 50, before the
            // round caps are added.
            ticks.addCentredArc (centre.x, centre.y, ringRadius, ringRadius, 0.0f, angle - 0.04f, angle + 0.04f, true);
        }

        previous = proportion;
    }

    if (! ticks.isEmpty())
    {
        g.setColour (d.colour);
        g.strokePath (ticks, curvedRounded (line()));
    }
}

//==============================================================================
void DefaultSkin::drawVerticalSlider (juce::Graphics& g, const SliderPaintState& d)
{
    drawLinearSlider (g, d, false);
}

void DefaultSkin::drawVerticalSliderOverlay (juce::Graphics& g, const SliderPaintState& d)
{
    drawLinearSliderOverlay (g, d, false);
}

void DefaultSkin::drawHorizontalSlider (juce::Graphics& g, const SliderPaintState& d)
{
    drawLinearSlider (g, d, true);
}

void DefaultSkin::drawHorizontalSliderOverlay (juce::Graphics& g, const SliderPaintState& d)
{
    drawLinearSliderOverlay (g, d, true);
}

void DefaultSkin::drawLinearSlider (juce::Graphics& g, const SliderPaintState& d, bool horizontal)
{
    const juce::Graphics::ScopedSaveState save (g);
    const auto& b = d.bounds;
    const auto alpha = enabledAlpha (d.enabledAmount);
    const auto track = roundedRectangle (b, corner());

    g.setColour (multiplied (d.colour, 0.5f).withAlpha (alpha));
    g.fillPath (track);

    // Measured along the slider's direction on the widget itself, because the painted bounds may
    // have another length. A missing slider counts as length 0 and takes the early exit, so later
    // lines may dereference it.
    const auto sliderLength = d.slider != nullptr ? (horizontal ? d.slider->getWidth() : d.slider->getHeight()) : 0;

    // A widget of no length places no value: the track alone.
    if (sliderLength <= 0)
        return;

    const auto value = d.slider->getValue();
    const auto position = isLinear (*d.slider) ? static_cast<float> (d.slider->getPositionOfValue (value)) : 0.0f;
    const auto boundsLength = horizontal ? b.getWidth() : b.getHeight();
    // Converts from widget to bounds length: position 50 in a widget of 200 becomes 25 in bounds
    // of 100.
    const auto offset = position * boundsLength / static_cast<float> (sliderLength);

    // The clip stays reduced to the track until the method returns, so the bar, its shadows and
    // the label cannot reach outside it.
    drawInnerShadow (g, track, d.enabledAmount);

    const auto l = line();
    const auto h = halfLine();
    const auto grow = 0.5f * h * d.hoverAmount;
    // A horizontal bar runs from the left edge to the value. A vertical one runs from the value
    // down to the bottom, since y grows downwards: with a height of 100 and an offset of 30 it
    // starts at 30 and is 70 high.
    const auto bar = horizontal ? clampedRectangle (b.getX(), b.getY() + l - grow, offset, b.getHeight() - 2.0f * l + 2.0f * grow)
                                : clampedRectangle (b.getX() + l - grow, b.getY() + offset, b.getWidth() - 2.0f * l + 2.0f * grow,
                                                    b.getHeight() - offset);
    drawRaisedBar (g, d, bar, corner() - 0.5f * l);

    const auto font = getLightFont();
    const auto fontHeight = font.getHeight();
    // The label sits just before the value's edge, or just after it when there is too little room.
    // For a horizontal slider and font height 10, offset 50 places it from 30 to 50, while offset
    // 15 places it from 15 to 35.
    const auto label = horizontal
                           ? juce::Rectangle<float> (b.getX() + offset - (offset < 2.0f * fontHeight ? 0.0f : 2.0f * fontHeight),
                                                     b.getY(), 2.0f * fontHeight, b.getHeight())
                           : juce::Rectangle<float> (b.getX(), b.getY() + offset - (offset < fontHeight ? 0.0f : fontHeight),
                                                     b.getWidth(), fontHeight);

    g.setColour (foregroundColour.withAlpha (alpha));

    if (d.icon != nullptr)
    {
        // The icon's outline travels with the label area, whereas its fill is laid out over the
        // entire bounds.
        g.strokePath (d.icon->getStrokePath ({ label, static_cast<float> (value) }), curvedRounded (0.5f * l));
        g.fillPath (d.icon->getFillPath ({ b, static_cast<float> (value) }));
    }
    else
    {
        g.setFont (font);
        g.drawFittedText (d.slider->getTextFromValue (value), truncated (label), juce::Justification::centred, 2);
    }
}

void DefaultSkin::drawLinearSliderOverlay (juce::Graphics& g, const SliderPaintState& d, bool horizontal)
{
    if (! (d.enabledAmount > 0.0f) || d.slider == nullptr)
        return;

    const auto& b = d.bounds;
    // Applied to the caller's graphics context without saving it, so the clip remains after the
    // method returns.
    g.reduceClipRegion (roundedRectangle (b, corner()));

    const auto sliderLength = horizontal ? d.slider->getWidth() : d.slider->getHeight();
    const auto count = d.visualizerValues.getCount();

    if (sliderLength <= 0 || count == 0 || ! isLinear (*d.slider))
        return;

    const auto t = line();
    // A single value is drawn twice, once on each edge, and the index test in the loop maps the
    // second tick back to value 0.
    const auto ticks = count == 1 ? std::size_t { 2 } : count;
    const auto boundsStart = horizontal ? b.getX() : b.getY();
    const auto sliderStart = static_cast<float> (horizontal ? d.slider->getX() : d.slider->getY());
    // Scales widget positions to the painted bounds just as the base pass does, so ticks keep pace
    // with the bar when the two lengths differ.
    const auto ratio = (horizontal ? b.getWidth() : b.getHeight()) / static_cast<float> (sliderLength);
    juce::Path path;

    // One tick per channel on alternate edges; a single value shows on both.
    for (std::size_t i = 0; i < ticks; ++i)
    {
        const auto value = d.visualizerValues[i < count ? i : 0];
        const auto along = boundsStart - sliderStart + static_cast<float> (d.slider->getPositionOfValue (value)) * ratio;
        // Channels 0, 2 and so on go to the top or left edge, channels 1, 3 and so on to the
        // bottom or right, each moved in by half a line.
        const auto even = i % 2 == 0;

        if (horizontal)
        {
            const auto y = even ? b.getY() + 0.5f * t : b.getBottom() - 0.5f * t;
            path.addLineSegment ({ along - t, y, along + t, y }, 1.0f);
        }
        else
        {
            const auto x = even ? b.getX() + 0.5f * t : b.getRight() - 0.5f * t;
            path.addLineSegment ({ x, along, x, along + 2.0f * t }, 1.0f);
        }
    }

    if (! path.isEmpty())
    {
        g.setColour (d.colour);
        g.strokePath (path, curvedRounded (0.5f * t));
    }
}

//==============================================================================
void DefaultSkin::drawDropdownList (juce::Graphics& g, const DropdownListPaintState& d)
{
    // A fully transparent colour hides the list altogether, including its text, which would
    // otherwise still be painted in white.
    if (d.colour.getAlpha() == 0)
        return;

    const juce::Graphics::ScopedSaveState save (g);
    const auto font = getLightFont();
    const auto fontHeight = font.getHeight();
    const auto grow = 0.5f * halfLine() * d.hoverAmount;
    const auto height = atLeastZero (d.bounds.getHeight() + 2.0f * grow);
    const auto width = atLeastZero (d.bounds.getWidth() + 2.0f * grow);
    const auto alpha = enabledAlpha (d.enabledAmount);

    g.setColour (multiplied (d.colour, twoThirds).withAlpha (alpha));
    // The bar is 1.5 font heights high and centred in the bounds, whatever their height: with a
    // height of 40 and a font of 12 it is 18 high and starts 11 down.
    g.fillPath (roundedRectangle ({ d.bounds.getX() - grow, d.bounds.getY() - grow + (height - 1.5f * fontHeight) / 2.0f,
                                    width, atLeastZero (1.5f * fontHeight) },
                                  corner()));

    if (d.comboBox != nullptr)
    {
        g.setColour (white.withAlpha (alpha));
        g.setFont (font);
        // The text is placed in the bounds without the hover growth, so it keeps still while the
        // bar expands.
        g.drawFittedText (d.comboBox->getText(), truncated (d.bounds), juce::Justification::centred, 1);
    }
}

void DefaultSkin::drawPopupBackground (juce::Graphics& g, const ControlPaintState& d)
{
    // Either shape casts shadows here, unlike in drawPanelShape, where the default one does not.
    const auto shape = d.shape.isEmpty() ? roundedRectangle (d.bounds, corner()) : d.shape;
    drawShadows (g, shape, d.enabledAmount, d.pressAmount);
    g.setColour (nearBlack);
    g.fillPath (shape);
}

void DefaultSkin::drawPopupMenuItem (juce::Graphics& g, const PopupMenuItemPaintState& d)
{
    const juce::Graphics::ScopedSaveState save (g);
    auto colour = d.itemColour;

    // The two dimming steps multiply, giving four levels: full for ticked and highlighted, two
    // thirds for ticked alone, half for highlighted alone and one third for neither.
    if (! d.ticked)
        colour = multiplied (colour, 0.5f);

    if (! d.highlighted)
        colour = multiplied (colour, twoThirds);

    g.setColour (colour.withAlpha (enabledAlpha (d.enabledAmount)));
    g.fillPath (roundedRectangle (d.bounds, corner()));

    const auto font = getLightFont();
    g.setFont (font);
    // The text keeps full opacity even when the item is disabled; just the fill fades.
    g.setColour (foregroundColour);
    g.drawFittedText (d.text, truncated (d.bounds), juce::Justification::centred, 1);

    if (d.hasSubMenu)
    {
        const auto size = 0.5f * halfLine() * d.hoverAmount + 0.4f * font.getHeight();
        const auto left = d.bounds.getRight() - 1.5f * size;
        const auto top = d.bounds.getY() + (d.bounds.getHeight() - size) / 2.0f;

        juce::Path chevron;
        chevron.startNewSubPath (left, top);
        chevron.lineTo (left + size / 2.0f, top + size / 2.0f);
        chevron.lineTo (left, top + size);
        // Shifts the arrow by half its own width. For size 8 it then spans from 10 to 6 pixels
        // before the item's right edge.
        chevron.applyTransform (juce::AffineTransform::translation (size / 4.0f, 0.0f));

        g.setColour (multiplied (white, 1.0f / (1.0f + 0.2f * d.pressAmount)));
        g.strokePath (chevron, curvedRounded (line()));
    }
}

void DefaultSkin::drawFilterPoint (juce::Graphics& g, const ControlPaintState& d)
{
    drawDot (g, d);
}

void DefaultSkin::drawValueVisualizer (juce::Graphics& g, const ValueVisualizerPaintState& d)
{
    const juce::Graphics::ScopedSaveState save (g);
    const auto well = roundedRectangle (d.bounds, 0.5f * corner());
    g.setColour (multiplied (d.colour, 0.5f).withAlpha (enabledAlpha (d.enabledAmount)));
    g.fillPath (well);
    drawInnerShadow (g, well, d.enabledAmount);
}

void DefaultSkin::drawValueVisualizerOverlay (juce::Graphics& g, const ValueVisualizerPaintState& d)
{
    const auto h = halfLine();
    const auto& b = d.bounds;
    // Set in by a half-line so the bars stay off the well's edge. The context is not saved here,
    // so the clip remains in force for the caller.
    g.reduceClipRegion (roundedRectangle (insetClamped (b, h), 0.5f * corner()));

    const auto range = d.maximum - d.minimum;
    const auto count = d.values.getCount();

    // Bars only while fully enabled; a range of no width places no value.
    if (count == 0 || d.enabledAmount != 1.0f || ! (range != 0.0f) || ! std::isfinite (range))
        return;

    // Bars grow from the origin rather than from the bottom. For a range of -1 to 1 with origin 0
    // this is 0.5, the middle of the well.
    const auto origin = (d.origin - d.minimum) / range;
    const auto width = b.getWidth();
    const auto height = b.getHeight();
    const auto slot = width / static_cast<float> (count);
    juce::Path bars;

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto level = (d.values[i] - d.minimum) / range;

        // A value at the origin has no bar, and a non-finite one must be kept out because it would
        // spoil the path shared by all the bars.
        if (level == origin || ! std::isfinite (level))
            continue;

        // The top is whichever of origin and level is higher. With origin 0.5 and a height of 100,
        // level 0.75 spans from 25 to 50 and level 0.25 from 50 to 75.
        const auto top = (1.0f - std::max (origin, level)) * height;
        const auto length = std::abs (level - origin) * height;
        // Taking a half-line off the width leaves a gap between neighbours: a slot of 20 with a
        // half-line of 2 holds a bar of 18 that starts 1 in.
        bars.addRoundedRectangle (static_cast<float> (i) * slot + h / 2.0f, top + h / 2.0f, atLeastZero (slot - h),
                                  atLeastZero (length - h), atLeastZero (0.125f * corner()));
    }

    // The bars are laid out from 0, 0 and moved to the bounds in one step at the end.
    bars.applyTransform (juce::AffineTransform::translation (b.getX(), b.getY()));
    g.setColour (d.colour);
    g.fillPath (bars);
}

//==============================================================================
void DefaultSkin::drawKeyboardKey (juce::Graphics& g, KeyboardKeyPaintState k)
{
    const juce::Graphics::ScopedSaveState save (g);
    const auto l = line();
    const auto& b = k.bounds;
    // Pressing lowers the top edge by up to one line and shortens the key by the same amount, so
    // its bottom edge stays where it is.
    const auto key = clampedRectangle (b.getX() + 0.25f * l, b.getY() + l * k.pressAmount, b.getWidth() - 0.5f * l,
                                       b.getHeight() - l * k.pressAmount);
    const auto keyCorner = (k.isBlack ? 0.2f : 0.25f) * corner();

    if (k.isBlack)
    {
        // This shadow must be painted before the key, which then covers all but the part sticking
        // out at the right and bottom.
        g.setColour (black.withAlpha (0.25f));
        g.fillPath (roundedRectangle (key.translated (l, 2.5f * l), keyCorner));
    }

    const auto hover = 1.0f + 0.3f * k.hoverAmount;
    const auto brightenedOnHover = [hover] (juce::uint8 value)
    { return static_cast<juce::uint8> (255.0f - (255.0f - static_cast<float> (value)) / hover); };
    // Hovering moves the two kinds of key in opposite directions: light keys darken to about 0.77
    // of their colour, and dark ones brighten, a channel of 0 reaching 58. Pressing then blends
    // towards sky blue, which at full press replaces the base colour and with it the hover effect.
    const auto base = (k.isBlack ? juce::Colour (brightenedOnHover (black.getRed()), brightenedOnHover (black.getGreen()),
                                                 brightenedOnHover (black.getBlue()))
                                 : multiplied (lightGrey, 1.0f / hover))
                          .interpolatedWith (skyBlue, k.pressAmount);

    g.setGradientFill (juce::ColourGradient (brightened (base), 0.0f, key.getY(), base, 0.0f, key.getBottom(), false));
    g.fillPath (roundedRectangle (key, keyCorner));

    g.setColour (k.isBlack ? grey : darkGrey.withAlpha (0.6f));
    g.drawRoundedRectangle (key, atLeastZero (keyCorner), (k.isBlack ? 0.6f : 0.3f) * l);

    // Shine and front edge belong to a fully released light key and vanish as soon as the press
    // amount rises above 0.
    if (! k.isBlack && ! (k.pressAmount > 0.0f))
    {
        const auto shineHeight = 0.4f * key.getHeight();
        // The shine fades to fully transparent at 40 % of the key's height, so it ends without a
        // visible border.
        g.setGradientFill (juce::ColourGradient (lightGrey.withAlpha (0.15f), 0.0f, key.getY(), juce::Colour (0x00ffffff), 0.0f,
                                                 key.getY() + shineHeight, false));
        g.fillPath (roundedRectangle (key.withHeight (shineHeight), keyCorner));

        // The edge has a fixed height of 4 pixels and does not scale with the line thickness.
        const auto edge = juce::Rectangle<float> (key.getX(), key.getBottom() - 4.0f, key.getWidth(), 4.0f);
        g.setGradientFill (juce::ColourGradient (darkGrey.withAlpha (0.2f), 0.0f, edge.getY(), nearBlack, 0.0f, edge.getBottom(), false));
        g.fillRect (edge);
    }
}

void DefaultSkin::drawWheel (juce::Graphics& g, WheelPaintState r)
{
    const juce::Graphics::ScopedSaveState save (g);
    const auto& b = r.bounds;
    g.setColour (darkGrey);
    g.fillPath (roundedRectangle (b, corner()));

    g.setColour (skyBlue);
    // The handle takes a fifth of the height and travels over the other four fifths, so it stays
    // inside for values from 0 at the bottom to 1 at the top. With a height of 100, value 0.25
    // places it from 60 to 80.
    g.fillRoundedRectangle (b.getX(), b.getY() + 0.8f * b.getHeight() * (1.0f - r.value), b.getWidth(), 0.2f * b.getHeight(),
                            0.04f * b.getHeight());
}

} // namespace Zenket::UI
