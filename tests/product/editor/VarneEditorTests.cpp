/*
 * Builds the product's editor on a live processor and checks what its controls hold ready to
 * paint, how they follow parameter changes, and finally which pixels reach the window. Controls
 * are found by parameter index through the editor's factory, so a test names a parameter and
 * inspects the control bound to it. Time moves only when a test advances the manual clock, and a
 * parameter change reaches the controls on such a pass, not when it is set. The on-screen tests
 * also need a display and a pumped message loop, because showing and layout depend on a real
 * window.
 */
#include "product/editor/VarneEditor.h"

#include "framework/ui/FrameClock.h"
#include "framework/ui/controls/ButtonControls.h"
#include "framework/ui/displays/FilterControl.h"
#include "framework/ui/controls/RadioButtonControls.h"
#include "framework/ui/controls/SliderControls.h"
#include "product/VarneProcessor.h"
#include "product/dsp/VarneDSPCore.h"
#include "product/dsp/VarneParamEnum.h"
#include "product/dsp/cascade/EffectBlocks.h"
#include "product/dsp/cascade/FeedbackProcessBlock.h"
#include "product/editor/CascadeVisualizerControl.h"
#include "tests/support/MessagePump.h"
#include "tools/host/WindowCapture.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Zenket;
namespace P = VarneParamEnum;

namespace
{

/** The product's real processor and its editor, with OpenGL off and no browser. */
struct VarneEditorFixture : testing::Test
{
    // The editor keeps a reference to the fixture's processor, so the returned pointer must be
    // released before the fixture goes; a local in the test body does this.
    std::unique_ptr<VarneEditor> makeEditor()
    {
        UI::PluginEditor::Options options;
        options.openUrl = [] (const juce::String&) {};
        options.openGL = false;
        return std::make_unique<VarneEditor> (processor, options);
    }

    // Searches the trees in order and returns the first match. It returns a reference and so has
    // no null to give: an unknown name throws, which ends the test with that name in the message.
    juce::RangedAudioParameter& host (const std::string& name) const
    {
        for (auto* tree : processor.getParameterTrees())
            if (auto* parameter = tree->getParameter (juce::String::fromUTF8 (name.c_str())))
                return *parameter;

        throw std::runtime_error ("no host parameter " + name);
    }

    // A parameter may have several controls of different types; T picks the type and the first
    // registered one is returned, or null if there is none. The pointer is not owning.
    template <typename T>
    T* first (UI::PluginEditor& editor, std::int64_t index) const
    {
        const auto controls = editor.getFactory().getControlsForParameter<T> (DSP::ParameterId::of (index));
        return controls.empty() ? nullptr : controls.front();
    }

    /** Real vertical blanks are ignored; each advance is one pass at the given time. */
    UI::FrameClock::Manual frames { 0.0 };
    // Declared after the clock, so it is constructed once manual time is in place and destroyed
    // before the clock is.
    VarneProcessor processor;
};

using VarneEditorControls = VarneEditorFixture;
using VarneEditorOnScreen = VarneEditorFixture;

/** Each modulation source's first slot curve; the slots are seven indices apart, the
    polarity, stereo and multiplier switches one, two and three after the curve. */
const std::vector<std::int64_t> firstSlotCurves { 135, 173, 211, 244, 277, 68, 97, 310 };

} // namespace

TEST_F (VarneEditorControls, TheProcessorOpensTheProductEditor)
{
    // createEditor returns a new editor that the caller owns, hence the smart pointer.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    EXPECT_NE (dynamic_cast<VarneEditor*> (editor.get()), nullptr);
}

TEST_F (VarneEditorControls, EveryModulationSlotShowsItsMultiplierTextAndItsIconSets)
{
    auto editor = makeEditor();
    const UI::SpatializationIconSet spatialization;
    const UI::PolarityArrowIconSet polarity;
    int multipliers = 0;

    for (const auto curve : firstSlotCurves)
    {
        // Eight sources with four slots each give 32 slots to visit.
        for (std::int64_t slot = 0; slot < 4; ++slot)
        {
            // For example, curve 135 and slot 2 give 149, so polarity is 150, stereo 151 and the
            // multiplier 152.
            const auto c = curve + 7 * slot;
            auto* multiplier = first<UI::ButtonControl> (*editor, c + 3);
            auto* stereo = first<UI::ButtonControl> (*editor, c + 2);
            auto* polaritySwitch = first<UI::ButtonControl> (*editor, c + 1);
            auto* curveSlider = first<UI::SliderControl> (*editor, c);
            ASSERT_NE (multiplier, nullptr) << c;
            ASSERT_NE (stereo, nullptr) << c;
            ASSERT_NE (polaritySwitch, nullptr) << c;
            ASSERT_NE (curveSlider, nullptr) << c;

            // Matches are counted rather than asserted one by one, so the total below tells how
            // many slots have the right text. The comparison is with the whole list: an extra text
            // also fails.
            if (multiplier->getPaintState().texts == std::vector<juce::String> { "x0.01" })
                ++multipliers;

            EXPECT_EQ (stereo->getPaintState().icons.size(), spatialization.getIcons().size()) << c;
            EXPECT_EQ (polaritySwitch->getPaintState().icons.size(), polarity.getIcons().size()) << c;
            // The cast gives null both for a missing icon and for an icon of another type, so the
            // assertion below covers both cases.
            auto* icon = dynamic_cast<UI::SigmoidCurveIcon*> (curveSlider->getPaintState().icon.get());
            ASSERT_NE (icon, nullptr) << c;
            EXPECT_TRUE (icon->bipolar) << "the slot curve's variant";
        }
    }

    // Eight sources times four slots. The indices compared after this are the two extremes: 137 is
    // 135 + 2, the first source's first slot, and 333 is 310 + 21 + 2, the last source's last
    // slot.
    EXPECT_EQ (multipliers, 32);

    // The stereo switches share one set: the same icon objects everywhere.
    EXPECT_EQ (first<UI::ButtonControl> (*editor, 137)->getPaintState().icons,
               first<UI::ButtonControl> (*editor, 333)->getPaintState().icons);
}

TEST_F (VarneEditorControls, TheSourcesTextsAndCurveIconsAreSet)
{
    auto editor = makeEditor();

    for (const auto index : { P::Lfo1NoTriplets, P::Lfo2NoTriplets, P::Lfo3NoTriplets })
        EXPECT_EQ (first<UI::ButtonControl> (*editor, index)->getPaintState().texts,
                   std::vector<juce::String> { "No Triplets" });

    EXPECT_EQ (first<UI::ButtonControl> (*editor, P::GateModulatorFlip)->getPaintState().texts,
               std::vector<juce::String> { "Flip" });

    const UI::LfoWaveformIconSet waveforms;
    for (const auto index : { P::Lfo1Waveform, P::Lfo2Waveform, P::Lfo3Waveform })
        EXPECT_EQ (first<UI::RadioButtonControl> (*editor, index)->getPaintState().icons.size(), waveforms.getIcons().size());

    // The sources' own curves use the variant that is not bipolar, the opposite of the slot
    // curves.
    for (const auto index : { P::Lfo1Curve, P::Lfo2Curve, P::Lfo3Curve, P::EnvelopeFollower1Curve, P::EnvelopeFollower2Curve })
    {
        auto* icon = dynamic_cast<UI::SigmoidCurveIcon*> (first<UI::SliderControl> (*editor, index)->getPaintState().icon.get());
        ASSERT_NE (icon, nullptr) << index;
        EXPECT_FALSE (icon->bipolar);
    }
}

TEST_F (VarneEditorControls, TheFilterDisplaysSpanTheirRangesAndDrawTheirOwnFilters)
{
    auto editor = makeEditor();
    // The filters belong to the product's core, while the processor hands out the base type; the
    // cast relies on the processor having built a VarneDSPCore.
    auto& core = static_cast<VarneDSPCore&> (processor.getDSPCore());

    struct Row
    {
        std::int64_t frequency;
        // Half the span of the gain axis: 24 stands for a range from -24 to 24.
        float gain;
        // Not owned; it serves only for comparison by address with the one the display reads.
        Zenket::DSP::FilterUIValueProcessor* filter;
    };

    // The order of filterBlocks matters here: high-pass, low-pass, band-pass, then peak.
    // Reordering the cascade's blocks means reordering these rows.
    const std::vector<Row> table {
        { P::InputHighPassFrequency, 24.0f, core.inputFilters.get() },
        { P::HighPassFrequency, 12.0f, core.cascade->filterBlocks[0]->getFilter().get() },
        { P::LowPassFrequency, 12.0f, core.cascade->filterBlocks[1]->getFilter().get() },
        { P::BandPassFrequency, 12.0f, core.cascade->filterBlocks[2]->getFilter().get() },
        { P::PeakFilterFrequency, 12.0f, core.cascade->filterBlocks[3]->getFilter().get() },
    };

    for (const auto& row : table)
    {
        auto* display = first<UI::FilterControl> (*editor, row.frequency);
        ASSERT_NE (display, nullptr) << row.frequency;
        auto& curve = display->getCurve();
        EXPECT_EQ (curve.getFrequencyRange(), juce::Range<float> (20.0f, 20000.0f)) << row.frequency;
        EXPECT_EQ (curve.getGainRange(), juce::Range<float> (-row.gain, row.gain)) << row.frequency;
        // Equal addresses prove that the curve is drawn from the very filter the core holds, not
        // from a copy with the same settings.
        EXPECT_EQ (curve.getFilterValueProcessor(), row.filter) << row.frequency;
    }
}

TEST_F (VarneEditorControls, TheCascadeVisualiserIsTheProductsControlOnTheShifterAndReadsBothAnalysers)
{
    auto editor = makeEditor();
    auto* visualiser = first<CascadeVisualizerControl> (*editor, P::CascadeShifter);
    ASSERT_NE (visualiser, nullptr);
    // One control is registered under both parameters, so the two lookups must give the same
    // pointer.
    EXPECT_EQ (first<CascadeVisualizerControl> (*editor, P::CascadeShifterOnOff), visualiser);
    EXPECT_EQ (visualiser->getControlEditorMode(), UI::UIControl::noControlEditor);
    ASSERT_NE (visualiser->getShifterParameter(), nullptr);
    // The range is in the parameter's own units, not the normalised 0 to 1 of the host.
    EXPECT_EQ (visualiser->getShifterParameter()->range.end, 2000.0f);
    ASSERT_NE (visualiser->getOnOffParameter(), nullptr);
}

TEST_F (VarneEditorOnScreen, TheDistortionTypeChangesTheKnobsIconAfterOneDrain)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        ZENKET_SKIP_OR_FAIL() << "no X display: run these under Xvfb (DISPLAY set)";

    // The distortion block in slot 1, so that its knob shows.
    auto* order = processor.getDSPCore().getParameters()->getStringArrayParameter (DSP::ParameterId::of (P::FeedbackEffects));
    ASSERT_NE (order, nullptr);
    // Five slots, all empty at first; the item tagged 0 then takes the first one.
    auto items = std::vector<DSP::DSPCore::StringArrayItem> (5, order->makeEmptyItem());
    for (const auto& candidate : order->getAvailableItems())
        if (candidate.tag == 0)
            items[0] = candidate;
    order->setItems (items);

    auto editor = makeEditor();
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto* knob = first<UI::KnobSliderControl> (*editor, P::DistortionAmount);
    ASSERT_NE (knob, nullptr);
    auto* icon = dynamic_cast<UI::DistorsionCurveIcon*> (knob->getPaintState().icon.get());
    ASSERT_NE (icon, nullptr);
    // The icon starts at 2 whatever the parameter holds, since nothing has been drained into it
    // yet.
    EXPECT_EQ (icon->curveType, 2) << "before the first drain";

    // The first passes: the replay's drain sets the stored type, and the layout.
    frames.advanceTo (0.0);
    frames.advanceTo (300.0);
    // The main page group's second page, the feedback effects, as its tab would choose it.
    juce::StringArray selectors;
    // Gathers the page selectors' IDs from every tree, each once. The natural sort puts a suffix
    // of 2 before one of 10, so that the first entry is the main group's selector.
    for (auto* tree : processor.getParameterTrees())
        for (auto* parameter : tree->processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
                ranged != nullptr && ranged->getParameterID().startsWith ("PageSelector"))
                selectors.addIfNotAlreadyThere (ranged->getParameterID());
    selectors.sortNatural();
    ASSERT_FALSE (selectors.isEmpty());
    auto& mainPages = host (selectors[0].toStdString());
    // Pages count from zero, so 1 is the second page; the host takes normalised values, hence the
    // conversion.
    mainPages.setValueNotifyingHost (mainPages.convertTo0to1 (1.0f));
    frames.advanceTo (350.0);
    Testing::MessagePump::runUntilIdle();
    ASSERT_TRUE (knob->isShowing());
    auto& type = host ("DistortionType");
    // The stored value is normalised and converted back as a float, so it is rounded to the
    // nearest whole type before the comparison.
    EXPECT_EQ (icon->curveType, (int) std::lround (type.convertFrom0to1 (type.getValue())));

    // In seconds, and equal to the 350 ms of the last pass; the loop's passes then fall at 400,
    // 450 and 500 ms.
    double t = 0.35;

    // Neighbouring values differ, so each step is a real change. The check before the drain also
    // needs the stored type to be something other than 1 at the start.
    for (const auto curve : { 1, 0, 2 })
    {
        // Painting into an off-screen image of the knob's size clears its dirty flag. Without
        // this, the flag seen after the drain could be left over from an earlier change.
        juce::Image image (juce::Image::ARGB, knob->getWidth(), knob->getHeight(), true);
        juce::Graphics g (image);
        knob->paint (g);
        ASSERT_FALSE (knob->isDirty());

        type.setValueNotifyingHost (type.convertTo0to1 ((float) curve));
        EXPECT_NE (icon->curveType, curve) << "nothing before the drain";
        t += 0.05;
        frames.advanceTo (t * 1000.0);
        EXPECT_EQ (icon->curveType, curve);
        EXPECT_EQ (editor->getDistortionCurve(), curve);
        EXPECT_TRUE (knob->isDirty()) << "the knob is drawn again with the new curve";
    }

    editor->removeFromDesktop();
}

TEST_F (VarneEditorOnScreen, TheVisualiserAdvancesOncePerPass)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        ZENKET_SKIP_OR_FAIL() << "no X display: run these under Xvfb (DISPLAY set)";

    auto editor = makeEditor();
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (0);
    editor->setVisible (true);

    double t = 0.0;
    // Forty passes 50 ms apart: the last is at 1.95 s, and t leaves the loop at 2.0 s, ready for
    // the passes after the press.
    for (int pass = 0; pass < 40; ++pass, t += 0.05)
        frames.advanceTo (t * 1000.0);
    Testing::MessagePump::runUntilIdle();

    auto* visualiser = first<CascadeVisualizerControl> (*editor, P::CascadeShifter);
    ASSERT_NE (visualiser, nullptr);
    ASSERT_TRUE (visualiser->isShowing());
    ASSERT_TRUE (editor->isShowing());

    // A press, then 0.5 s of passes: the pulse is at half strength, not full.
    const auto centre = visualiser->getLocalBounds().getCentre().toFloat();
    visualiser->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre,
                                             juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                             visualiser, visualiser, juce::Time::getCurrentTime(), centre,
                                             juce::Time::getCurrentTime(), 1, false));
    // The press alone does not move the pulse; only passes do.
    EXPECT_EQ (visualiser->getModel().getPulse(), 0.0);

    // Taken after the warm-up passes, so that the difference counts just the ten below.
    const auto drains = editor->getDrainCount();
    for (int pass = 0; pass < 10; ++pass, t += 0.05)
        frames.advanceTo (t * 1000.0);
    EXPECT_EQ (editor->getDrainCount(), drains + 10);
    EXPECT_TRUE (visualiser->isShowing());

    // The last pass before the press was at 1.95 s and the tenth after it is at 2.45 s, which
    // makes 0.5 s. Advancing twice in a pass would overshoot. The tolerance absorbs the rounding
    // from adding 0.05 repeatedly.
    EXPECT_NEAR (visualiser->getModel().getPulse(), 0.5, 1.0e-6);
    visualiser->mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre,
                                           juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                           visualiser, visualiser, juce::Time::getCurrentTime(), centre,
                                           juce::Time::getCurrentTime(), 1, false));
    editor->removeFromDesktop();
}

// The components are painted over the GL frame: the visualiser's discs must show through.
TEST_F (VarneEditorOnScreen, TheVisualisersDiscsShowThroughTheEditorsPaintInTheWindow)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        ZENKET_SKIP_OR_FAIL() << "no X display: run these under Xvfb (DISPLAY set)";

    // Built here instead of through makeEditor, which turns OpenGL off; this test leaves that
    // option at its default.
    UI::PluginEditor::Options options;
    options.openUrl = [] (const juce::String&) {};
    auto editor = std::make_unique<VarneEditor> (processor, options);
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto* visualiser = first<CascadeVisualizerControl> (*editor, P::CascadeShifter);
    ASSERT_NE (visualiser, nullptr);

    // Passes for a second and a half of real time, and half a second more once the context
    // is settled: the GL thread draws the frames they ask for at its own pace (the context
    // alone takes a few hundred ms to appear, and a software rasteriser's is made again
    // without multisampling).
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Negative means not settled yet; afterwards it holds the real time at which the context was
    // first seen settled.
    double settledAt = -1.0;
    double t = 0.0;
    // All three conditions must be over before the loop ends. Settling at 400 ms still runs to
    // 1500 ms, while settling at 1300 ms runs to 1800 ms. The clock t gains 20 ms a pass, however
    // long the pass really took.
    for (auto now = start; now - start < 1500.0 || settledAt < 0.0 || now - settledAt < 500.0; t += 20.0)
    {
        frames.advanceTo (t);
        // The condition is never met, so this pumps messages for the full 15 ms and gives the GL
        // thread time to draw.
        Testing::MessagePump::runUntil ([] { return false; }, std::chrono::milliseconds (15));
        now = juce::Time::getMillisecondCounterHiRes();

        if (settledAt < 0.0 && editor->getContextHolder() != nullptr && editor->getContextHolder()->isContextSettled())
            settledAt = now;

        // A context that never settles would keep the loop going for good, so it gives up after
        // ten seconds.
        if (now - start > 10000.0)
            break;
    }

    ASSERT_NE (editor->getContextHolder(), nullptr);
    // A holder can exist without a context having been created, as on a display with no GL visual.
    if (! editor->getContextHolder()->hasCreatedContext())
    {
        editor->removeFromDesktop();
        ZENKET_SKIP_OR_FAIL() << "no OpenGL context on this display (no GL visual)";
    }

    EXPECT_TRUE (editor->getContextHolder()->isRegistered (visualiser));
    // OpenGL uses 0 for no buffer, so any other value means one was generated.
    EXPECT_NE (visualiser->getVertexBuffer(), 0u);

    // Row 8 of 16 (a full-alpha row) at column 40: a dim disc's centre, and the gap below it.
    const auto area = editor->getLocalArea (visualiser, visualiser->getLocalBounds()).toFloat();
    const auto rowHeight = area.getHeight() / 16.0f;
    // The middle of column 40 out of 80: with a width of 800 and the area at 0, this is 405.
    const auto x = (int) (area.getX() + 40.5f * area.getWidth() / 80.0f);
    // With rows 20 pixels high, 7.5 rows down is 150, the middle of a row, and 8.0 rows down is
    // 160, the border with the next row.
    const auto discY = (int) (area.getY() + 7.5f * rowHeight);
    const auto gapY = (int) (area.getY() + 8.0f * rowHeight);

    // The dim disc: two thirds of the control's colour.
    const auto control = visualiser->getColour();
    // Multiplying before dividing keeps the integer result close: 200 becomes 133, whereas 2 / 3
    // on its own would be 0.
    const auto dim = juce::Colour ((juce::uint8) (control.getRed() * 2 / 3), (juce::uint8) (control.getGreen() * 2 / 3),
                                   (juce::uint8) (control.getBlue() * 2 / 3));
    // Sums the differences of the three colour channels, from 0 to 765, and ignores alpha.
    const auto distance = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
    };

    // The capture is the screen's: other tests' windows on the same display may cover this
    // one for a moment, so it is raised and read again for a few seconds.
    juce::Colour disc, gap;
    // Kept outside the lambda, like the two colours, so that the failure message can show what the
    // last attempt read.
    std::string error;
    const auto found = Testing::MessagePump::runUntil (
        [&]
        {
            // False raises the window without taking keyboard focus.
            editor->toFront (false);
            // Manual time must go on moving here too, since frames are asked for by passes.
            frames.advanceTo (t += 20.0);
            Host::WindowPixels pixels;
            // A failed capture is not final: returning false has it tried again until the five
            // seconds are up.
            if (! Host::captureX11Window ((unsigned long) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle(),
                                          pixels, error))
                return false;
            // Pixels are stored row by row: in a window 100 wide, x 5 and y 2 is entry 205.
            disc = juce::Colour (pixels.argb[(std::size_t) (discY * pixels.width + x)]);
            gap = juce::Colour (pixels.argb[(std::size_t) (gapY * pixels.width + x)]);
            // Being off by 10 in each channel adds up to 30 and still passes. The second condition
            // rejects an area filled evenly with the dim colour, where no separate disc would be
            // visible.
            return distance (disc, dim) <= 30 && disc != gap;
        },
        std::chrono::milliseconds (5000));

    EXPECT_TRUE (found) << disc.toDisplayString (false) << " where the disc is, " << dim.toDisplayString (false)
                        << " expected; the gap " << gap.toDisplayString (false) << "; " << error;
    editor->removeFromDesktop();
}
