/*
 * Builds the cascade visualiser for the framework's control factory and dresses the controls that
 * the base editor has made from the design tree: icons, short texts, display ranges and pointers
 * to DSP objects. The constructor passes the factory to the base class, creates the icons and then
 * runs decorateControls once. Controls are found by parameter index and class, and one that is
 * missing is skipped. Later, handleParameterValueChange keeps the shared distortion icon in step
 * with its parameter, and updateControls steps the showing controls, using the visualiser pointer
 * found during decoration.
 */
#include "product/editor/VarneEditor.h"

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
#include "product/editor/VarneDesign.h"

#include <array>
#include <cmath>

namespace
{

using Zenket::DSP::ParameterId;
namespace P = VarneParamEnum;

/** The first control of class T bound to the parameter, or null. */
template <typename T>
T* firstControl (const Zenket::UI::ControlFactory& factory, std::int64_t index)
{
    const auto controls = factory.getControlsForParameter<T> (ParameterId::of (index));
    // If several controls of class T are bound to one parameter, those after the first stay
    // undecorated.
    return controls.empty() ? nullptr : controls.front();
}

/** Each modulation source's first slot, by its curve's index; the seven parameters of a
    slot run amount, curve, polarity, stereo, multiplier, visualiser, destination, and
    the four slots of a source are seven indices apart. */
constexpr std::array<std::int64_t, 8> firstSlotCurves {
    P::Lfo1Curve1, P::Lfo2Curve1, P::Lfo3Curve1, P::EnvelopeFollower1Curve1,
    P::EnvelopeFollower2Curve1, P::Macro1Curve1, P::Macro2Curve1, P::GateModulatorCurve1,
};
constexpr std::int64_t slotStride = 7;
constexpr std::int64_t slotsPerSource = 4;
// These offsets count from the curve's index, not from the slot's first parameter, the amount,
// which lies one index before the curve.
constexpr std::int64_t polarityOffset = 1, stereoOffset = 2, multiplierOffset = 3;

} // namespace

//==============================================================================
std::unique_ptr<Zenket::UI::UIControl> VarneControlFactory::createCustomControl (const Zenket::UI::ControlTypeObject& type)
{
    // The match is by dynamic class, so a type derived from CascadeVisualizer would be accepted
    // too.
    if (dynamic_cast<const CascadeVisualizer*> (&type) != nullptr)
    {
        auto control = std::make_unique<CascadeVisualizerControl>();
        control->setControlEditorMode (Zenket::UI::UIControl::noControlEditor);
        return control;
    }

    return nullptr;
}

//==============================================================================
VarneEditor::VarneEditor (VarneProcessor& processorToUse) : VarneEditor (processorToUse, Options {}) {}

// The icons are members and exist only after the base constructor has returned. The decoration
// therefore has to wait for the constructor body, where both the content and the icons are there.
VarneEditor::VarneEditor (VarneProcessor& processorToUse, Options optionsToUse)
    : PluginEditor (processorToUse, appIconSvg, std::make_unique<VarneControlFactory>(), std::move (optionsToUse)),
      lfoWaveformIcons (std::make_shared<Zenket::UI::LfoWaveformIconSet>()),
      spatializationIcons (std::make_shared<Zenket::UI::SpatializationIconSet>()),
      polarityIcons (std::make_shared<Zenket::UI::PolarityArrowIconSet>()),
      curveIcon (std::make_shared<Zenket::UI::SigmoidCurveIcon> (false)),
      slotCurveIcon (std::make_shared<Zenket::UI::SigmoidCurveIcon> (true)),
      distortionIcon (std::make_shared<Zenket::UI::DistorsionCurveIcon>())
{
    // The curve shown until the first change of the distortion type arrives; 2 is the power curve
    // in the numbering of getDistortionCurve. It is set before decorateControls so that the redraw
    // there already uses it.
    distortionIcon->curveType = 2;
    decorateControls();
}

VarneEditor::~VarneEditor() = default;

void VarneEditor::decorateControls()
{
    using namespace Zenket::UI;
    const auto& controls = getFactory();

    // The controls render through a cache, so the cache is invalidated before the repaint is asked
    // for; otherwise the picture without the new icon could come back.
    const auto redraw = [] (CachedRenderer& control)
    {
        control.invalidate (false);
        control.repaint();
    };

    for (const auto index : { P::Lfo1Waveform, P::Lfo2Waveform, P::Lfo3Waveform })
        if (auto* radio = firstControl<RadioButtonControl> (controls, index))
        {
            // The set is passed as an object and not as a shared pointer, so the control takes no
            // share in its ownership; the editor's member keeps it alive.
            radio->setIconSet (*lfoWaveformIcons);
            redraw (*radio);
        }

    for (const auto index : { P::Lfo1NoTriplets, P::Lfo2NoTriplets, P::Lfo3NoTriplets })
        if (auto* button = firstControl<ButtonControl> (controls, index))
            button->setText ("No Triplets");

    if (auto* button = firstControl<ButtonControl> (controls, P::GateModulatorFlip))
        button->setText ("Flip");

    for (const auto firstCurve : firstSlotCurves)
    {
        for (std::int64_t slot = 0; slot < slotsPerSource; ++slot)
        {
            // The slot's other indices are taken from this one. In the last slot it is firstCurve
            // + 21, which puts the multiplier at firstCurve + 24.
            const auto curve = firstCurve + slot * slotStride;

            if (auto* button = firstControl<ButtonControl> (controls, curve + multiplierOffset))
                button->setText ("x0.01");
            if (auto* button = firstControl<ButtonControl> (controls, curve + stereoOffset))
                button->setIconSet (*spatializationIcons);
            if (auto* button = firstControl<ButtonControl> (controls, curve + polarityOffset))
                button->setIconSet (*polarityIcons);
            if (auto* slider = firstControl<SliderControl> (controls, curve))
            {
                // The slot sliders are all given this one instance, so nothing that belongs to a
                // single slider may be stored in it.
                slider->setIcon (slotCurveIcon);
                redraw (*slider);
            }
        }
    }

    for (const auto index : { P::Lfo1Curve, P::Lfo2Curve, P::Lfo3Curve, P::EnvelopeFollower1Curve, P::EnvelopeFollower2Curve })
        if (auto* slider = firstControl<SliderControl> (controls, index))
        {
            slider->setIcon (curveIcon);
            redraw (*slider);
        }

    if (auto* knob = firstControl<KnobSliderControl> (controls, P::DistortionAmount))
    {
        // The knob and the editor share this icon object, which is why a later write to its
        // curveType needs no second setIcon.
        knob->setIcon (distortionIcon);
        redraw (*knob);
    }

    // The cast is not checked at run time; it relies on the processor running a VarneDSPCore.
    auto& core = static_cast<VarneDSPCore&> (getProcessor().getDSPCore());

    // The input filters span +-24 dB, the cascade's filter blocks +-12 dB; each display
    // draws its own DSP object's response.
    if (auto* display = firstControl<FilterControl> (controls, P::InputHighPassFrequency))
    {
        display->setDisplayRange (20.0f, 20000.0f, -24.0f, 24.0f);
        // The display gets a plain pointer, so the core's filter object has to outlive the
        // display's use of it.
        display->setFilterValueProcessor (core.inputFilters.get());
    }

    // The order has to match the cascade's filterBlocks, because the loop uses one position for
    // both: 0 high-pass, 1 low-pass, 2 band-pass, 3 peak.
    const std::array<std::int64_t, 4> cascadeFilters { P::HighPassFrequency, P::LowPassFrequency, P::BandPassFrequency,
                                                      P::PeakFilterFrequency };

    for (std::size_t block = 0; block < cascadeFilters.size(); ++block)
    {
        if (auto* display = firstControl<FilterControl> (controls, cascadeFilters[block]))
        {
            display->setDisplayRange (20.0f, 20000.0f, -12.0f, 12.0f);

            // Without a cascade, or with fewer filter blocks than displays, the display keeps its
            // range but is given no response to draw.
            if (core.cascade != nullptr && block < core.cascade->filterBlocks.size())
                display->setFilterValueProcessor (core.cascade->filterBlocks[block]->getFilter().get());
        }
    }

    // The two analysers of the DSP core: the dry input and the wet output.
    visualiser = firstControl<CascadeVisualizerControl> (controls, P::CascadeShifter);

    // With fewer than two analysers the visualiser gets no source at all, not just the first one.
    if (visualiser != nullptr && core.spectrograms.size() >= 2)
        visualiser->setSources (core.spectrograms[0].get(), core.spectrograms[1].get());
}

void VarneEditor::handleParameterValueChange (Zenket::DSP::ParameterId id, float value)
{
    if (! id.isValid() || id.index != P::DistortionType)
        return;

    // The value arrives as a float, so it is rounded: 0.9999 gives 1, where a plain cast would
    // give 0.
    distortionIcon->curveType = (std::int32_t) std::lround (value);

    if (auto* knob = firstControl<Zenket::UI::KnobSliderControl> (getFactory(), P::DistortionAmount))
    {
        // The icon was changed without the knob being told, so the knob's cached picture has to be
        // dropped before the repaint.
        knob->invalidate (false);
        knob->repaint();
    }
}

void VarneEditor::updateControls (double elapsedSeconds)
{
    // The visualiser is listed under each of its two parameters. Only the entry of the shifter may
    // step it, or a pass of 16 ms would advance it by 32 ms. Other controls are stepped under
    // whatever index they have, as long as they are showing.
    for (const auto& [index, control] : getVBlankControls())
        if ((index == (std::size_t) P::CascadeShifter || control != visualiser) && isControlShowing (*control))
            control->vblankUpdate (elapsedSeconds);
}

//==============================================================================
// An in-house picture: five discs of a cascade falling into an echo's ring.
const char* const VarneEditor::appIconSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 400">
  <rect x="0" y="0" width="400" height="400" rx="80" fill="#2e2e2e"/>
  <circle cx="200" cy="200" r="130" fill="none" stroke="#ffcc00" stroke-width="18"/>
  <circle cx="200" cy="200" r="82" fill="none" stroke="#ffcc00" stroke-width="10" stroke-opacity="0.6"/>
  <circle cx="120" cy="120" r="16" fill="#eee2df"/>
  <circle cx="160" cy="160" r="20" fill="#eee2df"/>
  <circle cx="200" cy="200" r="24" fill="#ffcc00"/>
  <circle cx="240" cy="240" r="20" fill="#977be4"/>
  <circle cx="280" cy="280" r="16" fill="#977be4"/>
</svg>)svg";
