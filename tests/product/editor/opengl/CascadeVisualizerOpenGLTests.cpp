#include "product/editor/CascadeVisualizerControl.h"
#include "tests/support/GLPixels.h"
#include "tests/support/GLStage.h"
#include "tests/support/MessagePump.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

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
