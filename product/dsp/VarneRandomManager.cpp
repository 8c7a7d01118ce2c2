/*
 * Draws new values in two separate steps: whether a parameter is drawn at all, and what it gets.
 * shouldRandomise settles the first with a chance picked by the parameter's type or index.
 * randomiseParameter settles the second: it sets the value and returns true, or returns false to
 * leave the parameter to the framework's rule. Filter frequencies are drawn as normalised
 * positions, the other ranges directly in the parameter's own units. The input low-pass reads the
 * input high-pass, so the high-pass has to be drawn first.
 */
#include "product/dsp/VarneRandomManager.h"

#include "product/dsp/VarneParamEnum.h"

#include <algorithm>

using namespace Zenket::DSP;
namespace P = VarneParamEnum;

namespace
{
    /** A normalised position in [from, to], mapped onto the parameter's range. */
    void setFromNormalised (Parameter& parameter, float from, float to)
    {
        auto u = RandomManager::randomUniform (from, to);

        // A float parameter with its own mapping converts u in place, as a buffer of one value.
        // Any other is mapped linearly, so 0.25 on a range of 0 to 200 gives 50, and the clamp
        // keeps the result inside the range.
        if (auto* floating = dynamic_cast<FloatParameter*> (&parameter); floating != nullptr && floating->fromNormalised)
            floating->fromNormalised (parameter.minValue, parameter.maxValue, &u, 1);
        else
            u = (parameter.maxValue - parameter.minValue) * std::clamp (u, 0.0f, 1.0f) + parameter.minValue;

        parameter.setValue (u);
    }

    bool isOneOf (std::int64_t index, std::initializer_list<std::int64_t> indices)
    {
        return std::find (indices.begin(), indices.end(), index) != indices.end();
    }
}

VarneRandomManager::VarneRandomManager (std::shared_ptr<ParameterList> parametersToUse)
    : RandomManager (std::move (parametersToUse))
{
}

bool VarneRandomManager::randomiseParameter (Parameter& p)
{
    const auto index = p.id.index;

    switch (index)
    {
        case P::InputHighPassFrequency:
            setFromNormalised (p, 0.0f, 0.7f);
            return true;

        case P::InputLowPassFrequency:
        {
            // The high-pass is registered earlier, so it already holds this run's value.
            auto* highPass = getParameters()->getParameter (ParameterId::of (P::InputHighPassFrequency));
            // Without a high-pass h is 0 and the draw starts at 0.1. A freshly drawn high-pass
            // stops at 0.7, so the lower bound is then at most 0.8 and stays below 1.
            const auto h = highPass != nullptr ? highPass->getNormalisedValue() : 0.0f;
            setFromNormalised (p, h + 0.1f, 1.0f);
            return true;
        }

        case P::HighPassFrequency:
            setFromNormalised (p, 0.0f, 0.5f);
            return true;

        // This range meets the high-pass's at 0.5, so the two positions stay in order without
        // either case reading the other's value.
        case P::LowPassFrequency:
            setFromNormalised (p, 0.5f, 1.0f);
            return true;

        case P::InputHighPassResonance:
        case P::InputLowPassResonance:
        case P::HighPassResonance:
        case P::LowPassResonance:
        case P::PeakFilterGain:
            p.setValue (randomUniform (-6.0f, 6.0f));
            return true;

        case P::BandPassResonance:
            p.setValue (randomUniform (-12.0f, -6.0f));
            return true;

        // Uniform in the parameter's own units rather than along its normalised mapping: about
        // nine draws in ten land above 100.
        case P::FreeTime:
            p.setValue (randomUniform (1.0f, 1000.0f));
            return true;

        case P::Feedback:
            p.setValue (randomUniform (0.05f, 0.8f));
            return true;

        case P::DryWet:
            p.setValue (randomUniform (0.3f, 0.7f));
            return true;

        case P::FeedbackDelayFeedback:
            p.setValue (randomUniform (0.05f, 0.5f));
            return true;

        // Nothing is drawn here: 1 is written every time, so this case can switch a block on but
        // not off.
        case P::DustState:
        case P::ShifterFrequencyState:
        case P::PitchShifterState:
        case P::RingModulatorState:
        case P::DistortionState:
        case P::BitcrushState:
        case P::FeedbackDelayState:
        case P::HighPassState:
        case P::LowPassState:
        case P::BandPassState:
        case P::PeakFilterState:
        case P::FeedbackGateState:
            p.setValue (1.0f);
            return true;

        default:
            return false;
    }
}

bool VarneRandomManager::shouldRandomise (Parameter& p)
{
    if (dynamic_cast<DestinationParameter*> (&p) != nullptr)
    {
        // The slot number is the last character of the id: slot 1 37.5 %, 2 25 %, 3 12.5 %, 4 never.
        const auto slot = p.name.empty() ? 4 : p.name.back() - '0';
        // An empty name counts as slot 4, whose chance is 0; slot 2 gives 2 x 12.5 = 25.
        return randomChance ((float) (4 - slot) * 50.0f * 0.25f);
    }

    const auto index = p.id.index;

    if (isOneOf (index, { P::TimeOffset, P::Lfo1Phase, P::Lfo1TimeOffset, P::Lfo1Smooth, P::Lfo2Phase, P::Lfo2TimeOffset,
                          P::Lfo2Smooth, P::Lfo3Phase, P::Lfo3TimeOffset, P::Lfo3Smooth }))
        return randomChance (20.0f);

    if (isOneOf (index, { P::BitcrushBitDepth, P::BitcrushDownsample }))
        return randomChance (50.0f);

    // Most curves stay linear: only one in five is drawn.
    if (isOneOf (index, { P::Macro1Curve1, P::Macro1Curve2, P::Macro1Curve3, P::Macro1Curve4,
                          P::Macro2Curve1, P::Macro2Curve2, P::Macro2Curve3, P::Macro2Curve4,
                          P::Lfo1Curve, P::Lfo1Curve1, P::Lfo1Curve2, P::Lfo1Curve3, P::Lfo1Curve4,
                          P::Lfo2Curve, P::Lfo2Curve1, P::Lfo2Curve2, P::Lfo2Curve3, P::Lfo2Curve4,
                          P::Lfo3Curve, P::Lfo3Curve1, P::Lfo3Curve2, P::Lfo3Curve3, P::Lfo3Curve4,
                          P::EnvelopeFollower1Curve, P::EnvelopeFollower1Curve1, P::EnvelopeFollower1Curve2,
                          P::EnvelopeFollower1Curve3, P::EnvelopeFollower1Curve4,
                          P::EnvelopeFollower2Curve, P::EnvelopeFollower2Curve1, P::EnvelopeFollower2Curve2,
                          P::EnvelopeFollower2Curve3, P::EnvelopeFollower2Curve4 }))
        return randomUniform() * 100.0f < 20.0f;

    // Whatever matched no test above is always drawn, the filter frequencies and block states
    // included.
    return true;
}
