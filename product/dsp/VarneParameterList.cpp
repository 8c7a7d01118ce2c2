/*
 * Builds the product's whole parameter list while the constructor runs: the input stage, the main
 * delay, the feedback cascade's blocks, eight modulation sources with four slots each, and the
 * order of the cascade. Each parameter is added under an explicit index of the enumeration, so the
 * order of the calls need not follow the indices. The sources of one kind share a helper that
 * takes a name prefix and a first index and counts on from there. That arithmetic holds only while
 * the enumeration keeps the same layout, which the compile-time checks at the top compare at
 * chosen points. The small typed adders at the end wrap an index and its attributes in a parameter
 * object and hand it to the base list.
 */
#include "product/dsp/VarneParameterList.h"

#include "framework/parameters/StringArrayParameter.h"

#include <memory>

using namespace Zenket::DSP;
namespace P = VarneParamEnum;

namespace
{
    // The helpers below place each source's parameters at fixed offsets from its first
    // index; these checks keep the offsets and the enumeration in step.
    static_assert (P::Lfo1FreeRate == P::Lfo1Visualizer + 1 && P::Lfo1NoTriplets == P::Lfo1Visualizer + 9
                   && P::Lfo1Amount1 == P::Lfo1Visualizer + 10);
    // An LFO takes 38 indices: ten of its own (offsets 0 to 9), then four slots of seven, 10 + 28
    // = 38. A parameter added to the LFOs changes this stride, the slot offset in addLfo and the
    // checks together.
    static_assert (P::Lfo2Visualizer == P::Lfo1Visualizer + 38 && P::Lfo3Visualizer == P::Lfo2Visualizer + 38);
    // Repeats two of the LFO 1 checks on its siblings, since addLfo applies the same offsets to
    // all three.
    static_assert (P::Lfo2NoTriplets == P::Lfo2Visualizer + 9 && P::Lfo3Amount1 == P::Lfo3Visualizer + 10);
    // Five indices of its own (offsets 0 to 4), then the slots from offset 5.
    static_assert (P::EnvelopeFollower1Release == P::EnvelopeFollower1Visualizer + 4
                   && P::EnvelopeFollower1Amount1 == P::EnvelopeFollower1Visualizer + 5);
    // The stride of a follower is 5 + 4 * 7 = 33.
    static_assert (P::EnvelopeFollower2Visualizer == P::EnvelopeFollower1Visualizer + 33
                   && P::EnvelopeFollower2Amount1 == P::EnvelopeFollower2Visualizer + 5);
    // A macro has a single value of its own, so its slots start at offset 1 and the next macro
    // follows at 1 + 28 = 29.
    static_assert (P::Macro1Amount1 == P::Macro1 + 1 && P::Macro2 == P::Macro1 + 29 && P::Macro2Amount1 == P::Macro2 + 1);
    // The gate names its own parameters directly, but addModulationSlots still counts on from its
    // first amount.
    static_assert (P::GateModulatorAmount1 == P::GateModulatorVisualizer + 5);
    // Pins the inside of a slot: the destination is its seventh and last entry, and the next
    // slot's amount follows at once. The last destination of a source is then 3 * 7 + 6 = 27 after
    // its first amount.
    static_assert (P::Macro1Destination1 == P::Macro1Amount1 + 6 && P::Macro1Amount2 == P::Macro1Amount1 + 7
                   && P::GateModulatorDestination4 == P::GateModulatorAmount1 + 27);
    // The gate's last destination closes the enumeration. An entry put between it and count stops
    // the build here, so a new parameter has to go further up or this check has to move with it.
    static_assert (P::GateModulatorDestination4 == P::count - 1);

    // Must agree with the four nodes that each ModulationSlot of the DSP core holds.
    constexpr int64_t slotsPerSource = 4;
    // Amount, curve, polarity, stereo, multiplier, visualizer and destination, in the order
    // addModulationSlots numbers them.
    constexpr int64_t parametersPerSlot = 7;

    // Delay times of the delay and of the cascade's second delay, in bars.
    std::vector<Fraction> makeSyncFractions()
    {
        // Longest first. At 120 beats per minute a bar of four beats lasts 2 s, so 3/16 gives 375
        // ms and 1/32 gives 62.5 ms.
        return { { 1, 1 }, { 1, 2 }, { 3, 8 }, { 1, 3 }, { 5, 16 }, { 1, 4 }, { 3, 16 },
                 { 1, 6 }, { 1, 8 }, { 1, 12 }, { 1, 16 }, { 1, 24 }, { 1, 32 } };
    }

    // LFO periods in bars, longest first.
    std::vector<Fraction> makeLfoRateFractions()
    {
        // The thirteen delay fractions sit in the middle of this list, with seven longer periods
        // before them and 1/64 after. At 2 s per bar the periods run from 256 s down to 31.25 ms.
        return { { 128, 1 }, { 64, 1 }, { 32, 1 }, { 16, 1 }, { 8, 1 }, { 4, 1 }, { 2, 1 },
                 { 1, 1 }, { 1, 2 }, { 3, 8 }, { 1, 3 }, { 5, 16 }, { 1, 4 }, { 3, 16 },
                 { 1, 6 }, { 1, 8 }, { 1, 12 }, { 1, 16 }, { 1, 24 }, { 1, 32 }, { 1, 64 } };
    }
} // namespace

// The base gets the enumeration's count up front, so the size follows the enumeration and not the
// number of add calls below.
VarneParameterList::VarneParameterList()
    : ParameterList (static_cast<std::size_t> (P::count))
{
    addInputParameters();
    addDelayParameters();
    addCascadeBlockParameters();
    // From here on come the modulation sources. Eight sources with four slots of seven parameters
    // make 224 modulation parameters besides the sources' own.
    addMacro ("Macro1", P::Macro1);
    addMacro ("Macro2", P::Macro2);
    addLfo ("Lfo1", P::Lfo1Visualizer);
    addLfo ("Lfo2", P::Lfo2Visualizer);
    addLfo ("Lfo3", P::Lfo3Visualizer);
    addEnvelopeFollower ("EnvelopeFollower1", P::EnvelopeFollower1Visualizer);
    addEnvelopeFollower ("EnvelopeFollower2", P::EnvelopeFollower2Visualizer);
    addGateModulator();
    // The one parameter whose value is a list: which cascade blocks play, and in what order.
    addCascadeOrder();
}

//==============================================================================
void VarneParameterList::addInputParameters()
{
    // The default of 0 dB is a factor of 1. The range runs from about 0.004 at -48 dB to about 2
    // at +6 dB.
    addFloat (P::InputGain, "InputGain", 0.0f, -48.0f, 6.0f, UnitType::decibels);
    // One switch for both input filters; the cascade's high-pass and low-pass have a switch each.
    addBool (P::InputFilterState, "InputFilterState", templates.filterSwitchTemplate);
    addFloat (P::InputHighPassFrequency, "InputHighPassFrequency", 30.0f, templates.frequencyTemplate);
    addFloat (P::InputHighPassResonance, "InputHighPassResonance", -3.0f, -24.0f, 24.0f, UnitType::decibels);
    addFloat (P::InputLowPassFrequency, "InputLowPassFrequency", 10000.0f, templates.frequencyTemplate);
    addFloat (P::InputLowPassResonance, "InputLowPassResonance", -3.0f, -24.0f, 24.0f, UnitType::decibels);
}

void VarneParameterList::addDelayParameters()
{
    addFloat (P::CascadeShifter, "CascadeShifter", 0.0f, templates.cascadeShifterTemplate);
    addBool (P::CascadeShifterOnOff, "CascadeShifterOnOff", templates.cascadeShifterSwitchTemplate);
    // The default is a position in the list counted from zero, so 1 selects Tape.
    addChoice (P::InterpolationMode, "InterpolationMode", 1, { "Crossfade", "Tape" });
    addFloat (P::Inertia, "Inertia", 20.0f, 0.0f, 500.0f, UnitType::milliseconds);
    addChoice (P::SyncMode, "SyncMode", 1, { "Free", "Sync" });

    // The delay smooths its time itself (Inertia), so the time parameters jump.
    addFloat (P::FreeTime, "FreeTime", 250.0f, 1.0f, 2000.0f, UnitType::milliseconds, 0.0f);
    // The default is given as a fraction, not as a position, and is the seventh entry of the list.
    addFraction (P::SyncTime, "SyncTime", { 3, 16 },
                 FractionParameterAttributes (makeSyncFractions(), false).withRampTime (0.0f));
    addFloat (P::TimeOffset, "TimeOffset", 0.0f, templates.timeOffsetTemplate);

    addBool (P::PingPongState, "PingPongState");
    addChoice (P::PingPongMode, "PingPongMode", 0, { "Classic", "Symmetric" });
    addFloat (P::PingPongStereo, "PingPongStereo", 0.9f, templates.unitPercentTemplate);
    addFloat (P::Feedback, "Feedback", 0.3f, templates.feedbackTemplate);
    addFloat (P::DryWet, "VarneParamEnum::DryWet", 0.5f, templates.percentTemplate);
    addBool (P::Freeze, "Freeze", templates.continuousSwitchTemplate);
    addBool (P::Kill, "Kill", templates.continuousSwitchTemplate);
}

// Each block brings its own State switch, and addBool starts them all off, so the default cascade
// order names five blocks whose switches are off. The sections here do not follow the block tags
// in addCascadeOrder: the gate has tag 2 but is added eighth.
void VarneParameterList::addCascadeBlockParameters()
{
    addBool (P::DistortionState, "DistortionState");
    addChoice (P::DistortionType, "DistortionType", 0, { "TanH", "Exp", "Pow" });
    addFloat (P::DistortionAmount, "DistortionAmount", 0.0f, templates.distortionAmountTemplate);

    addBool (P::DustState, "DustState");
    addFloat (P::DustDensity, "DustDensity", 0.0f, templates.dustDensityTemplate);
    addFloat (P::DustGain, "DustGain", 0.0f, templates.dustGainTemplate);

    addBool (P::BitcrushState, "BitcrushState");
    addInt (P::BitcrushDownsample, "BitcrushDownsample", 1, templates.downsampleTemplate);
    // A float, unlike the downsampling factor, so fractional depths between 1 and 16 can be set.
    // The default is the top of the range.
    addFloat (P::BitcrushBitDepth, "BitcrushBitDepth", 16.0f, 1.0f, 16.0f, UnitType::none);

    addBool (P::ShifterFrequencyState, "ShifterFrequencyState");
    addFloat (P::ShifterFrequency, "ShifterFrequency", 0.0f, templates.shifterFrequencyTemplate);

    addBool (P::PitchShifterState, "PitchShifterState");
    addFloat (P::PitchShifterGrainSize, "PitchShifterGrainSize", 100.0f, 15.0f, 200.0f, UnitType::milliseconds);
    // Whole semitones, up to an octave either way.
    addInt (P::PitchShifterPitch, "PitchShifterPitch", 0, IntParameterAttributes (-12, 12, UnitType::semitones));

    addBool (P::RingModulatorState, "RingModulatorState");
    addFloat (P::RingModulatorFrequency, "RingModulatorFrequency", 1.0f, templates.ringFrequencyTemplate);
    addFloat (P::RingModulatorAmount, "VarneParamEnum::RingModulatorAmount", 0.0f, templates.percentTemplate);

    addBool (P::FeedbackDelayState, "FeedbackDelayState");
    addChoice (P::FeedbackDelaySyncMode, "FeedbackDelaySyncMode", 1, { "Free", "Sync" });
    // Same range as the main delay's FreeTime, and the ramp time is 0 here too, so the value
    // jumps.
    addFloat (P::FeedbackDelayFreeTime, "FeedbackDelayFreeTime", 250.0f, 1.0f, 2000.0f, UnitType::milliseconds, 0.0f);
    addFraction (P::FeedbackDelaySyncTime, "FeedbackDelaySyncTime", { 1, 8 },
                 FractionParameterAttributes (makeSyncFractions(), false).withRampTime (0.0f));
    addFloat (P::FeedbackDelayFeedback, "FeedbackDelayFeedback", 0.3f, templates.feedbackDelayFeedbackTemplate);
    addFloat (P::FeedbackDelayDryWet, "FeedbackDelayDryWet", 0.5f, templates.percentTemplate);

    addBool (P::FeedbackGateState, "FeedbackGateState");
    addFloat (P::FeedbackGateThreshold, "FeedbackGateThreshold", -10.0f, -90.0f, 0.0f, UnitType::decibels);
    addFloat (P::FeedbackGateAttack, "FeedbackGateAttack", 20.0f, 1.0f, 200.0f, UnitType::milliseconds);
    addFloat (P::FeedbackGateRelease, "FeedbackGateRelease", 100.0f, 10.0f, 1000.0f, UnitType::milliseconds);
    // A UI parameter carries an index and a name only: no default, range or unit is passed.
    addUI (P::FeedbackGateVisualizer, "FeedbackGateVisualizer");

    addBool (P::FeedbackUtilityState, "FeedbackUtilityState");
    addFloat (P::FeedbackUtilityPan, "FeedbackUtilityPan", 0.0f, templates.bipolarPercentTemplate);
    addFloat (P::FeedbackUtilityGain, "FeedbackUtilityGain", 0.0f, -48.0f, 6.0f, UnitType::decibels);

    addBool (P::HighPassState, "HighPassState");
    addFloat (P::HighPassFrequency, "HighPassFrequency", 1000.0f, templates.frequencyTemplate);
    addFloat (P::HighPassResonance, "HighPassResonance", -3.0f, -12.0f, 12.0f, UnitType::decibels);

    addBool (P::LowPassState, "LowPassState");
    addFloat (P::LowPassFrequency, "LowPassFrequency", 1000.0f, templates.frequencyTemplate);
    addFloat (P::LowPassResonance, "LowPassResonance", -3.0f, -12.0f, 12.0f, UnitType::decibels);

    addBool (P::BandPassState, "BandPassState");
    addFloat (P::BandPassFrequency, "BandPassFrequency", 1000.0f, templates.frequencyTemplate);
    addFloat (P::BandPassResonance, "BandPassResonance", 0.0f, -12.0f, 12.0f, UnitType::decibels);

    // The only one of the cascade's four filters with a gain besides frequency and resonance.
    addBool (P::PeakFilterState, "PeakFilterState");
    addFloat (P::PeakFilterFrequency, "PeakFilterFrequency", 1000.0f, templates.frequencyTemplate);
    addFloat (P::PeakFilterResonance, "PeakFilterResonance", 0.0f, -12.0f, 12.0f, UnitType::decibels);
    addFloat (P::PeakFilterGain, "PeakFilterGain", 0.0f, -12.0f, 12.0f, UnitType::decibels);
}

//==============================================================================
void VarneParameterList::addMacro (const std::string& prefix, int64_t first)
{
    // The macro's value takes the bare prefix as its name and the first index as its place, so
    // "Macro1" sits right before "Macro1Amount1".
    addFloat (first, prefix, 0.0f, templates.normalisedTemplate);
    addModulationSlots (prefix, first + 1);
}

// Offsets 0 to 9 are the LFO's own parameters and the slots start at 10. The checks at the top
// compare offsets 1, 9 and 10, so offsets 2 to 8 have to be matched to the enumeration by hand
// when either side is reordered.
void VarneParameterList::addLfo (const std::string& prefix, int64_t first)
{
    // Starts on Free, where the delays start on Sync, and has a third choice, Beat.
    addChoice (first + 8, prefix + "SyncMode", 0, { "Free", "Sync", "Beat" });
    addChoice (first + 7, prefix + "Waveform", 0, { "Cos", "Tri", "Saw", "iSaw", "Square", "Random" });
    addBool (first + 9, prefix + "NoTriplets");
    addFloat (first + 1, prefix + "FreeRate", 1.0f, templates.lfoRateTemplate);
    // The default of half a bar is 1 s at 120 beats per minute in four-beat bars. With a ramp time
    // of 0 a new period applies as a jump.
    addFraction (first + 2, prefix + "SyncRate", { 1, 2 },
                 FractionParameterAttributes (makeLfoRateFractions(), true).withRampTime (0.0f));
    addFloat (first + 6, prefix + "Smooth", 0.0f, 0.0f, 500.0f, UnitType::milliseconds);
    addFloat (first + 3, prefix + "Curve", 0.0f, templates.curveTemplate);
    addFloat (first + 4, prefix + "Phase", 0.0f, templates.signedPhaseTemplate);
    addFloat (first + 5, prefix + "TimeOffset", 0.0f, templates.percentTemplate);
    addUI (first, prefix + "Visualizer");
    addModulationSlots (prefix, first + 10);
}

// The own parameters take offsets 0 to 4 and the slots start at 5; only the first and last of
// these and the first amount are compared at the top.
void VarneParameterList::addEnvelopeFollower (const std::string& prefix, int64_t first)
{
    addFloat (first + 1, prefix + "Gain", 0.0f, -24.0f, 24.0f, UnitType::decibels);
    addFloat (first + 2, prefix + "Curve", 0.0f, templates.curveTemplate);
    addFloat (first + 3, prefix + "Attack", 20.0f, 1.0f, 1000.0f, UnitType::milliseconds);
    addFloat (first + 4, prefix + "Release", 200.0f, 50.0f, 1000.0f, UnitType::milliseconds);
    addUI (first, prefix + "Visualizer");
    addModulationSlots (prefix, first + 5);
}

void VarneParameterList::addGateModulator()
{
    // The default is the top of the range, 0 dB, while the cascade's gate starts at -10 dB.
    addFloat (P::GateModulatorThreshold, "GateModulatorThreshold", 0.0f, -90.0f, 0.0f, UnitType::decibels);
    addBool (P::GateModulatorFlip, "GateModulatorFlip");
    addFloat (P::GateModulatorAttack, "GateModulatorAttack", 20.0f, 1.0f, 1000.0f, UnitType::milliseconds);
    // Reaches 5000 ms, five times the longest release of the envelope followers.
    addFloat (P::GateModulatorRelease, "GateModulatorRelease", 200.0f, 50.0f, 5000.0f, UnitType::milliseconds);
    addUI (P::GateModulatorVisualizer, "GateModulatorVisualizer");
    addModulationSlots ("GateModulator", P::GateModulatorAmount1);
}

void VarneParameterList::addModulationSlots (const std::string& prefix, int64_t firstSlot)
{
    // Traced for Macro 1, whose firstSlot is Macro1 + 1: at k = 2, first is Macro1 + 15 and number
    // is "3", so Macro1Amount3 lands on Macro1 + 15 and Macro1Destination3 on Macro1 + 21.
    for (int64_t k = 0; k < slotsPerSource; ++k)
    {
        const auto first = firstSlot + parametersPerSlot * k;
        // Indices count slots from zero, names count them from one.
        const auto number = std::to_string (k + 1);

        // The amount starts at 0 in every slot.
        addFloat (first, prefix + "Amount" + number, 0.0f, templates.signedPercentTemplate);
        addFloat (first + 1, prefix + "Curve" + number, 0.0f, templates.curveTemplate);
        addChoice (first + 2, prefix + "Polarity" + number, 0, { "Bipolar", "Unipolar" });
        addChoice (first + 3, prefix + "Stereo" + number, 0, { "Mono", "Stereo" });
        addBool (first + 4, prefix + "Multiplier" + number);
        addUI (first + 5, prefix + "Visualizer" + number);
        addDestination (first + 6, prefix + "Destination" + number);
    }
}

//==============================================================================
void VarneParameterList::addCascadeOrder()
{
    // Tagged with the effect block index; the tag, not the name, selects the block.
    const std::vector<StringArrayParameter::Item> blocks {
        { 0, "FeedbackDistortion" }, { 1, "FeedbackDust" }, { 2, "FeedbackGate" },
        { 3, "FeedbackBitcrush" }, { 4, "FeedbackFrequencyShifter" }, { 5, "FeedbackPitchShifter" },
        { 6, "FeedbackRingModulator" }, { 7, "FeedbackDelay" }, { 8, "FeedbackUtility" },
        { 9, "FeedbackHighPass" }, { 10, "FeedbackLowPass" }, { 11, "FeedbackBandPass" },
        { 12, "FeedbackPeakFilter" },
    };

    // Offered in full as the default; the slot limit keeps the first five, so the cascade
    // plays distortion, dust, gate, bitcrush and frequency shifter until an order arrives.
    addParameter (std::make_unique<StringArrayParameter> (ParameterId::of (P::FeedbackEffects), "FeedbackEffects",
                                                          blocks, blocks, maxActiveEffects));
}

//==============================================================================
void VarneParameterList::addFloat (int64_t index, const std::string& idString, float defaultValue,
                                   const FloatParameterAttributes& attributes)
{
    addParameter (std::make_unique<FloatParameter> (ParameterId::of (index), idString, defaultValue, attributes));
}

// Packs the range, unit and ramp time into attributes and passes them to the overload above, so
// both ways of calling end in the same construction. Most calls leave the ramp time to the
// declaration's default; the free delay times pass 0.
void VarneParameterList::addFloat (int64_t index, const std::string& idString, float defaultValue, float min,
                                   float max, int32_t unit, float rampTime)
{
    addFloat (index, idString, defaultValue, FloatParameterAttributes (min, max, unit).withRampTime (rampTime));
}

void VarneParameterList::addInt (int64_t index, const std::string& idString, int defaultValue,
                                 const IntParameterAttributes& attributes)
{
    addParameter (std::make_unique<IntParameter> (ParameterId::of (index), idString, defaultValue, attributes));
}

void VarneParameterList::addBool (int64_t index, const std::string& idString, const BoolParameterAttributes& attributes)
{
    // Every switch of the product starts off.
    addParameter (std::make_unique<BoolParameter> (ParameterId::of (index), idString, false, attributes));
}

// The choices are taken by value and moved into the attributes, which spares a second copy; the
// vector must not be read after that.
void VarneParameterList::addChoice (int64_t index, const std::string& idString, int defaultIndex,
                                    std::vector<std::string> choices)
{
    addParameter (std::make_unique<ChoiceParameter> (ParameterId::of (index), idString, defaultIndex,
                                                     ChoiceParameterAttributes (std::move (choices))));
}

// The default has to be chosen with the list in the attributes in mind: 3/16, 1/8 and 1/2 each
// appear in the list they are passed with.
void VarneParameterList::addFraction (int64_t index, const std::string& idString, Fraction defaultFraction,
                                      const FractionParameterAttributes& attributes)
{
    addParameter (std::make_unique<FractionParameter> (ParameterId::of (index), idString, defaultFraction, attributes));
}

void VarneParameterList::addUI (int64_t index, const std::string& idString)
{
    addParameter (std::make_unique<UIParameter> (ParameterId::of (index), idString));
}

// No default target is passed; a destination gets its index and name only.
void VarneParameterList::addDestination (int64_t index, const std::string& idString)
{
    addParameter (std::make_unique<DestinationParameter> (ParameterId::of (index), idString));
}
