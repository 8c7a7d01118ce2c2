#include "framework/ui/CachedRenderer.h"
#include "tests/support/GLPixels.h"
#include "tests/support/GLStage.h"
#include "tests/support/MessagePump.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Zenket;

namespace
{

/** What the GL thread saw; outlives the renderer that writes it. */
struct GLProbe
{
    std::atomic<int> created { 0 };
    std::atomic<int> rendered { 0 };
    std::atomic<int> closing { 0 };
    std::atomic<int> closingWithoutContext { 0 };
    std::atomic<int> glErrors { 0 };
    std::atomic<juce::uint32> upperPixel { 0 };
    std::atomic<juce::uint32> lowerPixel { 0 };
    std::atomic<bool> closedBeforeDestruction { false };
    std::atomic<int> viewportX { 0 }, viewportY { 0 }, viewportWidth { 0 }, viewportHeight { 0 };

    juce::Rectangle<int> getViewport() const { return { viewportX, viewportY, viewportWidth, viewportHeight }; }
};

/** A GL renderer whose cache is red over blue; it reads back the drawn texture. */
class ProbeRenderer : public UI::CachedRenderer
{
public:
    explicit ProbeRenderer (GLProbe& p) : probe (p) {}

    ~ProbeRenderer() override
    {
        detachFromContextHolder();
        probe.closedBeforeDestruction = probe.closing.load() > 0;
    }

    bool usesOpenGL() const override { return true; }

protected:
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override
    {
        g.setColour (juce::Colours::red);
        g.fillRect (area.withHeight (area.getHeight() / 2.0f));
        g.setColour (juce::Colours::blue);
        g.fillRect (area.withTrimmedTop (area.getHeight() / 2.0f));
    }

    void glContextCreated() override { ++probe.created; }

    void renderGL() override
    {
        using namespace juce::gl;

        if (glGetError() != GL_NO_ERROR)
            ++probe.glErrors;

        // GL rows run upwards: the upper quarter is at three quarters of the viewport.
        GLint viewport[4] {};
        glGetIntegerv (GL_VIEWPORT, viewport);
        probe.viewportX = viewport[0];
        probe.viewportY = viewport[1];
        probe.viewportWidth = viewport[2];
        probe.viewportHeight = viewport[3];
        probe.upperPixel = Testing::readGLPixel (viewport[0] + viewport[2] / 2, viewport[1] + viewport[3] * 3 / 4);
        probe.lowerPixel = Testing::readGLPixel (viewport[0] + viewport[2] / 2, viewport[1] + viewport[3] / 4);
        ++probe.rendered;
    }

    void glContextClosing() override
    {
        using namespace juce::gl;

        // Without a current context nothing answers, and the renderer's GL state would leak.
        if (glGetString (GL_VERSION) == nullptr)
            ++probe.closingWithoutContext;

        if (glGetError() != GL_NO_ERROR)
            ++probe.glErrors;

        ++probe.closing;
    }

private:
    GLProbe& probe;
};

bool near (juce::uint32 argb, juce::uint32 expected) { return Testing::nearColour (argb, expected, 8); }

} // namespace

TEST (OpenGLContextHolder, DrawsARegisteredRendererAndClosesItBeforeItIsDeleted)
{
    if (std::getenv ("DISPLAY") == nullptr)
        ZENKET_SKIP_OR_FAIL() << Testing::noDisplayReason;

    // Clear of the other tests' windows, which CTest may show on the same display at once.
    Testing::GLStage stage ({ 1000, 500, 400, 300 });
    auto& window = stage.window;
    auto& background = stage.background;

    GLProbe probe;
    auto renderer = std::make_unique<ProbeRenderer> (probe);
    stage.show (*renderer, { 60, 40, 200, 100 });

    auto holder = stage.makeContextHolder();
    ASSERT_TRUE (holder->isRegistered (renderer.get()));

    // The editor's vertical-blank pass asks for the GL frames.
    std::atomic<int> vBlanks { 0 };
    juce::VBlankAttachment vBlank (&background, [&]
                                   {
                                       ++vBlanks;
                                       if (holder != nullptr)
                                           holder->onVBlank (true);
                                   });

    window.addToDesktop (0);
    window.setVisible (true);

    const auto drawn = Testing::MessagePump::runUntil (
        [&] { return holder->isContextSettled() && probe.rendered > 0 && near (probe.upperPixel, 0xffff0000); },
        std::chrono::milliseconds (10000));

    if (! holder->hasCreatedContext())
    {
        holder.reset();
        window.removeFromDesktop();
        ZENKET_SKIP_OR_FAIL() << Testing::noContextReason;
    }

    ASSERT_TRUE (drawn) << "rendered " << probe.rendered << " times, upper pixel " << std::hex << probe.upperPixel;
    // A software rasteriser's first context is replaced by one without multisampling.
    const auto contexts = probe.created.load();
    EXPECT_EQ (contexts, holder->getMultisamplingLevel() == 0 ? probe.closing.load() + 1 : 1);
    probe.closing = 0;
    EXPECT_TRUE (near (probe.upperPixel, 0xffff0000)) << std::hex << probe.upperPixel;
    EXPECT_TRUE (near (probe.lowerPixel, 0xff0000ff)) << std::hex << probe.lowerPixel;

    // The context covers the GL renderer alone, so its frame is the renderer's area.
    EXPECT_EQ (holder->getSurface(), renderer.get());
    EXPECT_EQ (probe.getViewport(), juce::Rectangle<int> (0, 0, 200, 100));

    // The GL thread sees a resize once the message thread has handed the new bounds over.
    renderer->setBounds (100, 150, 120, 80);
    EXPECT_TRUE (Testing::MessagePump::runUntil (
        [&] { return probe.getViewport() == juce::Rectangle<int> (0, 0, 120, 80) && near (probe.upperPixel, 0xffff0000); },
        std::chrono::milliseconds (5000)))
        << probe.getViewport().toString();

    // Hidden, the renderer leaves the context; shown again, it is set up afresh.
    renderer->setVisible (false);
    EXPECT_TRUE (Testing::MessagePump::runUntil ([&] { return probe.closing == 1; }, std::chrono::milliseconds (5000)));
    probe.upperPixel = 0;
    renderer->setVisible (true);
    EXPECT_TRUE (Testing::MessagePump::runUntil ([&] { return probe.created == contexts + 1 && near (probe.upperPixel, 0xffff0000); },
                                                 std::chrono::milliseconds (5000)))
        << "its texture is uploaded again in the new set-up";
    probe.closing = 0;

    // Frames come only when something changed: none while nothing is asked for, then one
    // for one request, handed to the GL thread by the vertical-blank pass.
    // Both are counted where the holder asks the context: a slow machine's late window events
    // (the renderer shown again above) may bring JUCE's own frame of the context on top.
    Testing::MessagePump::runUntil ([] { return false; }, std::chrono::milliseconds (300));
    const auto before = probe.rendered.load();
    const auto requestsBefore = holder->getFrameRequestCount();
    Testing::MessagePump::runUntil ([] { return false; }, std::chrono::milliseconds (1000));
    EXPECT_EQ (holder->getFrameRequestCount(), requestsBefore) << "no frame asked for without a change";
    holder->requestFrame();
    EXPECT_TRUE (Testing::MessagePump::runUntil ([&] { return probe.rendered.load() > before; },
                                                 std::chrono::milliseconds (5000)));
    Testing::MessagePump::runUntil ([] { return false; }, std::chrono::milliseconds (300));
    EXPECT_EQ (holder->getFrameRequestCount(), requestsBefore + 1) << "one frame for one request";

    // The render thread keeps the context current from frame to frame: every frame asked
    // for is drawn in a context made current once for all of them. Detached (the preset
    // browser covers the renderers), the thread lets go of it first, so the message thread
    // closes the renderer's state in it; attached again, the renderer is set up anew.
    auto& context = holder->getContext();

    for (int round = 0; round < 2; ++round)
    {
        const auto activations = context.getRenderThreadActivationCount();

        for (int i = 0; i < 5; ++i)
        {
            const auto framesBefore = probe.rendered.load();
            probe.upperPixel = 0;
            holder->requestFrame();
            EXPECT_TRUE (Testing::MessagePump::runUntil (
                [&] { return probe.rendered > framesBefore && near (probe.upperPixel, 0xffff0000); },
                std::chrono::milliseconds (5000)))
                << "round " << round << ", frame " << i;
        }

        EXPECT_EQ (context.getRenderThreadActivationCount(), activations) << "round " << round;
        EXPECT_TRUE (context.isKeptCurrentByRenderThread()) << "round " << round;

        const auto created = probe.created.load();
        holder->setCovered (true);
        EXPECT_FALSE (context.isKeptCurrentByRenderThread()) << "released before it was closed, round " << round;
        EXPECT_EQ (probe.closing, 1) << "round " << round;
        EXPECT_EQ (probe.closingWithoutContext, 0) << "round " << round;
        probe.closing = 0;

        probe.upperPixel = 0;
        holder->setCovered (false);
        // Told once the thread is back from the frame that drew the pixel.
        EXPECT_TRUE (Testing::MessagePump::runUntil (
            [&] { return probe.created > created && near (probe.upperPixel, 0xffff0000) && context.isKeptCurrentByRenderThread(); },
            std::chrono::milliseconds (10000)))
            << "round " << round;
    }

    // Deleting a live renderer closes its GL state on the GL thread first.
    EXPECT_EQ (probe.closing, 0);
    auto* gone = renderer.get();
    renderer.reset();
    EXPECT_TRUE (probe.closedBeforeDestruction);
    EXPECT_EQ (probe.closing, 1);
    EXPECT_FALSE (holder->isRegistered (gone));
    EXPECT_EQ (probe.glErrors, 0);
    EXPECT_EQ (probe.closingWithoutContext, 0);

    holder.reset();
    window.removeFromDesktop();
}

namespace
{

/** Waits, on the calling thread, until the message thread has run a message posted now:
    false when it did not within the time-out (the message thread is held). */
bool messageThreadAnswers (std::chrono::milliseconds timeout)
{
    auto answered = std::make_shared<juce::WaitableEvent>();
    juce::MessageManager::callAsync ([answered] { answered->signal(); });
    return answered->wait ((int) timeout.count());
}

/** What the hooks saw; outlives the components that write it. */
struct HoldProbe
{
    std::atomic<int> frames { 0 }, framesHeld { 0 };
    std::atomic<int> paints { 0 }, paintsOffMessageThread { 0 }, paintsHeld { 0 };
};

/** A GL renderer that, in the middle of every frame, waits for the message thread. */
class WaitingRenderer : public UI::CachedRenderer
{
public:
    explicit WaitingRenderer (HoldProbe& p) : probe (p) {}
    ~WaitingRenderer() override { detachFromContextHolder(); }
    bool usesOpenGL() const override { return true; }

protected:
    void renderGL() override
    {
        if (! messageThreadAnswers (std::chrono::milliseconds (3000)))
            ++probe.framesHeld;

        ++probe.frames;
    }

private:
    HoldProbe& probe;
};

/** A plain control whose paint, off the message thread, waits for it. */
class WaitingPaint : public UI::CachedRenderer
{
public:
    explicit WaitingPaint (HoldProbe& p) : probe (p) {}

protected:
    bool isCached() const override { return false; }

    void paintCached (juce::Graphics& g, juce::Rectangle<float>) override
    {
        g.fillAll (juce::Colours::green);
        ++probe.paints;

        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            return;

        ++probe.paintsOffMessageThread;

        if (! messageThreadAnswers (std::chrono::milliseconds (3000)))
            ++probe.paintsHeld;
    }

private:
    HoldProbe& probe;
};

} // namespace

// The GL thread never takes the message manager's lock: the components are painted by the
// window on the message thread, and the message thread runs on through every GL frame.
TEST (OpenGLContextHolder, TheMessageThreadIsNeverHeldByAGLFrameAndPaintsTheComponentsItself)
{
    if (std::getenv ("DISPLAY") == nullptr)
        ZENKET_SKIP_OR_FAIL() << Testing::noDisplayReason;

    Testing::GLStage stage ({ 1000, 100, 400, 300 });
    auto& window = stage.window;

    HoldProbe probe;
    auto renderer = std::make_unique<WaitingRenderer> (probe);
    auto control = std::make_unique<WaitingPaint> (probe);
    stage.show (*renderer, { 20, 20, 200, 100 });
    stage.show (*control, { 20, 160, 200, 100 });

    auto holder = stage.makeContextHolder();
    const auto passes = stage.showWithPasses (holder);

    const auto settled = Testing::MessagePump::runUntil ([&] { return holder->isContextSettled() && probe.frames > 0; },
                                                         std::chrono::milliseconds (10000));

    if (! holder->hasCreatedContext())
    {
        holder.reset();
        window.removeFromDesktop();
        ZENKET_SKIP_OR_FAIL() << Testing::noContextReason;
    }

    ASSERT_TRUE (settled);
    // A frame caught by the software renderer's re-attach (which waits for the GL thread to
    // stop) waited too; only the frames from here on count.
    Testing::MessagePump::runUntil ([] { return false; }, std::chrono::milliseconds (200));
    probe.framesHeld = 0;

    // The control repaints while GL frames are drawn, as a display does while audio plays.
    for (int i = 0; i < 10; ++i)
    {
        const auto frames = probe.frames.load();
        const auto paints = probe.paints.load();
        control->repaint();
        holder->requestFrame();
        EXPECT_TRUE (Testing::MessagePump::runUntil ([&] { return probe.frames > frames && probe.paints > paints; },
                                                     std::chrono::milliseconds (8000)))
            << "round " << i;
    }

    EXPECT_EQ (probe.framesHeld, 0) << "the message thread was held during a GL frame";
    EXPECT_EQ (probe.paintsOffMessageThread, 0) << "a component was painted by the GL thread";
    EXPECT_EQ (probe.paintsHeld, 0);

    holder.reset();
    window.removeFromDesktop();
}

// Multisampling is left out on the software rasterisers Mesa names in GL_RENDERER.
TEST (OpenGLContextHolder, TellsASoftwareRendererByItsName)
{
    const struct
    {
        const char* name;
        bool software;
    } cases[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
        { "softpipe", true },
        { "Software Rasterizer (swrast)", true },
        { "LLVMPIPE", true },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
        { "NVIDIA GeForce RTX 3060/PCIe/SSE2", false },
        { "", false },
        { nullptr, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UI::OpenGLContextHolder::isSoftwareRenderer (c.name), c.software) << (c.name != nullptr ? c.name : "null");
}

namespace
{

/** Stripes one pixel wide: columns alternate red and green in the upper half, rows
    alternate blue and white in the lower half. */
juce::uint32 stripeColour (int x, int y, int height)
{
    if (y < height / 2)
        return x % 2 == 0 ? 0xffff0000 : 0xff00ff00;

    return y % 2 == 0 ? 0xff0000ff : 0xffffffff;
}

/** What the GL thread read back of the frame; outlives the renderer that writes it. */
struct StripeProbe
{
    std::atomic<int> frames { 0 };
    std::atomic<int> mismatches { -1 };   // -1 until a frame was checked
    std::atomic<int> firstBadX { -1 }, firstBadY { -1 };
    std::atomic<juce::uint32> firstBadPixel { 0 };
};

/** A GL renderer whose cache is the stripes; it compares every pixel of its frame with them. */
class StripeRenderer : public UI::CachedRenderer
{
public:
    explicit StripeRenderer (StripeProbe& p) : probe (p) {}
    ~StripeRenderer() override { detachFromContextHolder(); }
    bool usesOpenGL() const override { return true; }

protected:
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override
    {
        const auto w = (int) area.getWidth(), h = (int) area.getHeight();

        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                g.setColour (juce::Colour (stripeColour (x, y, h)));
                g.fillRect (x, y, 1, 1);
            }
    }

    void renderGL() override
    {
        using namespace juce::gl;
        GLint viewport[4] {};
        glGetIntegerv (GL_VIEWPORT, viewport);
        const auto w = viewport[2], h = viewport[3];
        pixels.resize ((size_t) (w * h));
        glPixelStorei (GL_PACK_ALIGNMENT, 1);
        glReadPixels (viewport[0], viewport[1], w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());

        int bad = 0;

        // GL rows run upwards: the image's row y is the frame's row h - 1 - y.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto seen = pixels[(size_t) ((h - 1 - y) * w + x)] | 0xff000000;

                if (seen != stripeColour (x, y, h) && bad++ == 0)
                {
                    probe.firstBadX = x;
                    probe.firstBadY = y;
                    probe.firstBadPixel = seen;
                }
            }

        probe.mismatches = bad;
        ++probe.frames;
    }

private:
    StripeProbe& probe;
    std::vector<juce::uint32> pixels;
};

} // namespace

// A GL renderer's cached image reaches its frame pixel for pixel: no filtering smears the
// one-pixel stripes and no row or column is shifted or flipped, through the unblended copy
// that a software rasteriser performs as a memory copy.
TEST (OpenGLContextHolder, CopiesTheCachedImageIntoTheFramePixelForPixel)
{
    if (std::getenv ("DISPLAY") == nullptr)
        ZENKET_SKIP_OR_FAIL() << Testing::noDisplayReason;

    Testing::GLStage stage ({ 1450, 500, 300, 200 });
    auto& window = stage.window;

    StripeProbe probe;
    auto renderer = std::make_unique<StripeRenderer> (probe);
    stage.show (*renderer, { 30, 20, 121, 61 });

    auto holder = stage.makeContextHolder();
    const auto passes = stage.showWithPasses (holder);

    const auto checked = Testing::MessagePump::runUntil (
        [&] { return holder->isContextSettled() && probe.frames > 0 && probe.mismatches == 0; },
        std::chrono::milliseconds (10000));

    if (! holder->hasCreatedContext())
    {
        holder.reset();
        window.removeFromDesktop();
        ZENKET_SKIP_OR_FAIL() << Testing::noContextReason;
    }

    // An odd size, so a copy scaled by even a fraction of a pixel shows.
    EXPECT_TRUE (checked) << probe.mismatches << " pixels differ, the first at (" << probe.firstBadX << ", "
                          << probe.firstBadY << "): " << std::hex << probe.firstBadPixel;
    EXPECT_GT (renderer->getExactCopyCount(), 0u) << "drawn through the unblended copy";

    renderer.reset();
    holder.reset();
    window.removeFromDesktop();
}
