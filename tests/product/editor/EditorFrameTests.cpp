#include "product/editor/VarneEditor.h"

#include "framework/ui/FrameClock.h"
#include "framework/ui/MouseInteractionAnimator.h"
#include "framework/ui/WindowState.h"
#include "product/VarneProcessor.h"
#include "product/dsp/VarneDSPCore.h"
#include "product/dsp/VarneParamEnum.h"
#include "product/editor/CascadeVisualizerControl.h"
#include "tests/support/MessagePump.h"
#include "tests/support/SkipOrFail.h"
#include "tools/host/WindowCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>

using namespace Zenket;
namespace P = VarneParamEnum;

namespace
{

/** The product editor on a desktop window, its passes on the manual frame clock: each
    pass is 20 ms, so the visualiser's model updates every second pass. */
struct VarneEditorFrames : testing::Test
{
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            ZENKET_SKIP_OR_FAIL() << "no X display: run these under Xvfb (DISPLAY set)";
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();

        editor.reset();
    }

    void open (bool openGL)
    {
        UI::PluginEditor::Options options;
        options.openUrl = [] (const juce::String&) {};
        options.openGL = openGL;
        editor = std::make_unique<VarneEditor> (processor, options);
        editor->setTopLeftPosition (30, 30);
        editor->addToDesktop (0);
        editor->setVisible (true);

        // Laid out after 0.2 s; a second of passes lets everything settle.
        passes (50);
        Testing::MessagePump::runUntilIdle();
        passes (10);

        const auto list = editor->getFactory().getControlsForParameter<CascadeVisualizerControl> (
            DSP::ParameterId::of (P::CascadeShifter));
        visualiser = list.empty() ? nullptr : list.front();
        ASSERT_NE (visualiser, nullptr);
        ASSERT_GT (visualiser->getWidth(), 0);
    }

    void pass()
    {
        t += 20.0;
        frames.advanceTo (t);
    }

    void passes (int n)
    {
        for (int i = 0; i < n; ++i)
            pass();
    }

    DiscField field() const
    {
        DiscField copy;
        visualiser->getModel().readField ([&] (const DiscField& shared) { copy = shared; });
        return copy;
    }

    std::uint64_t frameRequests() const { return editor->getContextHolder()->getFrameRequestCount(); }

    /** The first showing control other than the visualiser, or null. */
    UI::UIControl* firstShowingControl() const
    {
        for (const auto& list : editor->getFactory().getControlLists())
            for (auto* candidate : list)
                if (candidate != visualiser && candidate->isShowing() && candidate->getWidth() > 0)
                    return candidate;

        return nullptr;
    }

    /** n passes; at each, a frame is asked for exactly when the drawn field changed. Returns
        how many were asked for. */
    int passesCheckingFrames (int n, const std::string& step)
    {
        int asked = 0;

        for (int i = 0; i < n; ++i)
        {
            const auto before = field();
            const auto requestsBefore = frameRequests();
            pass();
            const auto changed = ! field().sameAs (before);
            const auto requested = frameRequests() != requestsBefore;
            EXPECT_EQ (requested, changed) << step << ", pass " << i;
            EXPECT_LE (frameRequests() - requestsBefore, 1u) << step << ": one frame a pass at most";
            asked += requested ? 1 : 0;
        }

        return asked;
    }

    juce::MouseEvent mouseAt (juce::Point<float> p) const
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                                 juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, visualiser,
                                 visualiser, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
    }

    /** Noise through the processor: the analysers' next displays hold new spectra. */
    void playNoise (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (7);

        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);

            processor.processBlock (buffer, midi);
        }
    }

    UI::FrameClock::Manual frames { 0.0 };
    double t = 0.0;
    VarneProcessor processor;
    std::unique_ptr<VarneEditor> editor;
    CascadeVisualizerControl* visualiser = nullptr;
};

/** A component on the editor that notes which thread paints it. */
struct ThreadProbe : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
        ++paints;

        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++paintsOffMessageThread;
    }

    std::atomic<int> paints { 0 }, paintsOffMessageThread { 0 };
};

} // namespace

TEST_F (VarneEditorFrames, AGLFrameIsAskedForExactlyWhenTheVisualisersFieldChanged)
{
    open (true);
    ASSERT_NE (editor->getContextHolder(), nullptr);

    // At rest, with no audio and the pointer away, the discs stand still: no frame.
    EXPECT_EQ (passesCheckingFrames (50, "at rest"), 0);

    // Hovering dips the discs under the pointer, which smooth toward their new radii.
    const auto centre = visualiser->getLocalBounds().getCentre().toFloat();
    visualiser->mouseEnter (mouseAt (centre));
    EXPECT_GT (passesCheckingFrames (20, "hover"), 0);
    visualiser->mouseMove (mouseAt (centre.translated (40.0f, 0.0f)));
    EXPECT_GT (passesCheckingFrames (10, "hover moved"), 0);
    visualiser->mouseExit (mouseAt (centre));
    passesCheckingFrames (20, "pointer gone");

    // A press starts the pulse: the ripple moves the discs for its second.
    processor.prepareToPlay (48000.0, 512);
    visualiser->mouseDown (mouseAt (centre));
    EXPECT_GT (passesCheckingFrames (30, "pulse"), 0);
    visualiser->mouseUp (mouseAt (centre));
    passesCheckingFrames (10, "released");

    // New spectra: the newest row lights up.
    int played = 0;

    for (int update = 0; update < 10; ++update)
    {
        playNoise (4);
        played += passesCheckingFrames (2, "spectra");
    }

    EXPECT_GT (played, 0);
    processor.releaseResources();
}

TEST_F (VarneEditorFrames, AnIdleEditorSettlesToNoFrames)
{
    open (true);
    ASSERT_NE (editor->getContextHolder(), nullptr);

    // The pointer passes over the field and leaves: the discs smooth back, then stand still.
    const auto centre = visualiser->getLocalBounds().getCentre().toFloat();
    visualiser->mouseEnter (mouseAt (centre));
    passes (10);
    visualiser->mouseExit (mouseAt (centre));

    int lastFrame = -1;

    for (int i = 0; i < 1000; ++i)
    {
        const auto before = frameRequests();
        pass();

        if (frameRequests() != before)
            lastFrame = i;
    }

    EXPECT_LT (lastFrame, 900) << "still asking for frames after 18 s at rest";
    const auto before = frameRequests();
    passes (100);
    EXPECT_EQ (frameRequests(), before);
}

// The components are the window's to paint: a control's moving overlay is redrawn there,
// and the GL context, which covers the visualiser alone, paints no component.
TEST_F (VarneEditorFrames, AControlsOverlayIsPaintedByTheWindowOnTheMessageThread)
{
    open (true);
    auto& context = editor->getContextHolder()->getContext();
    EXPECT_EQ (editor->getContextHolder()->getSurface(), visualiser);

    // No control changes: the context is asked for nothing.
    const auto idle = context.getFrameRequestCount();
    passes (20);
    EXPECT_EQ (context.getFrameRequestCount(), idle);

    // A showing control's hover highlight: one repaint per animation step, by the window.
    auto* control = firstShowingControl();
    ASSERT_NE (control, nullptr);
    UI::ControlPaintState state;
    UI::MouseInteractionAnimator animator (control, &state);
    animator.setCacheInvalidation ([control] { control->invalidate (false); });
    animator.animateHover (0.0f, 1.0f);

    // Each pass steps the highlight; the window draws each step.
    std::uint64_t steps = 0;

    for (int i = 0; i < 15; ++i)
    {
        const auto renders = control->getRenderCount();
        pass();

        if (Testing::MessagePump::runUntil ([&] { return control->getRenderCount() > renders; },
                                            std::chrono::milliseconds (300)))
            ++steps;
    }

    EXPECT_GE (steps, 4u) << "the moving highlight is drawn by the window";
    const auto rendersAfter = control->getRenderCount();
    passes (20);
    Testing::MessagePump::runUntil ([] { return false; }, std::chrono::milliseconds (300));
    EXPECT_EQ (control->getRenderCount(), rendersAfter) << "a finished animation redraws nothing";

    // The window paints the components, on the message thread: none is painted in a GL
    // frame. (Counting the context's frames would not tell: each exposure of the window,
    // by another window on the screen, brings one of JUCE's own.)
    ThreadProbe probe;
    editor->getBackground().addAndMakeVisible (probe);
    probe.setBounds (0, 0, 24, 24);

    for (int i = 0; i < 5; ++i)
    {
        const auto paints = probe.paints.load();
        probe.repaint();
        passes (1);
        EXPECT_TRUE (Testing::MessagePump::runUntil ([&] { return probe.paints > paints; }));
    }

    EXPECT_EQ (probe.paintsOffMessageThread, 0) << "a component was painted by the GL thread";
    editor->getBackground().removeChildComponent (&probe);
}

// The context's window lies above the editor's own drawing: while the preset browser covers
// the content, the context is detached, and it comes back when the browser closes.
TEST_F (VarneEditorFrames, TheOpenPresetBrowserDetachesTheContextUntilItCloses)
{
    open (true);
    auto* holder = editor->getContextHolder();
    ASSERT_TRUE (holder->getContext().isAttached());

    editor->presetBrowserClicked();
    passes (2);
    EXPECT_TRUE (holder->isCovered());
    EXPECT_FALSE (holder->getContext().isAttached());

    const auto requests = holder->getFrameRequestCount();
    passes (10);
    EXPECT_EQ (holder->getFrameRequestCount(), requests) << "nothing drawn under the browser";

    editor->presetBrowserClicked();
    passes (4);
    EXPECT_FALSE (holder->isCovered());
    EXPECT_TRUE (holder->getContext().isAttached());
    EXPECT_GT (holder->getFrameRequestCount(), requests) << "the field is drawn again";
}

// An editor at rest keeps one vertical-blank callback, its own pass: the controls' and
// containers' animation updaters are ticked only while they hold an animation.
TEST_F (VarneEditorFrames, AnEditorAtRestKeepsOnlyItsOwnVerticalBlankCallback)
{
    open (true);
    passes (60);
    EXPECT_EQ (UI::TimestampedVBlankAttachment::getCount(), 1u);

    // A control's hover fade ticks an updater while it runs, and lets it go after.
    auto* control = firstShowingControl();
    ASSERT_NE (control, nullptr);
    UI::ControlPaintState state;
    UI::MouseInteractionAnimator animator (control, &state);
    animator.animateHover (0.0f, 1.0f);
    EXPECT_EQ (UI::TimestampedVBlankAttachment::getCount(), 2u);
    passes (30);
    EXPECT_EQ (UI::TimestampedVBlankAttachment::getCount(), 1u);
}

TEST_F (VarneEditorFrames, AnUnmappedOrHiddenWindowAsksForNoFrameAndIsNotDrawn)
{
    open (true);
    auto* holder = editor->getContextHolder();
    auto& context = holder->getContext();
    const auto centre = visualiser->getLocalBounds().getCentre().toFloat();

    // The host unmaps its window: the editor still counts as showing, the window is not viewable.
    std::string reason;
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (Host::unmapX11Window ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), reason))
        << reason;
    EXPECT_TRUE (editor->isShowing());

    visualiser->mouseEnter (mouseAt (centre));
    const auto requests = holder->getFrameRequestCount();
    const auto asked = context.getFrameRequestCount();
    passes (30);
    EXPECT_EQ (holder->getFrameRequestCount(), requests) << "nothing drawn for an unmapped window";
    EXPECT_TRUE (context.isRenderingSuspended()) << "nor the components' repaints";

    // Mapped again, it draws what changed meanwhile.
    peer->setVisible (true);
    Testing::MessagePump::runUntilIdle();
    passes (4);
    EXPECT_GT (holder->getFrameRequestCount(), requests);
    EXPECT_FALSE (context.isRenderingSuspended());

    // Hidden by the component tree: the same.
    editor->setVisible (false);
    visualiser->mouseExit (mouseAt (centre));
    const auto hidden = holder->getFrameRequestCount();
    passes (30);
    EXPECT_EQ (holder->getFrameRequestCount(), hidden);
    EXPECT_TRUE (context.isRenderingSuspended());
    (void) asked;
}

TEST_F (VarneEditorFrames, ThePassAsksTheWindowSystemOnceNotOncePerControl)
{
    // Without OpenGL, so no GL thread shares the display's connection.
    open (false);

    int showing = 0;

    for (const auto& list : editor->getFactory().getControlLists())
        for (auto* control : list)
            showing += control->isShowing() ? 1 : 0;

    ASSERT_GT (showing, 20) << "enough controls to tell one question from one per control";
    Testing::MessagePump::runUntilIdle();

    for (int i = 0; i < 5; ++i)
    {
        const auto queries = UI::WindowState::getQueryCount();
        const auto first = UI::WindowState::getNextRequestNumber();
        pass();
        const auto requests = UI::WindowState::getNextRequestNumber() - first;
        EXPECT_EQ (UI::WindowState::getQueryCount() - queries, 1u);
        EXPECT_LE (requests, 2u) << showing << " showing controls";
    }
}

// Between passes an editor at rest asks the window system nothing: no timer of its own or
// of JUCE's polls it (the preset browser's hidden search field once kept the desktop asking
// for the pointer ten times a second). Real time runs here, shorter than the editor's
// housekeeping watch, while the manual clock gives no pass.
TEST_F (VarneEditorFrames, AnEditorAtRestAsksTheWindowSystemNothingBetweenPasses)
{
    open (false);
    const auto runFor = [] (int ms) { Testing::MessagePump::runUntil ([] { return false; }, std::chrono::milliseconds (ms)); };

    // The repaints the opening passes left go out at the window's next blanks (a loaded
    // machine takes a while, and may stall a blank for a tenth of a second): settled once two
    // tenths in a row pass without a request. An editor that never settles fails here.
    int quietInARow = 0;

    for (int i = 0; i < 100 && quietInARow < 2; ++i)
    {
        const auto before = UI::WindowState::getNextRequestNumber();
        runFor (100);
        quietInARow = UI::WindowState::getNextRequestNumber() == before ? quietInARow + 1 : 0;
    }

    ASSERT_EQ (quietInARow, 2) << "the editor kept asking the window system for ten seconds";

    const auto first = UI::WindowState::getNextRequestNumber();
    runFor (400);
    EXPECT_EQ (UI::WindowState::getNextRequestNumber() - first, 0u);
}

// A display that names no refresh rate (this Xvfb) gives vertical blanks at 50 Hz, so that
// every blank finds a pass to run: at 100 Hz every other one only woke the threads.
TEST_F (VarneEditorFrames, ADisplayThatNamesNoRateGivesBlanksAtFiftyHertz)
{
    open (false);
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (editor->getScreenBounds());
    ASSERT_NE (display, nullptr);

    if (display->verticalFrequencyHz.has_value() && *display->verticalFrequencyHz > 0.0)
        GTEST_SKIP() << "the display names its rate: " << *display->verticalFrequencyHz << " Hz";

    int blanks = 0;
    juce::VBlankAttachment counter (editor.get(), [&blanks] { ++blanks; });
    Testing::MessagePump::runUntil ([] { return false; }, std::chrono::milliseconds (500));

    // A loaded machine gives fewer, never more: 25 in half a second at 50 Hz, 50 at 100 Hz.
    EXPECT_LE (blanks, 35);
    EXPECT_GT (blanks, 0);
}

// Host automation of a modulation destination from a thread that may not wait for the
// routing is left for the message thread: the open editor's pass applies it.
TEST_F (VarneEditorFrames, ThePassAppliesTheRoutingHostAutomationLeftForTheMessageThread)
{
    open (false);
    auto& core = dynamic_cast<VarneDSPCore&> (processor.getDSPCore());
    auto& destination = *core.getParameters()->getParameter (DSP::ParameterId::of (P::Lfo1Destination1));
    auto& node = *core.getModulationSlots()[2].nodes[0];
    ASSERT_EQ (node.getDestination(), nullptr);

    std::thread automation ([&] { core.setParameterValue (destination, 1.0f); });
    automation.join();
    EXPECT_EQ (node.getDestination(), nullptr) << "remembered, not routed, off the message thread";

    pass();
    EXPECT_NE (node.getDestination(), nullptr) << "routed by the pass";
}
