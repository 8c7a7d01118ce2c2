/*
 * Wraps a software renderer so a test can draw normally and afterwards ask whether any coordinate
 * was NaN or infinite. Calls that carry floating-point geometry are checked first and then
 * forwarded even when the check fails, so drawing continues and later problems are collected too.
 * Clip, transform, fill and font state live in the wrapped renderer; the wrapper itself keeps only
 * its findings.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <string>
#include <vector>

namespace Zenket::Testing
{

/** Draws into a real image through JUCE's software renderer and records every piece of
    geometry that is not finite: path bounds (after their transform), rectangles, lines,
    gradient points, image and glyph transforms. NaN geometry is undefined behaviour the
    moment it meets an integer rectangle, and draws nothing visible before that, so pixels
    alone could not show it. */
class GeometryCheckingContext : public juce::LowLevelGraphicsContext
{
public:
    explicit GeometryCheckingContext (const juce::Image& target) : renderer (target) {}

    // One label per failed check, in drawing order, with repeats kept. Empty means that no checked
    // value was NaN or infinite.
    std::vector<std::string> problems;
    // Counts fillPath calls made on this context, including those with bad geometry. Paths the
    // renderer builds internally, for a line say, do not come back through here. A test can use it
    // to tell that something was drawn at all.
    int pathsFilled = 0;

    bool isVectorDevice() const override { return false; }
    void setOrigin (juce::Point<int> o) override { renderer.setOrigin (o); }
    void addTransform (const juce::AffineTransform& t) override
    {
        // Checked as it is added, because the later checks see only the transform passed with each
        // call, not the accumulated one.
        check ("transform", { t.mat00, t.mat01, t.mat02, t.mat10, t.mat11, t.mat12 });
        renderer.addTransform (t);
    }
    float getPhysicalPixelScaleFactor() override { return renderer.getPhysicalPixelScaleFactor(); }
    // Integer rectangles cannot hold NaN or infinity, so the overloads taking them forward without
    // a check.
    bool clipToRectangle (const juce::Rectangle<int>& r) override { return renderer.clipToRectangle (r); }
    bool clipToRectangleList (const juce::RectangleList<int>& r) override { return renderer.clipToRectangleList (r); }
    void excludeClipRectangle (const juce::Rectangle<int>& r) override { renderer.excludeClipRectangle (r); }
    void clipToPath (const juce::Path& p, const juce::AffineTransform& t) override
    {
        // Bounds are taken after the transform, so a finite path under a non-finite transform is
        // reported as well.
        checkRectangle ("clip path", p.getBoundsTransformed (t));
        renderer.clipToPath (p, t);
    }
    void clipToImageAlpha (const juce::Image& i, const juce::AffineTransform& t) override
    {
        checkTransform ("clip image", t);
        renderer.clipToImageAlpha (i, t);
    }
    bool clipRegionIntersects (const juce::Rectangle<int>& r) override { return renderer.clipRegionIntersects (r); }
    juce::Rectangle<int> getClipBounds() const override { return renderer.getClipBounds(); }
    bool isClipEmpty() const override { return renderer.isClipEmpty(); }
    void saveState() override { renderer.saveState(); }
    void restoreState() override { renderer.restoreState(); }
    void beginTransparencyLayer (float opacity) override { renderer.beginTransparencyLayer (opacity); }
    void endTransparencyLayer() override { renderer.endTransparencyLayer(); }
    void setFill (const juce::FillType& fill) override
    {
        // The gradient pointer is set only for gradient fills, so this test must come before the
        // dereference.
        if (fill.isGradient())
        {
            const auto& gradient = *fill.gradient;
            check ("gradient", { gradient.point1.x, gradient.point1.y, gradient.point2.x, gradient.point2.y });
        }

        renderer.setFill (fill);
    }
    void setOpacity (float opacity) override { renderer.setOpacity (opacity); }
    void setInterpolationQuality (juce::Graphics::ResamplingQuality q) override { renderer.setInterpolationQuality (q); }
    void fillRect (const juce::Rectangle<int>& r, bool replace) override { renderer.fillRect (r, replace); }
    void fillRect (const juce::Rectangle<float>& r) override
    {
        checkRectangle ("rectangle", r);
        renderer.fillRect (r);
    }
    void fillRectList (const juce::RectangleList<float>& list) override
    {
        // Each bad rectangle adds its own entry, so one list can report several.
        for (const auto& r : list)
            checkRectangle ("rectangle list", r);

        renderer.fillRectList (list);
    }
    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
    {
        ++pathsFilled;
        checkRectangle ("path", p.getBoundsTransformed (t));
        renderer.fillPath (p, t);
    }
    void drawImage (const juce::Image& i, const juce::AffineTransform& t) override
    {
        checkTransform ("image", t);
        renderer.drawImage (i, t);
    }
    void drawLine (const juce::Line<float>& line) override
    {
        check ("line", { line.getStartX(), line.getStartY(), line.getEndX(), line.getEndY() });
        renderer.drawLine (line);
    }
    void setFont (const juce::Font& f) override
    {
        // The height is the only font value checked; glyph positions arrive through the transforms
        // in drawGlyph.
        check ("font height", { f.getHeight() });
        renderer.setFont (f);
    }
    const juce::Font& getFont() override { return renderer.getFont(); }
    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        checkTransform ("glyph", t);
        renderer.drawGlyph (glyph, t);
    }

private:
    // Stops at the first bad value, so a call adds at most one entry: a line with start y NaN and
    // end x infinite yields a single "line".
    void check (const char* what, std::initializer_list<float> values)
    {
        for (auto value : values)
            if (! std::isfinite (value))
            {
                problems.push_back (what);
                return;
            }
    }

    void checkRectangle (const char* what, juce::Rectangle<float> r)
    {
        // Width and height are tested too, since a finite corner can go with a non-finite size.
        check (what, { r.getX(), r.getY(), r.getWidth(), r.getHeight() });
    }

    void checkTransform (const char* what, const juce::AffineTransform& t)
    {
        check (what, { t.mat00, t.mat01, t.mat02, t.mat10, t.mat11, t.mat12 });
    }

    juce::LowLevelGraphicsSoftwareRenderer renderer;
};

} // namespace Zenket::Testing
