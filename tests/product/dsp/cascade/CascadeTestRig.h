#pragma once

#include "framework/dsp/Visualizable.h"
#include "framework/parameters/ParameterListUser.h"
#include "product/dsp/VarneParamEnum.h"
#include "product/dsp/cascade/FeedbackProcessBlock.h"
#include "tests/support/ReferenceHarness.h"

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

/*  The cascade outside a DSP core: a parameter source that hands out fixed values by index,
    and a rig that runs the cascade the way the main delay does, one channel and one pass of
    at most 64 samples at a time.
*/

namespace CascadeTesting
{

class FakeParameters final : public Zenket::DSP::ParameterValueSource,
                             public Zenket::DSP::Visualizable::Listener
{
public:
    Zenket::DSP::ValueContainer getBlockValue (Zenket::DSP::ParameterId id, Zenket::DSP::VoiceKey) override
    {
        const auto found = values.find (id.index);
        return found != values.end() ? found->second : Zenket::DSP::ValueContainer {};
    }

    void addVisualizable (Zenket::DSP::Visualizable*) override {}
    void removeVisualizable (Zenket::DSP::Visualizable*) override {}

    void set (std::int64_t index, float value) { values[index] = Zenket::DSP::ValueContainer (value); }

    /** The buffer must outlive every call that reads it. */
    void setBuffer (std::int64_t index, float* samples) { values[index] = Zenket::DSP::ValueContainer (0.0f, samples); }

    std::map<std::int64_t, Zenket::DSP::ValueContainer> values;
};

/** Settings under which every block does something audible. */
inline void setLoudSettings (FakeParameters& parameters)
{
    namespace P = VarneParamEnum;
    parameters.set (P::DistortionAmount, 1.0f);
    parameters.set (P::DustDensity, 1.0f);
    parameters.set (P::DustGain, 0.0f);
    parameters.set (P::FeedbackGateThreshold, -20.0f);
    parameters.set (P::FeedbackGateAttack, 1.0f);
    parameters.set (P::FeedbackGateRelease, 50.0f);
    parameters.set (P::BitcrushBitDepth, 4.0f);
    parameters.set (P::BitcrushDownsample, 4.0f);
    parameters.set (P::ShifterFrequency, 150.0f);
    parameters.set (P::PitchShifterGrainSize, 50.0f);
    parameters.set (P::PitchShifterPitch, 7.0f);
    parameters.set (P::RingModulatorFrequency, 300.0f);
    parameters.set (P::RingModulatorAmount, 1.0f);
    parameters.set (P::FeedbackDelayFreeTime, 3.0f);
    parameters.set (P::FeedbackDelaySyncTime, 0.25f);
    parameters.set (P::FeedbackDelayFeedback, 0.5f);
    parameters.set (P::FeedbackDelayDryWet, 0.5f);
    parameters.set (P::FeedbackUtilityPan, 0.3f);
    parameters.set (P::FeedbackUtilityGain, -6.0f);
    parameters.set (P::HighPassFrequency, 800.0f);
    parameters.set (P::HighPassResonance, 3.0f);
    parameters.set (P::LowPassFrequency, 2000.0f);
    parameters.set (P::LowPassResonance, 3.0f);
    parameters.set (P::BandPassFrequency, 1000.0f);
    parameters.set (P::BandPassResonance, 3.0f);
    parameters.set (P::PeakFilterFrequency, 1000.0f);
    parameters.set (P::PeakFilterResonance, 3.0f);
    parameters.set (P::PeakFilterGain, 12.0f);
}

struct CascadeRig
{
    explicit CascadeRig (float sampleRate = 48000.0f, std::size_t channels = 2)
    {
        cascade->setParameterList (parameters);
        cascade->prepare (channels, sampleRate);
        Zenket::DSP::Testing::attachPool (*cascade, channels);
    }

    /** Runs the signal through the cascade in passes of pass samples, channel by channel
        within each pass, in place. */
    void run (Zenket::DSP::Testing::ChannelBuffers& signal, std::size_t pass = 64)
    {
        for (std::size_t start = 0; start < signal.getNumSamples(); start += pass)
        {
            const auto n = std::min (pass, signal.getNumSamples() - start);

            for (std::size_t channel = 0; channel < signal.getNumChannels(); ++channel)
                runPass (signal[channel] + start, channel, n);
        }
    }

    void runPass (float* samples, std::size_t channel, std::size_t n)
    {
        Zenket::DSP::BlockDataWithInOut data;
        data.inOut.setValues (Zenket::DSP::ValueContainer (0.0f, samples));
        cascade->processChild (data, n, Zenket::DSP::ChannelRange { channel, channel, false });
    }

    /** The pass of n samples from start of both channels: in one call with a buffer per
        channel (as the delay sends them), or one call per channel. */
    void runStereoPass (Zenket::DSP::Testing::ChannelBuffers& signal, std::size_t start, std::size_t n, bool together)
    {
        if (! together)
        {
            for (std::size_t c = 0; c < 2; ++c)
                runPass (signal[c] + start, c, n);

            return;
        }

        Zenket::DSP::BlockDataWithInOut data;
        data.inOut.setValues (Zenket::DSP::ValueContainer (0.0f, nullptr, signal.tableAt (start)));
        cascade->processChild (data, n, Zenket::DSP::ChannelRange { 0, 1, false });
    }

    std::shared_ptr<FakeParameters> parameters = std::make_shared<FakeParameters>();
    std::shared_ptr<FeedbackProcessBlock> cascade = std::make_shared<FeedbackProcessBlock>();
};

/** Items as the FeedbackEffects parameter hands them over; no tag is an empty slot. */
inline std::vector<Zenket::DSP::StringArrayParameter::Item> items (std::vector<std::optional<std::int64_t>> tags)
{
    std::vector<Zenket::DSP::StringArrayParameter::Item> result;

    for (const auto& tag : tags)
        result.push_back ({ tag, tag.has_value() ? "block" : "" });

    return result;
}

} // namespace CascadeTesting
