#include "product/editor/CascadeVisualizerControl.h"
#include "tests/support/GLPixels.h"
#include "tests/support/GLStage.h"
#include "tests/support/MessagePump.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace Zenket;

namespace
{

/** What the GL thread saw of the control. */
struct Probe
{
    std::atomic<int> created { 0 };
    std::atomic<int> frames { 0 };
    std::atomic<int> glErrors { 0 };
    std::atomic<int> lastError { 0 };
    std::atomic<unsigned int> buffer { 0 };
    std::atomic<juce::uint32> discPixel { 0 };
    std::atomic<juce::uint32> gapPixel { 0 };
};

/** The real control, with the GL thread's error state read after each of its calls. */
class ProbedVisualizer : public CascadeVisualizerControl
{
public:
    explicit ProbedVisualizer (Probe& p) : probe (p) {}
    ~ProbedVisualizer() override { detachFromContextHolder(); }

protected:
    void glContextCreated() override
    {
        clearErrors();
        CascadeVisualizerControl::glContextCreated();
        checkErrors();
        probe.buffer = getVertexBuffer();
        ++probe.created;
    }

    void renderGL() override
    {
        using namespace juce::gl;
        clearErrors();
        CascadeVisualizerControl::renderGL();
        checkErrors();

        GLint viewport[4] {};
        glGetIntegerv (GL_VIEWPORT, viewport);
        // 400 x 160: row 7 from the bottom has its centres at y 75 (GL rows run upwards),
        // column 40 at x 202.5; the discs (radius 3.5) leave a gap around y 80 up to row 8.
        probe.discPixel = Testing::readGLPixel (viewport[0] + 202, viewport[1] + 75);
        probe.gapPixel = Testing::readGLPixel (viewport[0] + 202, viewport[1] + 80);
        ++probe.frames;
    }

private:
    /** Errors left by what ran before the control (JUCE's own set-up) are not its own. */
    static void clearErrors()
    {
        using namespace juce::gl;
        for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i)
        {
        }
    }

    void checkErrors()
    {
        using namespace juce::gl;
        for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
        {
            probe.lastError = (int) e;
            ++probe.glErrors;
        }
    }

    Probe& probe;
};

bool near (juce::uint32 argb, juce::uint32 expected) { return Testing::nearColour (argb, expected, 12); }

} // namespace

TEST (CascadeVisualizerOpenGL, MakesItsVertexBufferAndDrawsAFrameWithoutAGLError)
{
    if (std::getenv ("DISPLAY") == nullptr)
        ZENKET_SKIP_OR_FAIL() << Testing::noDisplayReason;

    Testing::GLStage stage ({ 200, 600, 500, 260 });
    auto& window = stage.window;
    auto& background = stage.background;

    Probe probe;
    auto control = std::make_unique<ProbedVisualizer> (probe);
    control->setColour (juce::Colour (0xff54bd61));
    stage.show (*control, { 50, 50, 400, 160 });

    auto holder = stage.makeContextHolder();
    ASSERT_TRUE (holder->isRegistered (control.get()));

    // The editor's vertical-blank pass: one model step per frame, then the GL frame.
    juce::VBlankAttachment vBlank (&background, [&]
                                   {
                                       if (control != nullptr)
                                           control->vblankUpdate (1.0 / 60.0);
                                       if (holder != nullptr)
                                           holder->onVBlank (true);
                                   });

    window.addToDesktop (0);
    window.setVisible (true);

    // With no spectrum yet every disc is dim: the control colour at two thirds.
    const juce::uint32 dim = 0xff387e40;
    const auto drawn = Testing::MessagePump::runUntil (
        [&] { return holder->isContextSettled() && probe.frames > 0 && near (probe.discPixel, dim); },
                                                       std::chrono::milliseconds (10000));

    if (! holder->hasCreatedContext())
    {
        control.reset();
        holder.reset();
        window.removeFromDesktop();
        ZENKET_SKIP_OR_FAIL() << Testing::noContextReason;
    }

    EXPECT_TRUE (drawn) << probe.frames << " frames, disc pixel " << std::hex << probe.discPixel;
    EXPECT_GE (probe.created, 1);
    EXPECT_NE (probe.buffer, 0u) << "the disc outline's vertex buffer was made";
    EXPECT_EQ (probe.glErrors, 0) << "last error 0x" << std::hex << probe.lastError;
    EXPECT_TRUE (near (probe.discPixel, dim)) << std::hex << probe.discPixel;
    EXPECT_FALSE (near (probe.gapPixel, dim)) << "discs, not a filled area: " << std::hex << probe.gapPixel;

    // Deleting the control closes its GL state first: the buffer is gone.
    auto* gone = control.get();
    control.reset();
    EXPECT_FALSE (holder->isRegistered (gone));
    EXPECT_EQ (probe.glErrors, 0);

    holder.reset();
    window.removeFromDesktop();
}

namespace
{

/** One frame's viewport, read before the discs were drawn (the cached image alone) and
    after, with the records the frame drew. GL rows run upwards. */
struct FramePixels
{
    int width = 0, height = 0;
    std::vector<juce::uint8> before, after;   // RGBA
    DiscField field;
};

class CapturingVisualizer : public CascadeVisualizerControl
{
public:
    ~CapturingVisualizer() override { detachFromContextHolder(); }

    void pressAt (juce::Point<float> p) { controlMouseDown (Testing::mouseEvent (*this, p, Testing::leftButton)); }

    FramePixels lastFrame()
    {
        const std::lock_guard<std::mutex> lock (frameLock);
        return captured;
    }

    std::atomic<int> frames { 0 };
    std::atomic<int> sampleBuffers { -1 };

protected:
    void renderGL() override
    {
        using namespace juce::gl;
        GLint viewport[4] {};
        glGetIntegerv (GL_VIEWPORT, viewport);
        GLint buffers = 0;
        glGetIntegerv (GL_SAMPLE_BUFFERS, &buffers);
        sampleBuffers = buffers;

        FramePixels frame;
        frame.width = viewport[2];
        frame.height = viewport[3];
        frame.before.resize ((size_t) (frame.width * frame.height * 4));
        frame.after.resize (frame.before.size());
        glPixelStorei (GL_PACK_ALIGNMENT, 1);
        glReadPixels (viewport[0], viewport[1], frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE, frame.before.data());
        CascadeVisualizerControl::renderGL();
        glReadPixels (viewport[0], viewport[1], frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE, frame.after.data());
        getModel().readField ([&] (const DiscField& field) { frame.field = field; });

        {
            const std::lock_guard<std::mutex> lock (frameLock);
            captured = std::move (frame);
        }

        ++frames;
    }

private:
    std::mutex frameLock;
    FramePixels captured;
};

/** The signed distance, in pixels, from p to the edge of the regular octagon with its
    vertices at radius r around c at the angles k x 45 degrees (positive inside), from the
    vertices themselves: the least distance to the line through each pair of neighbours. */
double octagonDepth (double px, double py, double cx, double cy, double r)
{
    static const auto unit = []
    {
        std::array<std::pair<double, double>, 9> v {};
        for (int k = 0; k <= 8; ++k)
            v[(size_t) k] = { std::cos (k * 3.14159265358979323846 / 4.0), std::sin (k * 3.14159265358979323846 / 4.0) };
        return v;
    }();

    double depth = 1.0e9;

    for (size_t k = 0; k < 8; ++k)
    {
        const auto ax = cx + r * unit[k].first, ay = cy + r * unit[k].second;
        const auto bx = cx + r * unit[k + 1].first, by = cy + r * unit[k + 1].second;
        const auto length = std::hypot (bx - ax, by - ay);
        // The vertices run counter-clockwise in these coordinates: inside is to the left.
        const auto cross = ((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / length;
        depth = std::min (depth, cross);
    }

    return depth;
}

} // namespace

// Each disc is the octagon of its record's radius around its record's centre, blended over
// the cached image in the records' order: checked pixel by pixel against the octagons built
// from their vertices, over a field of many radii (a press's ripple and a hover's dip, a
// negative radius among them).
TEST (CascadeVisualizerOpenGL, DrawsEachDiscAsTheOctagonOfItsRecord)
{
    if (std::getenv ("DISPLAY") == nullptr)
        ZENKET_SKIP_OR_FAIL() << Testing::noDisplayReason;

    Testing::GLStage stage ({ 200, 600, 500, 260 });
    auto control = std::make_unique<CapturingVisualizer>();
    const juce::Colour controlColour (0xff54bd61), dryColour (0xffeee2df);
    control->setColour (controlColour);
    // Columns 4.9625 and rows 9.8125 pixels apart: discs at many sub-pixel offsets.
    stage.show (*control, { 50, 50, 397, 157 });
    auto holder = stage.makeContextHolder();
    stage.window.addToDesktop (0);
    stage.window.setVisible (true);

    // A ripple from a press at the left, at about half its strength, and the pointer's dip;
    // the last update (after a resize) jumps to the target radii.
    control->pressAt ({ 120.0f, 70.0f });
    control->mouseEnter (Testing::mouseEvent (*control, { 150.0f, 90.0f }, Testing::leftButton));

    for (int i = 0; i < 30; ++i)
        control->vblankUpdate (1.0 / 60.0);

    control->resized();
    control->vblankUpdate (1.0 / 30.0);

    const auto frameAfter = [&]
    {
        const auto before = control->frames.load();
        holder->requestFrame();
        holder->onVBlank (true);
        return Testing::MessagePump::runUntil ([&] { return control->frames.load() > before; },
                                               std::chrono::milliseconds (10000));
    };

    // The second frame was asked for after the first had drawn the last records.
    const auto drawn = frameAfter() && frameAfter();

    if (! holder->hasCreatedContext())
    {
        control.reset();
        holder.reset();
        stage.window.removeFromDesktop();
        ZENKET_SKIP_OR_FAIL() << Testing::noContextReason;
    }

    ASSERT_TRUE (drawn);
    const auto frame = control->lastFrame();
    ASSERT_EQ (frame.field.records.size(), CascadeVisualizerModel::cellCount);
    ASSERT_GT (frame.width, 0);
    const auto scale = (double) frame.width / (double) frame.field.width;

    double smallest = 1.0e9, largest = -1.0e9;
    for (const auto& record : frame.field.records)
    {
        smallest = std::min (smallest, (double) record.radius);
        largest = std::max (largest, (double) record.radius);
    }
    ASSERT_LT (smallest, 0.0) << "the field holds a negative radius";
    ASSERT_GT (largest, 5.0) << "and discs larger than at rest (3.5)";

    // Pixels whose centre lies this close to an edge may go either way.
    const auto band = control->sampleBuffers.load() > 0 ? 1.0 : 1.0e-3;
    const auto pixels = (size_t) (frame.width * frame.height);
    std::vector<double> expected (pixels * 3);
    std::vector<char> ambiguous (pixels, 0), covered (pixels, 0);

    for (size_t p = 0; p < pixels; ++p)
        for (size_t i = 0; i < 3; ++i)
            expected[p * 3 + i] = frame.before[p * 4 + i];

    // The records in drawing order, each over the pixels its octagon can reach.
    for (const auto& record : frame.field.records)
    {
        const auto r = std::abs ((double) record.radius) * scale;
        const auto cx = record.x * scale, cy = (double) frame.height - record.y * scale;   // GL rows upward
        const auto c = CascadeVisualizerControl::discColour (record, controlColour, dryColour);
        const auto alpha = c.getAlpha() / 255.0;
        const double src[3] = { (double) c.getRed(), (double) c.getGreen(), (double) c.getBlue() };

        for (int y = std::max (0, (int) std::floor (cy - r - 2.0)); y < std::min (frame.height, (int) std::ceil (cy + r + 2.0)); ++y)
            for (int x = std::max (0, (int) std::floor (cx - r - 2.0)); x < std::min (frame.width, (int) std::ceil (cx + r + 2.0)); ++x)
            {
                const auto p = (size_t) (y * frame.width + x);
                const auto depth = octagonDepth (x + 0.5, y + 0.5, cx, cy, r);

                if (std::abs (depth) < band)
                    ambiguous[p] = 1;

                if (depth <= 0.0)
                    continue;

                covered[p] = 1;

                for (size_t i = 0; i < 3; ++i)
                    expected[p * 3 + i] = std::round (src[i] * alpha + expected[p * 3 + i] * (1.0 - alpha));
            }
    }

    int checked = 0, inside = 0, wrong = 0;
    std::string firstWrong;

    for (size_t p = 0; p < pixels; ++p)
    {
        if (ambiguous[p])
            continue;

        ++checked;
        inside += covered[p];

        for (size_t i = 0; i < 3; ++i)
            if (std::abs (expected[p * 3 + i] - frame.after[p * 4 + i]) > 4.0)
            {
                if (wrong++ == 0)
                    firstWrong = "pixel (" + std::to_string (p % (size_t) frame.width) + ", "
                                 + std::to_string (p / (size_t) frame.width) + ") channel " + std::to_string (i)
                                 + ": drawn " + std::to_string (frame.after[p * 4 + i]) + ", expected "
                                 + std::to_string (expected[p * 3 + i]) + (covered[p] ? ", inside" : ", outside");
                break;
            }
    }

    EXPECT_GT (checked, frame.width * frame.height * 3 / 4);
    EXPECT_GT (inside, checked / 10) << "the discs cover part of the field";
    EXPECT_EQ (wrong, 0) << firstWrong;

    control.reset();
    holder.reset();
    stage.window.removeFromDesktop();
}
