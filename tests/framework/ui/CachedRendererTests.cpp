/*
 * Counts paintCached and paintOverlay calls to tell when a cached renderer draws its image anew
 * and when it only copies it. The fixture puts a two-colour parent and a child that paints nothing
 * into a desktop window, and snapshots paint that tree at a chosen scale. The first paint fills
 * both caches; later ones copy them until an invalidation, another scale or another skin calls for
 * a new render, while the overlay is painted every time. Two plain tests need no window: one
 * covers a renderer too small for an image, the other registration with OpenGL context holders.
 */
#include "framework/ui/CachedRenderer.h"
#include "framework/ui/OpenGLContextHolder.h"
#include "framework/ui/SizeReference.h"
#include "tests/support/MessagePump.h"
#include "tests/support/RecordingSkin.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

using namespace Zenket;

namespace
{

/** Counts its cache renders and paints; its cache is a fill of one colour, or the left
    half in `colour` and the right half in `rightColour`. */
class CountingRenderer : public UI::CachedRenderer
{
public:
    // A transparent right colour means the same as fill, so one argument gives a plain area. With
    // no arguments nothing is drawn, and the cache shows just the pixels it started from.
    explicit CountingRenderer (juce::Colour fill = juce::Colours::transparentBlack, juce::Colour right = {})
        : colour (fill), rightColour (right.isTransparent() ? fill : right)
    {
    }

    std::atomic<int> cacheRenders { 0 };
    std::atomic<int> overlayPaints { 0 };
    float scaleFactorWhileRendering = 0.0f;
    juce::Rectangle<float> lastArea;
    juce::Colour colour;
    juce::Colour rightColour;

protected:
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override
    {
        // Counted ahead of the early return below, so a renderer that draws nothing still reports
        // its renders.
        ++cacheRenders;
        lastArea = area;

        if (auto* currentSkin = getSkin())
            scaleFactorWhileRendering = currentSkin->getSizeReference()->scaleFactor;

        if (colour.isTransparent())
            return;

        g.setColour (colour);
        g.fillRect (area.withWidth (area.getWidth() / 2.0f));
        g.setColour (rightColour);
        g.fillRect (area.withTrimmedLeft (area.getWidth() / 2.0f));
    }

    void paintOverlay (juce::Graphics&) override { ++overlayPaints; }
};

/** A renderer tree on a desktop window, as the editor has it. */
class CachedRendererOnScreen : public testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            ZENKET_SKIP_OR_FAIL() << "no X display: run these under Xvfb (DISPLAY set)";

        sizes.layout (640.0f);
        // Clear of the other tests' windows, which CTest may show on the same display at once.
        window.setBounds (700, 100, 200, 100);
        window.addAndMakeVisible (parent);
        parent.setBounds (0, 0, 200, 100);
        parent.addAndMakeVisible (child);
        // Wholly inside the parent's blue half, which starts at x = 100.
        child.setBounds (120, 20, 40, 30);
        parent.addChildRenderer (&child);
        parent.addSkinUser (&child);
        parent.setSkin (&skin);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    void TearDown() override
    {
        // googletest calls TearDown even after SetUp was skipped, when the window never reached
        // the desktop.
        if (window.isOnDesktop())
            window.removeFromDesktop();
    }

    // Paints parent and child at once, without waiting for the message loop; scale 2 turns the 200
    // x 100 parent into 400 x 200 pixels.
    juce::Image snapshot (float scale) { return parent.createComponentSnapshot (parent.getLocalBounds(), true, scale); }

    // The order of these members matters, as they are destroyed in reverse: the renderers go
    // first, then the window, then the skin, and last the sizes the skin was given.
    UI::SizeReference sizes;
    Testing::RecordingSkin skin { &sizes };
    juce::Component window;
    CountingRenderer parent { juce::Colours::red, juce::Colours::blue };
    CountingRenderer child;
};

} // namespace

TEST_F (CachedRendererOnScreen, RendersTheCacheOnceAndCopiesItAfterwards)
{
    ASSERT_TRUE (parent.isShowing());

    snapshot (1.0f);
    snapshot (1.0f);

    EXPECT_EQ (parent.cacheRenders, 1);
    EXPECT_EQ (parent.overlayPaints, 2);
    EXPECT_EQ (child.cacheRenders, 1);
    EXPECT_EQ (parent.lastArea, juce::Rectangle<float> (0.0f, 0.0f, 200.0f, 100.0f));
    EXPECT_FALSE (parent.isDirty());

    // Invalidating the parent invalidates what is drawn on top of it.
    parent.invalidate (false);
    EXPECT_TRUE (child.isDirty());
    snapshot (1.0f);
    EXPECT_EQ (parent.cacheRenders, 2);
    EXPECT_EQ (child.cacheRenders, 2);
}

TEST_F (CachedRendererOnScreen, ASnapshotAtScaleTwoRendersOnceAtTheNewScale)
{
    snapshot (1.0f);
    const auto image = snapshot (2.0f);
    snapshot (2.0f);

    EXPECT_EQ (image.getWidth(), 400);
    // One render at scale 1 and one at scale 2; the last snapshot finds a cache of the right scale
    // and copies it.
    EXPECT_EQ (parent.cacheRenders, 2);
    EXPECT_EQ (child.cacheRenders, 2);
    EXPECT_FLOAT_EQ (parent.getCacheScale(), 2.0f);
    EXPECT_EQ (parent.getCachedImage().getWidth(), 400);
    EXPECT_EQ (child.getCachedImage().getHeight(), 60);
    EXPECT_EQ (parent.lastArea, juce::Rectangle<float> (0.0f, 0.0f, 400.0f, 200.0f));

    // Every size the skin computes while a cache renders is in physical pixels.
    EXPECT_FLOAT_EQ (parent.scaleFactorWhileRendering, 2.0f);
    // The factor of 2 lasts only while a cache renders; afterwards the shared sizes are back at 1.
    EXPECT_FLOAT_EQ (sizes.scaleFactor, 1.0f);
}

TEST_F (CachedRendererOnScreen, AnOpaqueInvalidateKeepsTheImageAndANonOpaqueOneDropsIt)
{
    snapshot (1.0f);
    // Kept only to compare addresses: the same pointer after an invalidation means that the buffer
    // was not replaced.
    const auto* pixels = parent.getCachedImage().getPixelData();
    ASSERT_NE (pixels, nullptr);

    parent.invalidate (false);
    EXPECT_EQ (parent.getCachedImage().getPixelData(), pixels);
    EXPECT_TRUE (parent.isDirty());

    parent.invalidate (true);
    EXPECT_FALSE (parent.getCachedImage().isValid());

    // Not opaque, the child starts from pixels below it that may have changed.
    child.setOpaque (false);
    child.invalidate (false);
    EXPECT_FALSE (child.getCachedImage().isValid());
    snapshot (1.0f);
    ASSERT_TRUE (child.getCachedImage().isValid());
    EXPECT_EQ (child.getCachedImage().getFormat(), juce::Image::ARGB);
    child.invalidate (false);
    EXPECT_FALSE (child.getCachedImage().isValid());
    EXPECT_TRUE (child.isDirty());
}

TEST_F (CachedRendererOnScreen, AChildCacheStartsFromItsParentsPixels)
{
    // The child paints nothing of its own and sits over the parent's blue right half.
    snapshot (1.0f);
    const auto& image = child.getCachedImage();
    ASSERT_TRUE (image.isValid());

    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), juce::Colours::blue.getARGB());
    EXPECT_EQ (image.getPixelAt (39, 29).getARGB(), juce::Colours::blue.getARGB());

    // Moved over the boundary, its left pixels come from the red half.
    child.setTopLeftPosition (90, 20);
    child.invalidate (true);
    snapshot (1.0f);
    EXPECT_EQ (child.getCachedImage().getPixelAt (0, 0).getARGB(), juce::Colours::red.getARGB());
    EXPECT_EQ (child.getCachedImage().getPixelAt (39, 0).getARGB(), juce::Colours::blue.getARGB());
}

TEST_F (CachedRendererOnScreen, ASkinChangeRendersAgain)
{
    snapshot (1.0f);
    // Built on the same sizes, so neither scale nor bounds change and the new render is due to the
    // skin alone.
    Testing::RecordingSkin other { &sizes };
    parent.setSkin (&other);
    snapshot (1.0f);

    EXPECT_EQ (parent.cacheRenders, 2);
    EXPECT_EQ (child.cacheRenders, 2);
}

TEST (CachedRenderer, ARendererUnderOnePixelGetsNoImage)
{
    CountingRenderer renderer (juce::Colours::white);
    renderer.setBounds (0, 0, 2, 2);

    juce::Image target (juce::Image::ARGB, 4, 4, true);
    juce::Graphics g (target);
    // 2 x 0.4 = 0.8 of a physical pixel a side, too small for an image. The overlay is still
    // painted and the dirty flag cleared, so the renderer does not count as waiting for a render.
    g.addTransform (juce::AffineTransform::scale (0.4f));
    renderer.paint (g);

    EXPECT_FALSE (renderer.getCachedImage().isValid());
    EXPECT_EQ (renderer.cacheRenders, 0);
    EXPECT_EQ (renderer.overlayPaints, 1);
    EXPECT_FALSE (renderer.isDirty());
}

namespace
{
class GLRendererWithoutContext : public CountingRenderer
{
public:
    // Detaches while the object is still whole: once the base destructor runs, virtual calls such
    // as usesOpenGL resolve to the base's version.
    ~GLRendererWithoutContext() override { detachFromContextHolder(); }
    bool usesOpenGL() const override { return true; }
};
} // namespace

TEST (CachedRenderer, AttachesOnceAndDetachesWithoutAContextAtOnce)
{
    // The background is not on screen, so the context never attaches: deregistering must
    // not wait for a GL thread that never runs.
    CountingRenderer background;
    background.setBounds (0, 0, 100, 100);
    UI::OpenGLContextHolder holder (&background);
    UI::OpenGLContextHolder other (&background);

    auto early = std::make_unique<GLRendererWithoutContext>();
    background.addAndMakeVisible (*early);
    background.addChildRenderer (early.get());
    background.attachToContextHolder (&holder);
    // A second holder is ignored: the renderer stays with the one it was attached to first.
    background.attachToContextHolder (&other);

    EXPECT_EQ (early->getContextHolder(), &holder);
    EXPECT_TRUE (holder.isRegistered (early.get()));
    EXPECT_FALSE (other.isRegistered (early.get()));

    // A child added after the parent was attached is attached by addChildRenderer.
    auto late = std::make_unique<GLRendererWithoutContext>();
    background.addAndMakeVisible (*late);
    background.addChildRenderer (late.get());
    EXPECT_TRUE (holder.isRegistered (late.get()));

    // Serves only as a lookup key after the object is gone and must not be dereferenced.
    const auto* latePointer = late.get();
    // Destroying the renderer is enough to take it out of both the holder and the background's
    // list of child renderers.
    late.reset();
    EXPECT_FALSE (holder.isRegistered (latePointer));
    EXPECT_EQ (background.getChildRenderers().size(), 1u);
    EXPECT_TRUE (holder.isRegistered (early.get()));
}

TEST_F (CachedRendererOnScreen, OneRepaintOnScreenCopiesTheCacheWithoutRenderingIt)
{
    // Painting on screen happens when the message loop runs, so messages are pumped until the
    // overlay count moves or 5 seconds pass.
    ASSERT_TRUE (Testing::MessagePump::runUntil ([this] { return parent.overlayPaints > 0; }, std::chrono::milliseconds (5000)))
        << "the window was never painted";
    ASSERT_EQ (parent.cacheRenders, 1);
    // Taken as a baseline because the window may have been painted more than once by now.
    const auto paints = parent.overlayPaints.load();

    parent.repaint();
    ASSERT_TRUE (Testing::MessagePump::runUntil ([&] { return parent.overlayPaints > paints; }, std::chrono::milliseconds (5000)));

    EXPECT_EQ (parent.cacheRenders, 1);

    parent.invalidate (false);
    parent.repaint();
    ASSERT_TRUE (Testing::MessagePump::runUntil ([&] { return parent.cacheRenders > 1; }, std::chrono::milliseconds (5000)));
    EXPECT_EQ (parent.cacheRenders, 2);
}
