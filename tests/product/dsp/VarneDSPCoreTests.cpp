#include "product/dsp/VarneDSPCore.h"

#include "framework/modulation/ModulationManager.h"

#include "framework/units/BiquadFilter.h"
#include "product/dsp/cascade/CascadeOrder.h"
#include "product/dsp/VarneParamEnum.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <functional>
#include <typeinfo>
#include <utility>
#include <memory>
#include <optional>
#include <vector>

using namespace Zenket::DSP;
using namespace Zenket::DSP::Testing;
namespace P = VarneParamEnum;

namespace
{

/** The core as the processor drives it: one input and one output bus, every parameter's
    value pushed through the parameter path once after prepare, then blocks of any size. */
struct CoreRig
{
    explicit CoreRig (float sampleRate = 48000.0f, std::size_t channelsToUse = 2,
                      std::size_t callLength = DSPCore::maxBlockSize)
        : channels (channelsToUse)
    {
        core->setCallLength (callLength);
        core->prepare (channels, sampleRate);
        core->setBusCounts (1, 1, channels);

        for (auto* parameter : core->getParameters()->getParameters())
            core->setParameterValue (*parameter, parameter->getValue());

    }

    /** Runs silence until the settings have ramped. */
    void settle()
    {
        ChannelBuffers silence (channels, 8192);
        run (silence, 512);
    }

    Parameter& parameter (std::int64_t index) const { return *core->getParameters()->getParameter (ParameterId::of (index)); }

    void set (std::int64_t index, float value) { core->setParameterValue (parameter (index), value); }

    ChannelBuffers run (ChannelBuffers input, std::size_t blockSize)
    {
        ChannelBuffers output (channels, input.getNumSamples());

        for (std::size_t start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const auto n = std::min (blockSize, input.getNumSamples() - start);

            for (std::size_t c = 0; c < channels; ++c)
            {
                core->getInputChannels()[0].setChannel (c, input[c] + start);
                core->getOutputChannels()[0].setChannel (c, output[c] + start);
            }

            core->process ({}, n);
        }

        return output;
    }

    std::size_t channels;
    std::unique_ptr<VarneDSPCore> core = std::make_unique<VarneDSPCore>();
};

ChannelBuffers impulses (std::size_t length, float height, std::size_t channels = 2)
{
    ChannelBuffers signal (channels, length);

    for (std::size_t c = 0; c < channels; ++c)
        signal.channel (c)[0] = height;

    return signal;
}

void switchEverythingOn (CoreRig& rig)
{
    for (auto index : { P::DistortionState, P::DustState, P::FeedbackGateState, P::BitcrushState, P::ShifterFrequencyState,
                        P::PitchShifterState, P::RingModulatorState, P::FeedbackDelayState, P::FeedbackUtilityState,
                        P::HighPassState, P::LowPassState, P::BandPassState, P::PeakFilterState, P::InputFilterState,
                        P::PingPongState, P::CascadeShifterOnOff })
        rig.set (index, 1.0f);
}


/** The manager's destination number of the mix. */
std::size_t destinationOf (CoreRig& rig, std::int64_t parameter)
{
    const auto& destinations = rig.core->getModulationManager()->getDestinations();

    for (std::size_t k = 1; k < destinations.size(); ++k)
        if (destinations[k] != nullptr && destinations[k]->id == ParameterId::of (parameter))
            return k;

    return 0;
}

std::size_t mixDestination (CoreRig& rig)
{
    return destinationOf (rig, P::DryWet);
}

/** Routes slot 1 of LFO 1 to the parameter at full amount. */
void routeLfo1To (CoreRig& rig, std::int64_t parameter)
{
    rig.set (P::Lfo1Destination1, (float) destinationOf (rig, parameter));
    rig.set (P::Lfo1Amount1, 1.0f);
}

void routeLfo1ToTheMix (CoreRig& rig)
{
    routeLfo1To (rig, P::DryWet);
}

ChannelBuffers stereoNoise (std::size_t length, float amplitude)
{
    ChannelBuffers noise (2, length);
    noise.channel (0) = makeNoise (length, 11, amplitude);
    noise.channel (1) = makeNoise (length, 12, amplitude);
    return noise;
}

//==============================================================================
TEST (VarneDSPCore, AnImpulseAsTheVeryFirstSampleGivesTheEchoTrain)
{
    // No settling: the impulse is the first sample the core ever sees. The default patch
    // with the mix fully wet: free time 250 ms at 48 kHz and feedback 0.3 give echoes at
    // 12000, 24000 and 36000 samples (plus the chain's own short delay), each quieter.
    CoreRig rig;
    rig.set (P::InputFilterState, 0.0f);
    rig.set (P::SyncMode, 0.0f);
    rig.set (P::DryWet, 1.0f);

    const auto out = rig.run (impulses (37000, 1.0f), 256);

    const auto peakNear = [&] (std::size_t centre)
    {
        float peak = 0.0f;

        for (std::size_t i = centre; i <= centre + 400; ++i)
            peak = std::max (peak, std::abs (out.channel (0)[i]));

        return peak;
    };

    EXPECT_GT (peakNear (12000), 0.2f);
    EXPECT_GT (peakNear (24000), 0.02f);
    EXPECT_LT (peakNear (24000), peakNear (12000));
    EXPECT_GT (peakNear (36000), 0.002f);
    EXPECT_LT (peakNear (36000), peakNear (24000));
}

TEST (VarneDSPCore, TheFirstBlockSizeDoesNotChangeTheOutputWithAnLfoRouted)
{
    // Nothing is left for the first block to reset, so its length cannot move the LFO.
    const auto render = [] (std::size_t firstBlock)
    {
        CoreRig rig;
        rig.set (P::SyncMode, 0.0f);
        rig.set (P::FreeTime, 30.0f);
        rig.set (P::Feedback, 0.4f);
        rig.set (P::DryWet, 0.5f);
        rig.set (P::Lfo1FreeRate, 7.0f);
        routeLfo1ToTheMix (rig);

        const auto input = stereoNoise (12288, 0.5f);
        ChannelBuffers output (2, input.getNumSamples());
        auto head = ChannelBuffers (2, firstBlock);
        auto tail = ChannelBuffers (2, input.getNumSamples() - firstBlock);

        for (std::size_t c = 0; c < 2; ++c)
        {
            std::copy_n (input.channel (c).begin(), firstBlock, head.channel (c).begin());
            std::copy (input.channel (c).begin() + (long) firstBlock, input.channel (c).end(), tail.channel (c).begin());
        }

        const auto first = rig.run (head, firstBlock);
        const auto rest = rig.run (tail, 512);

        for (std::size_t c = 0; c < 2; ++c)
        {
            std::copy (first.channel (c).begin(), first.channel (c).end(), output.channel (c).begin());
            std::copy (rest.channel (c).begin(), rest.channel (c).end(), output.channel (c).begin() + (long) firstBlock);
        }

        return output;
    };

    const auto reference = render (512);

    for (const auto firstBlock : { (std::size_t) 1, (std::size_t) 64, (std::size_t) 4096 })
    {
        const auto out = render (firstBlock);

        for (std::size_t c = 0; c < 2; ++c)
            ASSERT_EQ (out.channel (c), reference.channel (c)) << "first block of " << firstBlock << ", channel " << c;
    }
}

TEST (VarneDSPCore, AStereoInputReadsTheSameWhetherItsChannelsAreApartSharedMissingOrNotFinite)
{
    // Both input channels present are copied in one pass; one missing goes channel by
    // channel. Either way each channel reads what it holds, non-finite samples as silence
    // and a missing channel as silence.
    constexpr std::size_t length = 8192, blockSize = 64;

    const auto render = [] (float* left, float* right)
    {
        CoreRig rig;
        rig.set (P::Feedback, 0.5f);
        ChannelBuffers output (2, length);

        for (std::size_t start = 0; start < length; start += blockSize)
        {
            rig.core->getInputChannels()[0].setChannel (0, left + start);
            rig.core->getInputChannels()[0].setChannel (1, right != nullptr ? right + start : nullptr);

            for (std::size_t c = 0; c < 2; ++c)
                rig.core->getOutputChannels()[0].setChannel (c, output[c] + start);

            rig.core->process ({}, blockSize);
        }

        return output;
    };

    auto noise = stereoNoise (length, 0.5f);
    auto silence = std::vector<float> (length, 0.0f);
    auto copyOfLeft = noise.channel (0);
    auto rightNotFinite = noise.channel (1);
    auto rightCleaned = noise.channel (1);

    for (const auto at : { (std::size_t) 0, (std::size_t) 63, (std::size_t) 64, (std::size_t) 1000, (std::size_t) 5001 })
    {
        rightNotFinite[at] = at % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
        rightCleaned[at] = 0.0f;
    }

    struct Case
    {
        const char* name;
        ChannelBuffers out, expected;
    };

    const Case cases[] {
        { "one host channel for both against two equal ones", render (noise[0], noise[0]), render (noise[0], copyOfLeft.data()) },
        { "a missing right channel against a silent one", render (noise[0], nullptr), render (noise[0], silence.data()) },
        { "a right channel with NaN and infinity against one with silence there", render (noise[0], rightNotFinite.data()),
          render (noise[0], rightCleaned.data()) },
    };

    for (const auto& test : cases)
        for (std::size_t c = 0; c < 2; ++c)
            EXPECT_EQ (test.out.channel (c), test.expected.channel (c)) << test.name << ", channel " << c;
}

TEST (VarneDSPCore, AnInputOfAnyOtherLayoutReadsNonFiniteSamplesAsSilence)
{
    // Layouts other than the stereo pair copy their input channel by channel: NaN and both
    // infinities must become silence there too, on the dry path as on the wet.
    for (const std::size_t channels : { (std::size_t) 1, (std::size_t) 3 })
    {
        const auto render = [channels] (const ChannelBuffers& input)
        {
            CoreRig rig (48000.0f, channels);
            rig.set (P::SyncMode, 0.0f);
            rig.set (P::FreeTime, 20.0f);
            rig.set (P::Feedback, 0.5f);
            return rig.run (input, 256);
        };

        ChannelBuffers dirty (channels, 4096), clean (channels, 4096);
        const float bad[] { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN() };

        for (std::size_t c = 0; c < channels; ++c)
        {
            dirty.channel (c) = makeNoise (4096, 40 + (std::uint32_t) c, 0.5f);
            clean.channel (c) = dirty.channel (c);

            for (std::size_t k = 0; k < 3; ++k)
            {
                const auto at = 100 + 700 * k + 13 * c;
                dirty.channel (c)[at] = bad[k];
                clean.channel (c)[at] = 0.0f;
            }
        }

        const auto out = render (dirty);
        const auto expected = render (clean);

        for (std::size_t c = 0; c < channels; ++c)
        {
            EXPECT_TRUE (allFinite (out.channel (c))) << channels << " channels, channel " << c;
            EXPECT_EQ (out.channel (c), expected.channel (c)) << channels << " channels, channel " << c;
        }
    }
}

TEST (VarneDSPCore, TheInertiaParameterGlidesTheDelayTime)
{
    // The time jumps from 100 ms to 20 ms; an impulse 50 ms later echoes at the time the
    // delay has glided to by then: near 20 ms without inertia, near 90 ms with 400 ms of it
    // (the glide takes the inertia to cover the change). Read from another parameter, the
    // inertia would be 0 or the time far off.
    const auto echoAfter = [] (float inertia)
    {
        CoreRig rig;
        rig.set (P::InputFilterState, 0.0f);
        rig.set (P::SyncMode, 0.0f);
        rig.set (P::FreeTime, 100.0f);
        rig.set (P::Feedback, 0.0f);
        rig.set (P::DryWet, 1.0f);
        rig.set (P::Inertia, inertia);
        rig.settle();

        rig.set (P::FreeTime, 20.0f);
        rig.run (ChannelBuffers (2, 2400), 480);
        const auto out = rig.run (impulses (9600, 1.0f), 480);
        const auto& left = out.channel (0);
        return (double) (std::max_element (left.begin(), left.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); })
                         - left.begin()) / 48.0;
    };

    const auto without = echoAfter (0.0f);
    const auto with = echoAfter (400.0f);
    EXPECT_GT (without, 19.0);
    EXPECT_LT (without, 23.0);
    EXPECT_GT (with, 60.0);
    EXPECT_LT (with, 100.0);
}

TEST (VarneDSPCore, APrepareForMoreChannelsSoundsAsAFreshInstanceWithThem)
{
    // The chain's records keep their buses from prepare: a prepare that moves the dry and
    // wet arrays must point them at the new ones.
    CoreRig changed (48000.0f, 1);
    changed.run (impulses (4096, 0.5f, 1), 64);
    changed.core->prepare (2, 48000.0f);
    changed.core->setBusCounts (1, 1, 2);
    changed.channels = 2;
    CoreRig fresh;

    const auto input = stereoNoise (24000, 0.5f);
    const auto out = changed.run (input, 64);
    const auto expected = fresh.run (input, 64);

    for (std::size_t c = 0; c < 2; ++c)
        EXPECT_EQ (out.channel (c), expected.channel (c)) << "channel " << c;
}

/** Renders noise in blocks of blockSize; each change is made just before its sample, where
    a block then starts (a host's automation lands on a block boundary). */
struct TimedChange
{
    std::size_t at = 0;
    std::int64_t index = 0;
    float value = 0.0f;
};

/** A row of the tables below: the changes a render makes, and what it sets up first. */
struct ChangeCase
{
    const char* name;
    std::vector<TimedChange> changes;
    std::function<void (CoreRig&)> setUp;
};

/** Stereo noise through the patch setUp makes, in calls whose sizes follow schedule in turn;
    each change is made just before its sample, where a call then starts. */
ChannelBuffers renderOnSchedule (const std::vector<std::size_t>& schedule, std::size_t length, float sampleRate,
                                 const std::function<void (CoreRig&)>& setUp,
                                 const std::vector<std::pair<std::size_t, std::function<void (CoreRig&)>>>& changes)
{
    CoreRig rig (sampleRate);
    setUp (rig);
    auto input = stereoNoise (length, 0.5f);
    ChannelBuffers output (2, length);
    std::size_t next = 0;

    for (std::size_t start = 0, k = 0; start < length; ++k)
    {
        for (; next < changes.size() && changes[next].first <= start; ++next)
            changes[next].second (rig);

        auto end = std::min (start + schedule[k % schedule.size()], length);

        if (next < changes.size())
            end = std::min (end, changes[next].first);

        for (std::size_t c = 0; c < 2; ++c)
        {
            rig.core->getInputChannels()[0].setChannel (c, input[c] + start);
            rig.core->getOutputChannels()[0].setChannel (c, output[c] + start);
        }

        rig.core->process ({}, end - start);
        start = end;
    }

    return output;
}

ChannelBuffers renderWithChanges (bool recordsReused, std::size_t blockSize, const std::vector<TimedChange>& changes,
                                  const std::function<void (CoreRig&)>& setUp = {}, float sampleRate = 48000.0f)
{
    std::vector<std::pair<std::size_t, std::function<void (CoreRig&)>>> made;

    for (const auto& change : changes)
        made.emplace_back (change.at, [change] (CoreRig& rig) { rig.set (change.index, change.value); });

    return renderOnSchedule ({ blockSize }, 24000, sampleRate, [&] (CoreRig& rig)
    {
        rig.core->setRecordsReused (recordsReused);
        rig.set (P::SyncMode, 0.0f);
        rig.set (P::FreeTime, 7.0f);
        rig.set (P::Feedback, 0.6f);

        if (setUp)
            setUp (rig);
    }, made);
}

// Work buffers (the pool's loans, the parameters' ramps) are not cleared when they are made,
// as every block writes them before it reads them: filled with NaN from the start, they
// must leave the output of a fresh instance as it is, bit for bit, from its first block.
TEST (VarneDSPCore, WorkBuffersThatStartAsNaNLeaveTheOutputAsItIs)
{
    struct PoisonScope
    {
        PoisonScope() { BufferMemory::setScratchPoison (true); }
        ~PoisonScope() { BufferMemory::setScratchPoison (false); }
    };

    const ChangeCase cases[] {
        { "the default patch", {}, {} },
        { "every block switched on", { { 4800, P::Feedback, 0.8f }, { 9601, P::DistortionAmount, 0.5f } }, switchEverythingOn },
        { "a routed LFO moving the mix while the time and feedback ramp",
          { { 4800, P::FreeTime, 13.0f }, { 4800, P::Feedback, 0.3f }, { 9601, P::Lfo1FreeRate, 3.0f } },
          [] (CoreRig& rig) { rig.set (P::Lfo1FreeRate, 7.0f); routeLfo1ToTheMix (rig); } },
    };

    for (const auto& test : cases)
    {
        for (const auto blockSize : { (std::size_t) 7, (std::size_t) 512 })
        {
            const auto reference = renderWithChanges (true, blockSize, test.changes, test.setUp);
            const auto poisoned = [&]
            {
                const PoisonScope poison;
                return renderWithChanges (true, blockSize, test.changes, test.setUp);
            }();

            for (std::size_t c = 0; c < 2; ++c)
                EXPECT_TRUE (std::memcmp (poisoned.channel (c).data(), reference.channel (c).data(),
                                          reference.channel (c).size() * sizeof (float)) == 0)
                    << test.name << ", blocks of " << blockSize << ", channel " << c;
        }
    }
}

TEST (VarneDSPCore, RecordsKeptAtConstantSettingsSoundBitForBitLikeRecordsReadInEveryBlock)
{
    // Against the general path (every parameter read in every block) with the same blocks:
    // the records a block keeps must be exactly what it would have read, and a change after
    // many constant blocks must be heard from the same sample. At constant settings the
    // blocks do not matter either (moving settings across splits are tested below).
    const ChangeCase cases[] {
        { "constant settings", {}, {} },
        { "the time, feedback and mix moved after many constant blocks",
          { { 12800, P::FreeTime, 3.0f }, { 12800, P::Feedback, 0.2f }, { 19200, P::DryWet, 0.8f } }, {} },
        { "the input gain and filters moved after many constant blocks",
          { { 12800, P::InputGain, -12.0f }, { 12800, P::InputFilterState, 1.0f },
            { 16000, P::InputHighPassFrequency, 900.0f }, { 20800, P::InputLowPassFrequency, 2000.0f } }, {} },
        { "the input filters switched on, off and on again, the input gain away from 0 dB and back",
          { { 6400, P::InputFilterState, 1.0f }, { 6400, P::InputHighPassFrequency, 900.0f }, { 9600, P::InputFilterState, 0.0f },
            { 12800, P::InputGain, -6.0f }, { 16000, P::InputFilterState, 1.0f }, { 19200, P::InputGain, 0.0f } }, {} },
        { "freeze and kill switched after many constant blocks",
          { { 12800, P::Freeze, 1.0f }, { 17600, P::Freeze, 0.0f }, { 19200, P::Kill, 1.0f } }, {} },
        // The limiter's check made in the mixer's pass: a loud input brings the limiter in
        // after many quiet blocks, and it releases and passes again once the input drops;
        // away from the centre the mix scales both sides in that pass.
        { "the limiter brought in by a loud input after many quiet blocks and left again",
          { { 9600, P::InputGain, 6.0f }, { 9600, P::Feedback, 0.9f }, { 14400, P::InputGain, -24.0f },
            { 14400, P::Feedback, 0.0f } }, {} },
        { "the limiter brought in with the mix away from the centre",
          { { 6400, P::DryWet, 0.7f }, { 9600, P::InputGain, 6.0f }, { 9600, P::Feedback, 0.9f },
            { 14400, P::InputGain, -24.0f }, { 14400, P::Feedback, 0.0f } }, {} },
        // Quiet enough that the limiter's check passes in nearly every block, with the mix
        // away from the centre (both sides scaled in the mixer's pass) and moved once.
        { "a quiet patch with the mix away from the centre, moved after many constant blocks",
          { { 12800, P::DryWet, 0.2f } }, [] (CoreRig& rig) { rig.set (P::InputGain, -18.0f); rig.set (P::DryWet, 0.7f); } },
        { "a routed LFO moving the mix in every block", { { 12800, P::DryWet, 0.3f } },
          [] (CoreRig& rig) { rig.set (P::Lfo1FreeRate, 7.0f); routeLfo1ToTheMix (rig); } },
        // Only the moving value is read again while the others stand still: one that ramps
        // and settles meanwhile, or jumps, must still be heard as read in every block.
        { "a routed LFO moving the feedback while the time ramps and settles, and the mix jumps",
          { { 6400, P::FreeTime, 3.0f }, { 12800, P::DryWet, 0.3f }, { 16000, P::Kill, 1.0f }, { 19200, P::Kill, 0.0f } },
          [] (CoreRig& rig)
          {
              rig.set (P::Lfo1FreeRate, 5.0f);
              rig.set (P::Lfo1Destination1, (float) destinationOf (rig, P::Feedback));
              rig.set (P::Lfo1Amount1, 0.75f);
          } },
    };

    const auto constantReference = renderWithChanges (false, 512, {});

    for (const auto& test : cases)
    {
        for (const auto blockSize : { (std::size_t) 1, (std::size_t) 64, (std::size_t) 333, (std::size_t) 4096 })
        {
            const auto reference = renderWithChanges (false, blockSize, test.changes, test.setUp);
            const auto out = renderWithChanges (true, blockSize, test.changes, test.setUp);

            for (std::size_t c = 0; c < 2; ++c)
                ASSERT_EQ (out.channel (c), reference.channel (c)) << test.name << ", blocks of " << blockSize << ", channel " << c;

            if (test.changes.empty() && ! test.setUp)
            {
                for (std::size_t c = 0; c < 2; ++c)
                    ASSERT_EQ (out.channel (c), constantReference.channel (c)) << "blocks of " << blockSize << ", channel " << c;
            }
        }

        // The changes are heard, and not before their sample.
        if (! test.changes.empty())
        {
            const auto changed = renderWithChanges (true, 64, test.changes, test.setUp);
            const auto unchanged = renderWithChanges (true, 64, {}, test.setUp);
            const auto first = (long) test.changes.front().at;

            for (std::size_t c = 0; c < 2; ++c)
            {
                const auto& a = changed.channel (c);
                const auto& b = unchanged.channel (c);
                EXPECT_TRUE (std::equal (a.begin(), a.begin() + first, b.begin())) << test.name;
                EXPECT_FALSE (std::equal (a.begin() + first, a.end(), b.begin() + first)) << test.name;
            }
        }
    }
}

TEST (VarneDSPCore, ValuesTheListStartsToVisitAfterAFullReadAreReadAgainLikeInEveryBlock)
{
    // One block on the general path reads every value while none is visited; then the time
    // starts to ramp and an LFO comes in on the feedback, each putting one more value on the
    // list's visits. Each must be read again from its first visit, and the modulated one in
    // every block after it, as the general path reads them throughout.
    const auto render = [] (bool recordsReused, std::size_t blockSize)
    {
        const std::vector<std::pair<std::size_t, std::function<void (CoreRig&)>>> changes {
            { 9600, [] (CoreRig& rig) { rig.core->setRecordsReused (false); } },
            { 9600 + blockSize, [=] (CoreRig& rig) { rig.core->setRecordsReused (recordsReused); } },
            { 12800, [] (CoreRig& rig) { rig.set (P::FreeTime, 3.0f); } },
            { 16000, [] (CoreRig& rig) { rig.set (P::Lfo1FreeRate, 5.0f); routeLfo1To (rig, P::Feedback); } },
            { 19200, [] (CoreRig& rig) { rig.set (P::DryWet, 0.3f); } },
        };

        return renderOnSchedule ({ blockSize }, 24000, 48000.0f, [=] (CoreRig& rig)
        {
            rig.core->setRecordsReused (recordsReused);
            rig.set (P::SyncMode, 0.0f);
            rig.set (P::FreeTime, 7.0f);
            rig.set (P::Feedback, 0.6f);
        }, changes);
    };

    for (const auto blockSize : { (std::size_t) 64, (std::size_t) 333 })
    {
        const auto reference = render (false, blockSize);
        const auto out = render (true, blockSize);

        for (std::size_t c = 0; c < 2; ++c)
            ASSERT_EQ (out.channel (c), reference.channel (c)) << "blocks of " << blockSize << ", channel " << c;
    }
}

/** Switches the blocks on and plays them in the cascade, in this order. */
void playInTheCascade (CoreRig& rig, const std::vector<std::pair<std::int64_t, std::int64_t>>& stateAndTag)
{
    std::vector<StringArrayParameter::Item> items;

    for (const auto& [state, tag] : stateAndTag)
    {
        rig.set (state, 1.0f);
        items.push_back ({ tag, "" });
    }

    rig.core->getParameters()->getStringArrayParameter (ParameterId::of (P::FeedbackEffects))->setItems (items);
}

TEST (VarneDSPCore, WhileValuesRampTheOutputIsTheSameToTheLastBitHoweverTheHostSplitsTheBlocks)
{
    // Each change lands at the same sample in every split (a block starts there), and the
    // ramps it starts run across the blocks that follow, whatever their length.
    const ChangeCase cases[] {
        { "the time, feedback and mix ramping",
          { { 4800, P::FreeTime, 3.0f }, { 4800, P::Feedback, 0.2f }, { 4800, P::DryWet, 0.8f },
            { 9601, P::FreeTime, 11.0f }, { 9601, P::Feedback, 0.7f }, { 14000, P::DryWet, 0.35f } }, {} },
        { "the input gain and filters ramping",
          { { 4800, P::InputGain, -12.0f }, { 4800, P::InputHighPassFrequency, 900.0f },
            { 4800, P::InputLowPassFrequency, 2000.0f }, { 9601, P::InputLowPassResonance, 0.8f },
            { 9601, P::InputGain, 6.0f } },
          [] (CoreRig& rig) { rig.set (P::InputFilterState, 1.0f); } },
        { "the cascade's filters and gain ramping",
          { { 4800, P::HighPassFrequency, 700.0f }, { 4800, P::LowPassFrequency, 3000.0f },
            { 4800, P::PeakFilterGain, 9.0f }, { 9601, P::PeakFilterFrequency, 1500.0f },
            { 9601, P::FeedbackUtilityGain, -6.0f }, { 14000, P::BandPassFrequency, 2500.0f } },
          [] (CoreRig& rig)
          {
              playInTheCascade (rig, { { P::HighPassState, 9 }, { P::LowPassState, 10 }, { P::BandPassState, 11 },
                                       { P::PeakFilterState, 12 }, { P::FeedbackUtilityState, 8 } });
          } },
        { "a loud feedback into the limiter with the gain ramping",
          { { 4800, P::InputGain, 12.0f }, { 4800, P::Feedback, 0.95f }, { 9601, P::InputGain, 0.0f } },
          [] (CoreRig& rig) { rig.set (P::DryWet, 1.0f); } },
        { "the cascade's utility, delay and shifters ramping",
          { { 4800, P::FeedbackUtilityPan, 0.6f }, { 4800, P::FeedbackUtilityGain, 4.0f },
            { 4800, P::FeedbackDelayFreeTime, 37.0f }, { 9601, P::FeedbackDelayFeedback, 0.7f },
            { 9601, P::FeedbackDelayDryWet, 0.3f }, { 9601, P::ShifterFrequency, 120.0f },
            { 14000, P::CascadeShifter, 40.0f } },
          [] (CoreRig& rig)
          {
              rig.set (P::CascadeShifterOnOff, 1.0f);
              playInTheCascade (rig, { { P::FeedbackUtilityState, 8 }, { P::FeedbackDelayState, 7 }, { P::ShifterFrequencyState, 4 } });
          } },
        { "the distortion, ring modulator and bitcrush ramping",
          { { 4800, P::DistortionAmount, 0.8f }, { 4800, P::RingModulatorFrequency, 300.0f },
            { 9601, P::RingModulatorAmount, 0.4f }, { 9601, P::BitcrushBitDepth, 6.0f },
            { 14000, P::BitcrushDownsample, 3.0f } },
          [] (CoreRig& rig)
          {
              playInTheCascade (rig, { { P::DistortionState, 0 }, { P::RingModulatorState, 6 }, { P::BitcrushState, 3 } });
          } },
        { "a routed LFO moving the mix while the time and feedback ramp",
          { { 4800, P::FreeTime, 13.0f }, { 4800, P::Feedback, 0.3f }, { 9601, P::Lfo1FreeRate, 3.0f } },
          [] (CoreRig& rig) { rig.set (P::Lfo1FreeRate, 7.0f); routeLfo1ToTheMix (rig); } },
        { "a routed LFO sweeping the shifter's frequency, its phase then running sample by sample",
          { { 4800, P::ShifterFrequency, 900.0f }, { 9601, P::Lfo1FreeRate, 21.0f } },
          [] (CoreRig& rig)
          {
              rig.set (P::ShifterFrequency, 500.0f);
              rig.set (P::Lfo1FreeRate, 13.0f);
              routeLfo1To (rig, P::ShifterFrequency);
              playInTheCascade (rig, { { P::ShifterFrequencyState, 4 } });
          } },
        { "the delay time gliding with a long inertia, then a short one", { { 4800, P::FreeTime, 90.0f }, { 9601, P::FreeTime, 4.0f }, { 14000, P::Inertia, 5.0f } },
          [] (CoreRig& rig) { rig.set (P::Inertia, 300.0f); } },
        { "the synced time and its offset moving", { { 4800, P::SyncTime, 3.0f }, { 9601, P::TimeOffset, -0.4f } },
          [] (CoreRig& rig) { rig.set (P::SyncMode, 1.0f); } },
        { "the other interpolation and the ping-pong width moving", { { 4800, P::FreeTime, 60.0f }, { 9601, P::PingPongStereo, 0.2f } },
          [] (CoreRig& rig) { rig.set (P::InterpolationMode, 1.0f); rig.set (P::PingPongState, 1.0f); } },
        { "the gate, pitch shifter and ping-pong ramping",
          { { 4800, P::FeedbackGateThreshold, -20.0f }, { 4800, P::PitchShifterPitch, 5.0f },
            { 9601, P::PitchShifterGrainSize, 60.0f }, { 9601, P::TimeOffset, 0.3f } },
          [] (CoreRig& rig)
          {
              rig.set (P::PingPongState, 1.0f);
              playInTheCascade (rig, { { P::FeedbackGateState, 2 }, { P::PitchShifterState, 5 } });
          } },
    };

    for (const auto rate : { 48000.0f, 44100.0f, 192000.0f })
    {
        for (const auto& test : cases)
        {
            const auto reference = renderWithChanges (true, 512, test.changes, test.setUp, rate);

            // Every case's changes are heard, or it would prove nothing.
            const auto unchanged = renderWithChanges (true, 512, {}, test.setUp, rate);
            EXPECT_NE (reference.channel (0), unchanged.channel (0)) << test.name << " at " << rate;
            EXPECT_NE (reference.channel (1), unchanged.channel (1)) << test.name << " at " << rate;

            for (const auto blockSize : { (std::size_t) 1, (std::size_t) 7, (std::size_t) 64, (std::size_t) 333, (std::size_t) 4096 })
            {
                const auto out = renderWithChanges (true, blockSize, test.changes, test.setUp, rate);

                for (std::size_t c = 0; c < 2; ++c)
                {
                    const auto& a = out.channel (c);
                    const auto& b = reference.channel (c);
                    const auto differs = std::mismatch (a.begin(), a.end(), b.begin());
                    EXPECT_TRUE (differs.first == a.end())
                        << test.name << " at " << rate << ", blocks of " << blockSize << ", channel " << c << ": first differs at sample "
                        << (differs.first - a.begin()) << " (" << *differs.first << " against " << *differs.second << ")";
                }
            }
        }
    }
}

TEST (VarneDSPCore, TheCascadeShifterSwitchReadStraightFromItsValueSoundsAsReadThroughTheList)
{
    // The cascade reads the switch from its value object in every pass; read through the
    // list's look-up instead (the general path), every sample must come out the same,
    // while the switch ramps inside the delay's passes and across the host's blocks.
    const ChangeCase cases[] {
        { "the switch turned on, off and on again",
          { { 4800, P::CascadeShifterOnOff, 1.0f }, { 9601, P::CascadeShifterOnOff, 0.0f }, { 14000, P::CascadeShifterOnOff, 1.0f } },
          [] (CoreRig& rig) { rig.set (P::CascadeShifter, 60.0f); } },
        { "the switch on from the start, its shift moving, then off",
          { { 4800, P::CascadeShifter, -90.0f }, { 14000, P::CascadeShifterOnOff, 0.0f } },
          [] (CoreRig& rig) { rig.set (P::CascadeShifterOnOff, 1.0f); rig.set (P::CascadeShifter, 30.0f); } },
    };

    for (const auto& test : cases)
    {
        const auto throughTheList = [&test] (CoreRig& rig)
        {
            rig.core->cascade->readShifterSwitchFrom (nullptr);
            test.setUp (rig);
        };

        // The switch is heard, or the comparison would prove nothing.
        const auto never = renderWithChanges (true, 512, {}, [] (CoreRig& rig) { rig.set (P::CascadeShifter, 60.0f); });

        for (const auto blockSize : { (std::size_t) 1, (std::size_t) 64, (std::size_t) 512, (std::size_t) 4096 })
        {
            const auto straight = renderWithChanges (true, blockSize, test.changes, test.setUp);
            const auto listed = renderWithChanges (true, blockSize, test.changes, throughTheList);
            EXPECT_NE (straight.channel (0), never.channel (0)) << test.name;

            for (std::size_t c = 0; c < 2; ++c)
            {
                const auto& a = straight.channel (c);
                const auto& b = listed.channel (c);
                const auto differs = std::mismatch (a.begin(), a.end(), b.begin());
                EXPECT_TRUE (differs.first == a.end())
                    << test.name << ", blocks of " << blockSize << ", channel " << c << ": first differs at sample "
                    << (differs.first - a.begin()) << " (" << *differs.first << " against " << *differs.second << ")";
            }
        }
    }
}

TEST (VarneDSPCore, AResetClearsEveryTail)
{
    // Everything on, loud noise, then the reset a host asks for: an impulse afterwards
    // sounds as it does after silence and the same reset, so nothing the noise left behind
    // survives (delay lines, cascade blocks and filters, limiter, followers, LFO phases).
    const auto render = [] (bool loud)
    {
        CoreRig rig;
        switchEverythingOn (rig);
        rig.set (P::DustState, 0.0f);
        rig.set (P::Feedback, 0.8f);
        rig.set (P::DryWet, 0.7f);
        rig.set (P::SyncMode, 0.0f);
        rig.set (P::FreeTime, 40.0f);
        rig.set (P::Lfo1FreeRate, 3.0f);
        routeLfo1ToTheMix (rig);
        rig.settle();

        rig.run (loud ? stereoNoise (48000, 0.9f) : ChannelBuffers (2, 48000), 512);
        rig.core->scheduleReset();
        return rig.run (impulses (24000, 0.5f), 512);
    };

    const auto afterNoise = render (true);
    const auto afterSilence = render (false);

    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < afterNoise.getNumSamples(); ++i)
            ASSERT_NEAR (afterNoise.channel (c)[i], afterSilence.channel (c)[i], 1.0e-6f) << "channel " << c << ", sample " << i;
}

//==============================================================================
TEST (VarneDSPCore, MixZeroGivesTheInputBitForBit)
{
    // A hot input, above the limiter's threshold, shows that the limiter holds the wet
    // signal alone and never the mix.
    for (const auto peak : { 0.9f, 2.0f })
    {
        CoreRig rig;
        switchEverythingOn (rig);
        rig.set (P::InputGain, rig.parameter (P::InputGain).maxValue);
        rig.set (P::Feedback, rig.parameter (P::Feedback).maxValue);
        rig.set (P::DryWet, 0.0f);

        ChannelBuffers input (2, 9000);
        input.channel (0) = makeNoise (9000, 1, peak);
        input.channel (1) = makeNoise (9000, 2, peak);
        input.channel (0)[100] = peak;
        input.channel (1)[200] = -peak;

        rig.settle();
        const auto output = rig.run (input, 512);
        EXPECT_EQ (output.channel (0), input.channel (0)) << "peak " << peak;
        EXPECT_EQ (output.channel (1), input.channel (1)) << "peak " << peak;
    }
}

TEST (VarneDSPCore, FullyWetWithoutFeedbackGivesOneEchoAtTheDelayTime)
{
    CoreRig rig;
    rig.set (P::InputFilterState, 0.0f);
    rig.set (P::SyncMode, 0.0f);
    rig.set (P::FreeTime, 10.0f);
    rig.set (P::Feedback, 0.0f);
    rig.set (P::InputGain, -6.0f);
    rig.set (P::DryWet, 1.0f);

    rig.settle();
    const auto output = rig.run (impulses (4800, 1.0f), 256);

    // 10 ms at 48 kHz is 480 samples, plus the delay's 65 samples from write to read. The
    // written signal passes the cascade's fixed 15 Hz high-pass and 22 kHz low-pass, which
    // the reference applies with the filters tested on their own.
    constexpr std::size_t echo = 545;
    const auto halfHeight = (float) std::pow (10.0, -6.0 / 20.0);

    std::vector<float> expected (output.getNumSamples(), 0.0f);
    expected[echo] = halfHeight;
    BiquadFilter highPass (BiquadType::highPass), lowPass (BiquadType::lowPass);
    highPass.prepare (1, 48000.0f);
    lowPass.prepare (1, 48000.0f);

    for (std::size_t start = echo; start < expected.size(); start += 64)
    {
        const auto n = std::min<std::size_t> (64, expected.size() - start);
        BiquadFilterData filter;
        filter.inOut.setValues (ValueContainer (0.0f, expected.data() + start));
        filter.resonance.set (ValueContainer (-3.0f));
        filter.gain.set (ValueContainer (0.0f));
        filter.frequency.set (ValueContainer (15.0f));
        highPass.processChild (filter, n, ChannelRange {});
        filter.frequency.set (ValueContainer (22000.0f));
        lowPass.processChild (filter, n, ChannelRange {});
    }

    for (std::size_t c = 0; c < 2; ++c)
    {
        EXPECT_TRUE (matchesReference (output.channel (c), expected, 1e-5)) << "channel " << c;
        EXPECT_GT (output.channel (c)[echo], 0.3f);
    }
}

TEST (VarneDSPCore, TheLimiterHoldsTheWetSignalToFullScale)
{
    CoreRig rig;
    rig.set (P::InputFilterState, 0.0f);
    rig.set (P::SyncMode, 0.0f);
    rig.set (P::FreeTime, 10.0f);
    rig.set (P::Feedback, 0.5f);
    rig.set (P::DryWet, 1.0f);

    rig.settle();
    const auto output = rig.run (impulses (4800, 4.0f), 256);
    EXPECT_LE (peakOf (output.channel (0)), 1.0);
    EXPECT_GT (peakOf (output.channel (0)), 0.5);
}

TEST (VarneDSPCore, TheParameterHookSwitchesTheUnits)
{
    struct Case
    {
        std::int64_t index;
        float value;
        std::function<bool (const VarneDSPCore&)> observe;
        bool expected;
    };

    const auto blockOn = [] (int block) { return [block] (const VarneDSPCore& core) { return core.cascade->blocks[(std::size_t) block]->isEnabled(); }; };

    const std::vector<Case> cases {
        { P::InputFilterState, 1.0f, [] (const VarneDSPCore& c) { return c.inputFilters->getFilters()[0]->isEnabled() && c.inputFilters->getFilters()[1]->isEnabled(); }, true },
        { P::InputFilterState, 0.0f, [] (const VarneDSPCore& c) { return c.inputFilters->getFilters()[0]->isEnabled(); }, false },
        { P::SyncMode, 1.0f, [] (const VarneDSPCore& c) { return c.getDelay()->isSync(); }, true },
        { P::SyncMode, 0.0f, [] (const VarneDSPCore& c) { return c.getDelay()->isSync(); }, false },
        { P::PingPongState, 1.0f, [] (const VarneDSPCore& c) { return c.getDelay()->isPingPong(); }, true },
        { P::PingPongMode, 1.0f, [] (const VarneDSPCore& c) { return c.getDelay()->getPingPongMode() == Delay::symmetric; }, true },
        { P::PingPongMode, 0.0f, [] (const VarneDSPCore& c) { return c.getDelay()->getPingPongMode() == Delay::classic; }, true },
        { P::InterpolationMode, 1.0f, [] (const VarneDSPCore& c) { return c.getDelay()->getInterpolationMode() == DelayRead::lagrange; }, true },
        { P::InterpolationMode, 0.0f, [] (const VarneDSPCore& c) { return c.getDelay()->getInterpolationMode() == DelayRead::crossfade; }, true },
        { P::DistortionType, 2.0f, [] (const VarneDSPCore& c) { return c.cascade->getDistortionBlock()->getCurveType() == DistortionBlock::pow; }, true },
        { P::FeedbackDelaySyncMode, 1.0f, [] (const VarneDSPCore& c) { return c.cascade->getDelayBlock()->isSync(); }, true },
        { P::DistortionState, 1.0f, blockOn (0), true },
        { P::DustState, 1.0f, blockOn (1), true },
        { P::FeedbackGateState, 1.0f, blockOn (2), true },
        { P::BitcrushState, 1.0f, blockOn (3), true },
        { P::ShifterFrequencyState, 1.0f, blockOn (4), true },
        { P::PitchShifterState, 1.0f, blockOn (5), true },
        { P::RingModulatorState, 1.0f, blockOn (6), true },
        { P::FeedbackDelayState, 1.0f, blockOn (7), true },
        { P::FeedbackUtilityState, 1.0f, blockOn (8), true },
        { P::HighPassState, 1.0f, blockOn (9), true },
        { P::LowPassState, 1.0f, blockOn (10), true },
        { P::BandPassState, 1.0f, blockOn (11), true },
        { P::PeakFilterState, 1.0f, blockOn (12), true },
    };

    for (const auto& c : cases)
    {
        CoreRig rig;
        rig.core->discreteParameterChanged (ParameterId::of (c.index), c.value);
        EXPECT_EQ (c.observe (*rig.core), c.expected) << "index " << c.index << " value " << c.value;
    }

    // Rounding half away from zero: 0.4 is off, 0.5 on.
    CoreRig rig;
    rig.core->discreteParameterChanged (ParameterId::of (P::PitchShifterState), 0.4f);
    EXPECT_FALSE (rig.core->cascade->blocks[5]->isEnabled());
    rig.core->discreteParameterChanged (ParameterId::of (P::PitchShifterState), 0.5f);
    EXPECT_TRUE (rig.core->cascade->blocks[5]->isEnabled());

    // An index the hook does not list changes none of the switches.
    rig.core->discreteParameterChanged (ParameterId::of (P::Feedback), 1.0f);
    EXPECT_FALSE (rig.core->getDelay()->isPingPong());
    EXPECT_FALSE (rig.core->cascade->blocks[0]->isEnabled());
}

TEST (VarneDSPCore, TheOrderParameterReachesTheCascade)
{
    CoreRig rig;
    const auto before = rig.core->cascade->getOrderWord();
    EXPECT_EQ (before, 0x05103081u); // the default list decodes to its first five blocks

    rig.core->stringArrayParameterChanged (ParameterId::of (P::FeedbackEffects), { { 7, "Delay" } });
    EXPECT_EQ (rig.core->cascade->getOrderWord(), 8u);

    rig.core->stringArrayParameterChanged (ParameterId {}, { { 3, "Bitcrush" } });
    rig.core->stringArrayParameterChanged (ParameterId::of (P::Feedback), { { 3, "Bitcrush" } });
    EXPECT_EQ (rig.core->cascade->getOrderWord(), 8u);
}

TEST (VarneDSPCore, AnOrderSetThroughTheParameterPlaysEachBlockInItsSlot)
{
    // The pairs with bitcrush in either place, and a pair without it: the parameter's
    // items reach the slots in their order, none dropped.
    const std::vector<std::vector<std::int64_t>> orders { { 3, 0 }, { 0, 3 }, { 3, 10 }, { 10, 3 }, { 0, 10 } };

    for (const auto& order : orders)
    {
        CoreRig rig;
        switchEverythingOn (rig);
        std::vector<StringArrayParameter::Item> items;

        for (auto tag : order)
            items.push_back ({ tag, "" });

        rig.core->getParameters()->getStringArrayParameter (ParameterId::of (P::FeedbackEffects))->setItems (items);
        rig.run (stereoNoise (512, 0.5f), 512);

        const auto& slots = rig.core->cascade->getSlots();

        for (std::size_t k = 0; k < slots.size(); ++k)
        {
            const auto* expected = k < order.size() ? rig.core->cascade->blocks[(std::size_t) order[k]].get() : nullptr;
            EXPECT_EQ (slots[k], expected) << "slot " << k << " of order " << order[0] << ", " << order[1];
        }
    }
}

TEST (VarneDSPCore, TheHeavyPatchSoundsTheSameBitForBitHoweverTheHostSplitsItsBlocks)
{
    // The benchmark's heavy patch: both shifters, the distortion, dust, gate and bitcrush in
    // the feedback, ping-pong and the input filter; once at the shifts' default 0 Hz and once
    // with both moving.
    for (const auto shifting : { false, true })
    {
        const auto render = [shifting] (std::size_t blockSize)
        {
            CoreRig rig;

            for (auto index : { P::InputFilterState, P::PingPongState, P::CascadeShifterOnOff, P::DistortionState,
                                P::DustState, P::FeedbackGateState, P::BitcrushState, P::ShifterFrequencyState })
                rig.set (index, 1.0f);

            // A short free delay, so the feedback path carries sound for most of the run.
            rig.set (P::SyncMode, 0.0f);
            rig.set (P::FreeTime, 15.0f);
            rig.set (P::DryWet, 1.0f);

            if (shifting)
            {
                rig.set (P::CascadeShifter, 0.3f * rig.parameter (P::CascadeShifter).maxValue);
                rig.set (P::ShifterFrequency, 0.2f * rig.parameter (P::ShifterFrequency).minValue);
            }

            return rig.run (stereoNoise (5000, 0.7f), blockSize);
        };

        const auto reference = render (4096);
        ASSERT_GT (peakOf (reference.channel (0)), 0.01);

        for (const auto blockSize : std::initializer_list<std::size_t> { 1, 7, 64, 256 })
        {
            const auto output = render (blockSize);

            for (std::size_t c = 0; c < 2; ++c)
                EXPECT_EQ (output.channel (c), reference.channel (c)) << (shifting ? "shifting, " : "at 0 Hz, ") << "blocks of "
                                                                      << blockSize << ", channel " << c;
        }
    }
}

TEST (VarneDSPCore, HostileSettingsStayFiniteAndBounded)
{
    for (const auto rate : hostSampleRates)
    {
        for (const std::size_t blockSize : std::initializer_list<std::size_t> { 1, 7, 64, 4096 })
        {
            CoreRig rig (rate);
            switchEverythingOn (rig);
            rig.set (P::InputGain, rig.parameter (P::InputGain).maxValue);
            rig.set (P::Feedback, rig.parameter (P::Feedback).maxValue);
            rig.set (P::FeedbackDelayFeedback, rig.parameter (P::FeedbackDelayFeedback).maxValue);
            rig.set (P::FeedbackUtilityGain, rig.parameter (P::FeedbackUtilityGain).maxValue);
            rig.set (P::SyncMode, 0.0f);
            rig.set (P::FreeTime, 1.0f);
            rig.set (P::DryWet, 1.0f);

            const auto length = blockSize == 1 ? (std::size_t) 2000 : (std::size_t) 12000;
            ChannelBuffers input (2, length);
            input.channel (0) = makeNoise (length, 3, 1.0f);
            input.channel (1) = makeNoise (length, 4, 1.0f);
            input.channel (0)[100] = std::numeric_limits<float>::quiet_NaN();
            input.channel (1)[200] = std::numeric_limits<float>::infinity();

            auto output = rig.run (input, blockSize);
            rig.set (P::Freeze, 1.0f);
            auto frozen = rig.run (input, blockSize);

            for (auto* signal : { &output, &frozen })
            {
                for (std::size_t c = 0; c < 2; ++c)
                {
                    ASSERT_TRUE (allFinite (signal->channel (c))) << rate << " Hz, blocks of " << blockSize;
                    ASSERT_LE (peakOf (signal->channel (c)), 1.0) << rate << " Hz, blocks of " << blockSize;
                }
            }
        }
    }
}

//==============================================================================
TEST (VarneDSPCore, BuildsTheEightModulationSourcesWithFourSlotsEach)
{
    VarneDSPCore core;

    struct Expected
    {
        const char* name;
        std::int64_t display;               // -1: no display
        std::vector<std::int64_t> ownIds;   // the ids that order the sources
        std::int64_t firstSlotParameter;
    };

    const Expected expected[] = {
        { "Macro 1", -1, { P::Macro1 }, 67 },
        { "Macro 2", -1, { P::Macro2 }, 96 },
        { "LFO", 124, { 125, 126, 128, 129, 127, 130 }, 134 },
        { "LFO", 162, { 163, 164, 166, 167, 165, 168 }, 172 },
        { "LFO", 200, { 201, 202, 204, 205, 203, 206 }, 210 },
        { "Envelope Follower", 238, { 239, 240, 241, 242 }, 243 },
        { "Envelope Follower", 271, { 272, 273, 274, 275 }, 276 },
        { "Gate", 304, { 307, 308, 305 }, 309 },
    };

    const auto& slots = core.getModulationSlots();
    ASSERT_EQ (slots.size(), std::size (expected));

    for (std::size_t s = 0; s < slots.size(); ++s)
    {
        SCOPED_TRACE (s);
        const auto& slot = slots[s];
        ASSERT_NE (slot.source, nullptr);
        EXPECT_EQ (slot.source->getName(), expected[s].name);
        EXPECT_EQ (slot.source->getParameterId(), expected[s].display < 0 ? ParameterId {} : ParameterId::of (expected[s].display));

        std::vector<ParameterId> ids;

        for (auto index : expected[s].ownIds)
            ids.push_back (ParameterId::of (index));

        for (int k = 0; k < 4; ++k)
        {
            const auto& node = slot.nodes[(std::size_t) k];
            ASSERT_NE (node, nullptr);
            const auto b = expected[s].firstSlotParameter + 7 * k;
            EXPECT_EQ (node->getId (ModulationNode::amountSlot), ParameterId::of (b));
            EXPECT_EQ (node->getId (ModulationNode::curveSlot), ParameterId::of (b + 1));
            EXPECT_EQ (node->getId (ModulationNode::polaritySlot), ParameterId::of (b + 2));
            EXPECT_EQ (node->getId (ModulationNode::stereoSlot), ParameterId::of (b + 3));
            EXPECT_EQ (node->getId (ModulationNode::multiplierSlot), ParameterId::of (b + 4));
            EXPECT_EQ (node->getId (ModulationNode::visualizerSlot), ParameterId::of (b + 5));
            EXPECT_EQ (node->getId (ModulationNode::destinationSlot), ParameterId::of (b + 6));
            EXPECT_FALSE (node->getId (ModulationNode::sourceSlot).isValid());
        }

        // The source's own ids, then its nodes' amount and curve ids (as they were attached).
        const auto all = slot.source->getParameterIds();
        ASSERT_GE (all.size(), ids.size());
        EXPECT_EQ (std::vector<ParameterId> (all.begin(), all.begin() + (std::ptrdiff_t) ids.size()), ids);
    }

    // Every slot parameter from Macro 1's first to the gate's last belongs to a node.
    std::size_t nodes = 0;

    for (const auto& slot : slots)
        nodes += slot.nodes.size();

    EXPECT_EQ (nodes, 32u);
}

TEST (VarneDSPCore, ARoutedLfoMovesTheMix)
{
    // A constant input, a delay longer than the run and no feedback: the output is the dry
    // part of the mix alone, so it moves exactly when the mix does.
    const auto outputRange = [] (bool routed)
    {
        CoreRig rig;
        rig.set (P::FreeTime, 2000.0f);
        rig.set (P::SyncMode, 0.0f);
        rig.set (P::Feedback, 0.0f);
        rig.set (P::DryWet, 0.5f);
        rig.set (P::Lfo1FreeRate, 10.0f);

        if (routed)
        {
            const auto& destinations = rig.core->getModulationManager()->getDestinations();
            std::size_t number = 0;

            for (std::size_t k = 1; k < destinations.size(); ++k)
                if (destinations[k] != nullptr && destinations[k]->id == ParameterId::of (P::DryWet))
                    number = k;

            EXPECT_GT (number, 0u);
            rig.set (P::Lfo1Amount1, 1.0f);
            rig.set (P::Lfo1Destination1, (float) number);
        }

        rig.settle();
        ChannelBuffers ones (2, 48000);

        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < 48000; ++i)
                ones.channel (c)[i] = 1.0f;

        auto out = rig.run (ones, 512);
        float low = 10.0f, high = -10.0f;

        for (std::size_t i = 4800; i < 48000; ++i)
        {
            low = std::min (low, out[0][i]);
            high = std::max (high, out[0][i]);
        }

        return high - low;
    };

    EXPECT_LT (outputRange (false), 1.0e-4f);
    EXPECT_GT (outputRange (true), 0.2f);
}

TEST (VarneDSPCore, AModulatedMixFollowsItsCurveWhateverTheHostBlocks)
{
    // The mix moved by an LFO reaches the mixer as a curve over each block: the output does
    // not depend on how the host splits its blocks (a value held per block would).
    const auto render = [] (std::size_t blockSize)
    {
        CoreRig rig;
        rig.set (P::FreeTime, 2000.0f);
        rig.set (P::SyncMode, 0.0f);
        rig.set (P::Feedback, 0.0f);
        rig.set (P::DryWet, 0.5f);
        rig.set (P::Lfo1FreeRate, 10.0f);
        routeLfo1ToTheMix (rig);
        rig.settle();
        ChannelBuffers ones (2, 24576, 1.0f);
        return rig.run (ones, blockSize);
    };

    auto reference = render (512);

    for (const auto blockSize : { (std::size_t) 64, (std::size_t) 96, (std::size_t) 4096 })
    {
        auto out = render (blockSize);

        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < reference.getNumSamples(); ++i)
                ASSERT_NEAR (out[c][i], reference[c][i], 1.0e-5f) << "blocks of " << blockSize << ", channel " << c << ", sample " << i;
    }
}

/** Stereo noise through the default patch in host blocks of blockSize, with each change
    made before its sample; the blocks start afresh there, as a host's may. The result for
    every split given must equal the one in blocks of 4096, bit for bit. */
void expectTheSameOutputForEverySplit (std::size_t length, const std::function<void (CoreRig&)>& setUp,
                                       const std::vector<std::pair<std::size_t, std::function<void (CoreRig&)>>>& changes,
                                       std::initializer_list<std::size_t> blockSizes)
{
    ChannelBuffers input (2, length);
    input.channel (0) = makeNoise (length, 91, 0.5f);
    input.channel (1) = makeNoise (length, 92, 0.5f);

    const auto render = [&] (std::size_t blockSize)
    {
        CoreRig rig;
        setUp (rig);
        ChannelBuffers output (2, length);
        std::size_t done = 0;

        const auto runTo = [&] (std::size_t end)
        {
            ChannelBuffers piece (2, end - done);

            for (std::size_t c = 0; c < 2; ++c)
                std::copy (input.channel (c).begin() + (std::ptrdiff_t) done, input.channel (c).begin() + (std::ptrdiff_t) end, piece[c]);

            auto out = rig.run (piece, blockSize);

            for (std::size_t c = 0; c < 2; ++c)
                std::copy (out[c], out[c] + (end - done), output[c] + done);

            done = end;
        };

        for (const auto& [at, change] : changes)
        {
            runTo (at);
            change (rig);
        }

        runTo (length);
        return output;
    };

    const auto reference = render (4096);

    for (const auto blockSize : blockSizes)
    {
        const auto out = render (blockSize);

        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < length; ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (out.channel (c)[i]), std::bit_cast<std::uint32_t> (reference.channel (c)[i]))
                    << "blocks of " << blockSize << ", channel " << c << ", sample " << i;
    }
}

TEST (VarneDSPCore, TheStereoDefaultPatchGivesTheSameOutputBitForBitForAnySplit)
{
    // Noise that differs between the channels through the default patch with a cascade
    // block playing, another one joining and the first switched off while the second
    // still fades in: host blocks of 1 to 4096 samples give the same output, bit for bit.
    // The changes fall on a boundary of every split.
    constexpr std::size_t change = 28672; // 7 x 4096
    expectTheSameOutputForEverySplit (
        65536, [] (CoreRig& rig) { rig.set (P::DistortionState, 1.0f); },
        { { change, [] (CoreRig& rig) { rig.set (P::BitcrushState, 1.0f); } },
          { change + 28, [] (CoreRig& rig) { rig.set (P::DistortionState, 0.0f); } } },
        { 1, 7, 64, 256 });
}

TEST (VarneDSPCore, TheDefaultPatchAtRestGivesTheSameOutputBitForBitForAnySplitAcrossDelaySettingChanges)
{
    // The delay keeps its plan while its settings rest: the feedback, the sync mode, the
    // free time and the time offset each change once, on a boundary of every split, with
    // steady stretches between in which the plan is kept again.
    constexpr std::size_t at = 28672; // 7 x 4096
    expectTheSameOutputForEverySplit (
        65536, [] (CoreRig&) {},
        { { at, [] (CoreRig& rig) { rig.set (P::Feedback, 0.7f); } },
          { at + 4096, [] (CoreRig& rig) { rig.set (P::SyncMode, 0.0f); } },
          { at + 8192, [] (CoreRig& rig) { rig.set (P::FreeTime, 120.0f); } },
          { at + 12288, [] (CoreRig& rig) { rig.set (P::TimeOffset, 0.2f); } } },
        { 1, 7, 64, 256 });
}

TEST (VarneDSPCore, TheDefaultPatchAtRestRunsTheDelaysKeptPlan)
{
    // The core hands the delay what its kept plan needs (a feedback block that treats its
    // channels on their own, single values at rest): a change to that wiring would cost
    // every short host block its planning again without a sound to tell.
    CoreRig rig;
    rig.settle();
    rig.run (stereoNoise (64 * 40, 0.5f), 64);
    EXPECT_TRUE (rig.core->getDelay()->isPairKept());
}

TEST (VarneDSPCore, TheStereoDefaultPatchGivesTheSameOutputBitForBitForAnySplitAcrossAReorder)
{
    // Three blocks playing in the loop, then moved: the distortion goes behind the
    // bitcrush and the utility, later the utility leaves and the low-pass comes in front.
    // Each change falls on a boundary of every split; the fades in between do not.
    const auto setUp = [] (CoreRig& rig)
    {
        rig.set (P::Feedback, 0.8f);

        for (const auto state : { P::DistortionState, P::BitcrushState, P::FeedbackUtilityState, P::LowPassState })
            rig.set (state, 1.0f);

        rig.core->cascade->setEffectOrder ({ { 0, "Distortion" }, { 3, "Bitcrush" }, { 8, "Utility" } });
    };

    expectTheSameOutputForEverySplit (
        32768, setUp,
        { { 12288, [] (CoreRig& rig) { rig.core->cascade->setEffectOrder ({ { 3, "Bitcrush" }, { 8, "Utility" }, { 0, "Distortion" } }); } },
          { 20480, [] (CoreRig& rig) { rig.core->cascade->setEffectOrder ({ { 10, "Low-pass" }, { 3, "Bitcrush" }, { 0, "Distortion" } }); } } },
        { 1, 37, 64 });
}

TEST (VarneDSPCore, AQuietPatchWithTheMixAwayFromTheCentreGivesTheSameOutputBitForBitForAnySplit)
{
    // Quiet enough that the limiter's check rides in the mixer's pass in nearly every block,
    // with both sides scaled there (the pass's last few samples of an odd block go under a
    // mask); the mix moves once, on a boundary of every split.
    const auto setUp = [] (CoreRig& rig)
    {
        rig.set (P::InputGain, -18.0f);
        rig.set (P::DryWet, 0.7f);
    };

    expectTheSameOutputForEverySplit (
        32768, setUp, { { 16384, [] (CoreRig& rig) { rig.set (P::DryWet, 0.3f); } } }, { 1, 7, 37, 64, 256 });
}

TEST (VarneDSPCore, TheLimitedPatchGivesTheSameOutputBitForBitForAnySplit)
{
    // The input raised by 6 dB into a short delay with high feedback: the limiter limits
    // loud peaks and releases in between, and goes quiet once the input gain drops (its
    // release then runs out over a later split's blocks).
    const auto setUp = [] (CoreRig& rig)
    {
        rig.set (P::InputGain, 6.0f);
        rig.set (P::FreeTime, 20.0f);
        rig.set (P::Feedback, 0.9f);
    };

    expectTheSameOutputForEverySplit (
        32768, setUp, { { 16384, [] (CoreRig& rig) { rig.set (P::InputGain, -48.0f); } } }, { 1, 37, 64, 256, 333 });
}

TEST (VarneDSPCore, APrepareBetweenCallsSoundsTheSameHoweverTheHostSplitTheCallsBeforeIt)
{
    // The host prepares again mid-stream, at the same rate or another one, after a call of
    // 64 samples that held its pass's feed for the next call and after one that took it in:
    // what the loop's blocks keep across a prepare must not depend on how the calls before
    // it were split. The reference runs in calls of 4096.
    using Change = std::pair<std::size_t, std::function<void (CoreRig&)>>;
    constexpr std::size_t length = 8000;
    const auto setUp = [] (CoreRig& rig)
    {
        rig.set (P::SyncMode, 0.0f);
        rig.set (P::FreeTime, 2.0f);
        rig.set (P::Feedback, 0.8f);
    };

    for (const auto& [from, to] : { std::pair { 48000.0f, 48000.0f }, std::pair { 192000.0f, 44100.0f }, std::pair { 44100.0f, 192000.0f } })
    {
        // Whether calls of 64 met the prepare with a feed held, at one of the two points.
        auto watching = false, held = false;

        for (const auto at : { std::size_t { 64 * 40 }, std::size_t { 64 * 41 } })
        {
            const std::vector<Change> changes { { at, [to, &watching, &held] (CoreRig& rig)
            {
                held = held || (watching && rig.core->getDelay()->holdsDeferredWrite());
                rig.core->prepare (2, to);
            } } };

            const auto reference = renderOnSchedule ({ 4096 }, length, from, setUp, changes);

            for (const auto& schedule : { std::vector<std::size_t> { 64 }, std::vector<std::size_t> { 1 }, std::vector<std::size_t> { 64, 63, 65, 128 } })
            {
                watching = schedule == std::vector<std::size_t> { 64 };
                const auto out = renderOnSchedule (schedule, length, from, setUp, changes);
                watching = false;

                for (std::size_t c = 0; c < 2; ++c)
                {
                    const auto& a = out.channel (c);
                    const auto& b = reference.channel (c);
                    const auto differs = std::mismatch (a.begin(), a.end(), b.begin(), [] (float x, float y)
                    {
                        return std::bit_cast<std::uint32_t> (x) == std::bit_cast<std::uint32_t> (y);
                    });

                    EXPECT_TRUE (differs.first == a.end()) << from << " Hz then " << to << " Hz from sample " << at << ", calls of "
                                                           << schedule.front() << " first, channel " << c << ": first differs at sample "
                                                           << (differs.first - a.begin());
                }
            }
        }

        EXPECT_TRUE (held) << from << " Hz then " << to << " Hz: no call of 64 held its feed at the prepare";
    }
}

TEST (VarneDSPCore, CallsOfAwkwardSizesSoundAsCallsOf4096WhileTheLoopIsModulatedAndSwitched)
{
    // Calls of 64 samples hold their pass's feed for the next call; calls of other sizes
    // around them write it first. Schedules that mix 1, 63, 64, 65, 127, 128 and 129 give
    // the output of calls of 4096, bit for bit, at the shortest delay time, with an LFO on
    // the feedback or on the time offset, and with a cascade block, the shifter, the kill,
    // the freeze and a reset coming and going between the calls.
    using Change = std::pair<std::size_t, std::function<void (CoreRig&)>>;
    const auto set = [] (std::int64_t index, float value) { return [index, value] (CoreRig& rig) { rig.set (index, value); }; };
    const auto shortest = [] (std::int64_t destination)
    {
        return [destination] (CoreRig& rig)
        {
            rig.set (P::SyncMode, 0.0f);
            rig.set (P::FreeTime, rig.parameter (P::FreeTime).minValue);
            rig.set (P::Feedback, 0.8f);
            rig.set (P::Lfo1FreeRate, 7.0f);

            if (destination != 0)
                routeLfo1To (rig, destination);
        };
    };

    const std::vector<Change> changes {
        { 3001, set (P::DistortionState, 1.0f) }, { 3500, set (P::DistortionState, 0.0f) }, { 5003, set (P::CascadeShifterOnOff, 1.0f) },
        { 5200, set (P::CascadeShifterOnOff, 0.0f) }, { 7001, set (P::Kill, 1.0f) }, { 7100, set (P::Kill, 0.0f) },
        { 9001, set (P::Freeze, 1.0f) }, { 9300, set (P::Freeze, 0.0f) }, { 11001, [] (CoreRig& rig) { rig.core->scheduleReset(); } },
        { 13001, set (P::LowPassState, 1.0f) },
    };

    const std::vector<std::vector<std::size_t>> schedules { { 63, 64, 65, 1, 127, 128, 129 }, { 64, 64, 1, 64, 64, 63, 65, 64, 128, 64 }, { 64 } };

    for (const auto rate : { 44100.0f, 192000.0f })
    for (const auto destination : { std::int64_t { 0 }, std::int64_t { P::Feedback }, std::int64_t { P::TimeOffset } })
    {
        constexpr std::size_t length = 16000;
        const auto reference = renderOnSchedule ({ 4096 }, length, rate, shortest (destination), changes);

        for (const auto& schedule : schedules)
        {
            const auto out = renderOnSchedule (schedule, length, rate, shortest (destination), changes);

            for (std::size_t c = 0; c < 2; ++c)
            {
                const auto& a = out.channel (c);
                const auto& b = reference.channel (c);
                const auto differs = std::mismatch (a.begin(), a.end(), b.begin(), [] (float x, float y)
                {
                    return std::bit_cast<std::uint32_t> (x) == std::bit_cast<std::uint32_t> (y);
                });

                EXPECT_TRUE (differs.first == a.end()) << rate << " Hz, LFO on " << destination << ", calls of " << schedule.size()
                                                       << " sizes, channel " << c << ": first differs at sample " << (differs.first - a.begin());
            }
        }
    }
}

} // namespace

TEST (VarneDSPCore, EveryDisplayInTheGraphCompletesItsStopAtTheEndOfTheNextBlock)
{
    // The sources, their slots and the cascade's gate finish a stop in their end of block;
    // the gate sits deep in the delay's feedback block, which joined after the delay.
    CoreRig rig;
    rig.settle();

    std::vector<const Visualizable*> displays;

    for (const auto& slot : rig.core->getModulationSlots())
    {
        if (slot.source->getParameterId().isValid())
            displays.push_back (slot.source.get());

        for (const auto& node : slot.nodes)
            displays.push_back (node.get());
    }

    auto* gate = dynamic_cast<GateBlock*> (rig.core->cascade->blocks[2].get());
    ASSERT_NE (gate, nullptr);
    displays.push_back (&gate->getVisualizable());
    ASSERT_EQ (displays.size(), 6u + 32u + 1u);

    for (const auto blockSize : { 64, 512 })
    {
        SCOPED_TRACE (blockSize);
        rig.core->setVisualizing (true);

        for (const auto* display : displays)
            ASSERT_EQ (display->getState(), VisualizableState::active);

        rig.core->setVisualizing (false);

        for (const auto* display : displays)
            ASSERT_EQ (display->getState(), VisualizableState::stopRequested);

        rig.run (ChannelBuffers (rig.channels, (std::size_t) blockSize), (std::size_t) blockSize);

        for (std::size_t d = 0; d < displays.size(); ++d)
            EXPECT_EQ (displays[d]->getState(), VisualizableState::inactive) << "display " << d;
    }
}

/** Keeps the display hand-overs, as the processor passes them to an attached editor. */
struct DisplayRecorder final : DSPCore::Listener
{
    struct Ready
    {
        ParameterId id;
        std::vector<float> values;
        bool operator== (const Ready&) const = default;
    };

    void stateChanged (bool, bool) override {}
    void parameterValueChanged (ParameterId, float) override {}
    void stringParameterChanged (ParameterId, std::string) override {}
    void stringArrayParameterChanged (ParameterId, std::vector<DSPCore::StringArrayItem>) override {}

    void visualizerDataReady (ParameterId id, const float* values, std::size_t count, float, float, float) override
    {
        ready.push_back ({ id, std::vector<float> (values, values + count) });
    }

    void visualizerStopped (ParameterId id) override { stopped.push_back (id); }

    /** The values last handed over for id, from entry from on. */
    std::optional<std::vector<float>> last (ParameterId id, std::size_t from = 0) const
    {
        std::optional<std::vector<float>> found;

        for (auto k = from; k < ready.size(); ++k)
            if (ready[k].id == id)
                found = ready[k].values;

        return found;
    }

    std::vector<Ready> ready;
    std::vector<ParameterId> stopped;
};

TEST (VarneDSPCore, AnEditorAttachingAfterSilentBlocksSeesTheLfoPatchAsOneAttachedThroughoutAndHearsTheSame)
{
    // One LFO routed to the feedback: an editor attached from the first block, and one that
    // attaches after blocks nobody displayed (the processor listens throughout). From the
    // attach on, the LFO's display, its slot's and the feedback's give the values the first
    // editor has; the sound never differs; a detach completes every stop and nothing is
    // handed over after it.
    constexpr std::size_t blockSize = 256, silentBlocks = 20, attachedBlocks = 8;
    const auto lfo = ParameterId::of (P::Lfo1Visualizer), slot = ParameterId::of (P::Lfo1Visualizer1),
               feedback = ParameterId::of (P::Feedback);

    CoreRig always, late;
    DisplayRecorder alwaysEditor, lateEditor;

    for (auto* rig : { &always, &late })
    {
        rig->set (P::Lfo1Destination1, (float) destinationOf (*rig, P::Feedback));
        rig->set (P::Lfo1Amount1, 0.75f);
    }

    always.core->setListener (&alwaysEditor);
    always.core->setVisualizing (true);
    late.core->setListener (&lateEditor);

    const auto input = stereoNoise ((silentBlocks + attachedBlocks + 4) * blockSize, 0.5f);
    std::size_t position = 0;

    const auto playBlock = [&]
    {
        ChannelBuffers piece (2, blockSize);

        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto& from = input.channel (c);
            std::copy (from.begin() + (std::ptrdiff_t) position, from.begin() + (std::ptrdiff_t) (position + blockSize),
                       piece.channel (c).begin());
        }

        position += blockSize;
        auto heard = always.run (piece, blockSize);
        auto heardLate = late.run (piece, blockSize);

        for (std::size_t c = 0; c < 2; ++c)
            ASSERT_TRUE (std::memcmp (heard[c], heardLate[c], blockSize * sizeof (float)) == 0)
                << "channel " << c << " at " << position;
    };

    for (std::size_t b = 0; b < silentBlocks; ++b)
        playBlock();

    EXPECT_TRUE (lateEditor.ready.empty());
    ASSERT_TRUE (alwaysEditor.last (feedback).has_value());

    late.core->setVisualizing (true);

    for (std::size_t b = 0; b < attachedBlocks; ++b)
    {
        SCOPED_TRACE ("attached block " + std::to_string (b));
        const auto fromAlways = alwaysEditor.ready.size(), fromLate = lateEditor.ready.size();
        playBlock();

        for (const auto id : { lfo, slot, feedback })
        {
            // The first hand-over gives every display; then each gives what changed, as the
            // first editor's do.
            ASSERT_TRUE (lateEditor.last (id, fromLate).has_value()) << id.index;
            EXPECT_EQ (lateEditor.last (id, fromLate), alwaysEditor.last (id)) << id.index;

            if (b > 0)
            {
                EXPECT_EQ (lateEditor.last (id, fromLate), alwaysEditor.last (id, fromAlways)) << id.index;
            }
        }
    }

    late.core->setVisualizing (false);
    playBlock();
    const auto afterDetach = lateEditor.ready.size();

    for (const auto& modulationSlot : late.core->getModulationSlots())
    {
        EXPECT_EQ (modulationSlot.source->getState(), VisualizableState::inactive);

        for (const auto& node : modulationSlot.nodes)
            EXPECT_EQ (node->getState(), VisualizableState::inactive);
    }

    EXPECT_FALSE (late.core->getParameters()->getActiveVisualizers().hasStopRequests());

    for (int b = 0; b < 3; ++b)
        playBlock();

    EXPECT_EQ (lateEditor.ready.size(), afterDetach);
}

TEST (VarneDSPCore, EveryBlockThatOverridesABlockCallSaysSo)
{
    // The begin and end of block reach only the blocks that declared them: an override that
    // was not declared would silently never run. GCC tells which function a virtual call on
    // a given block reaches, so the whole graph is checked against the plain base.
    struct Plain final : ProcessBlock
    {
        BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }
    };

    using Call = void (*) (ProcessBlock*, std::size_t);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
#pragma GCC diagnostic ignored "-Wpedantic"
    const auto reached = [] (ProcessBlock& block, void (ProcessBlock::*call) (std::size_t))
    {
        return (Call) (block.*call);
    };
#pragma GCC diagnostic pop

    Plain plain;
    const auto plainBegin = reached (plain, &ProcessBlock::beginBlock);
    const auto plainEnd = reached (plain, &ProcessBlock::endBlock);

    VarneDSPCore core;
    std::size_t visited = 0, overriding = 0;

    const std::function<void (ProcessBlock&)> check = [&] (ProcessBlock& block)
    {
        ++visited;
        const auto begins = reached (block, &ProcessBlock::beginBlock) != plainBegin;
        const auto ends = reached (block, &ProcessBlock::endBlock) != plainEnd;
        overriding += (begins || ends) ? 1 : 0;

        EXPECT_TRUE (! begins || block.declaresBeginBlock()) << typeid (block).name() << " overrides beginBlock";
        EXPECT_TRUE (! ends || block.declaresEndBlock()) << typeid (block).name() << " overrides endBlock";

        for (const auto& child : block.getChildren())
            check (*child);
    };

    check (core);

    // The core and the cascade's gate at least (the core starts and finishes the
    // modulation manager's blocks itself).
    EXPECT_GT (visited, 100u);
    EXPECT_GE (overriding, 2u);
}

/** What a destination change made on a thread of its own did while this thread held the
    routing mutex: its allocations, and whether it returned before the mutex was released. */
struct CallWhileRoutingHeld
{
    std::size_t allocations = 1000;
    bool returnedWhileHeld = false;
};

/** Moves slot 1 of LFO 1 to destination on a new thread while the routing mutex is held;
    processFirst makes that thread run a block before, so it is the audio thread the core
    knows. The wait is bounded, so a call that waits for the mutex fails instead of hanging. */
CallWhileRoutingHeld setDestinationWhileRoutingHeld (CoreRig& rig, std::size_t destination, bool processFirst)
{
    CallWhileRoutingHeld result;
    std::atomic<bool> released { false }, done { false };
    auto held = rig.core->getModulationManager()->lockRouting();

    std::thread caller ([&]
    {
        if (processFirst)
            rig.run (ChannelBuffers (2, 64), 64);

        Zenket::Testing::AllocationCounter counter;
        rig.set (P::Lfo1Destination1, (float) destination);
        result.allocations = counter.getCount();
        result.returnedWhileHeld = ! released.load();
        done.store (true);
    });

    for (int k = 0; k < 10000 && ! done.load(); ++k)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    released.store (true);
    held.unlock();
    caller.join();
    return result;
}

TEST (VarneDSPCore, ADestinationAutomatedOnTheAudioThreadNeitherWaitsNorAllocates)
{
    // The message thread holds the routing mutex while host automation moves slot 1 of
    // LFO 1 to the mix on the audio thread: the call returns at once, allocating nothing,
    // and the routing is applied later, off the audio thread.
    CoreRig rig;
    const auto mix = mixDestination (rig);
    ASSERT_GT (mix, 0u);
    auto& node = *rig.core->getModulationSlots()[2].nodes[0];
    ASSERT_EQ (node.getDestination(), nullptr);

    const auto call = setDestinationWhileRoutingHeld (rig, mix, true);

    EXPECT_TRUE (call.returnedWhileHeld);
    EXPECT_EQ (call.allocations, 0u);
    EXPECT_EQ (node.getDestination(), nullptr);

    // What the processor's timer does on the message thread.
    EXPECT_TRUE (rig.core->applyDeferredRouting());
    EXPECT_EQ (node.getDestination(), rig.core->getModulationManager()->getDestination ((std::int64_t) mix));
    EXPECT_FALSE (rig.core->applyDeferredRouting());
}

TEST (VarneDSPCore, ADestinationAutomatedOnAWorkerThatHasNotProcessedYetNeitherWaitsNorAllocates)
{
    // Hosts deliver automation at the start of a callback, before the core sees the
    // callback's thread: the very first block, or a host that moves the plug-in to another
    // worker of its pool. Such a thread is no message thread either, and must not wait for
    // the routing mutex the message thread holds.
    CoreRig rig;
    const auto mix = mixDestination (rig);
    ASSERT_GT (mix, 0u);
    auto& node = *rig.core->getModulationSlots()[2].nodes[0];

    // The last callback ran here, on the message thread.
    rig.run (ChannelBuffers (2, 64), 64);

    const auto call = setDestinationWhileRoutingHeld (rig, mix, false);

    EXPECT_TRUE (call.returnedWhileHeld);
    EXPECT_EQ (call.allocations, 0u);
    EXPECT_EQ (node.getDestination(), nullptr);

    EXPECT_TRUE (rig.core->applyDeferredRouting());
    EXPECT_EQ (node.getDestination(), rig.core->getModulationManager()->getDestination ((std::int64_t) mix));
}

TEST (VarneDSPCore, EveryNodeRoutedAfreshStillFindsAnArrayForItsDestination)
{
    // The pool keeps destination arrays for twice the nodes, not for every destination: a
    // change of the whole routing in one go must still hand every newly routed destination
    // its array in the block after, with nothing short.
    // Every block on, so the cascade borrows as much as it can while the values hold theirs.
    CoreRig rig;
    switchEverythingOn (rig);
    auto& core = *rig.core;
    const auto* manager = core.getModulationManager();
    const auto& destinations = manager->getDestinations();
    const auto nodes = manager->getNodes().size();

    std::vector<Parameter*> choosers;

    for (auto* parameter : core.getParameters()->getParameters())
        if (dynamic_cast<DestinationParameter*> (parameter) != nullptr)
            choosers.push_back (parameter);

    ASSERT_EQ (choosers.size(), nodes);
    ASSERT_GT (destinations.size(), 2 * nodes + 1);
    EXPECT_EQ (core.getDestinationArrayCount(), 2 * nodes);
    EXPECT_LT (core.getDestinationArrayCount(), core.getParameters()->getModulationDestinations().size());

    const auto holds = [&] (std::size_t number)
    {
        const auto* value = dynamic_cast<const ContinuousParameterValue*> (destinations[number]->getValueObject());
        return value != nullptr && value->holdsChannelValues();
    };

    const auto routeAll = [&] (std::size_t firstNumber)
    {
        for (std::size_t k = 0; k < nodes; ++k)
            core.setParameterValue (*choosers[k], (float) (firstNumber + k));
    };

    // The second routing goes to destinations the blocks visit before the ones the first
    // routing took, so the new ones ask before the old ones have given theirs back.
    routeAll (1 + nodes);
    rig.run (stereoNoise (1024, 0.5f), 256);

    for (std::size_t k = 0; k < nodes; ++k)
        EXPECT_TRUE (holds (1 + nodes + k)) << "first routing, destination " << 1 + nodes + k;

    routeAll (1);
    rig.run (stereoNoise (512, 0.5f), 256);

    for (std::size_t k = 0; k < nodes; ++k)
    {
        EXPECT_TRUE (holds (1 + k)) << "second routing, destination " << 1 + k;
        EXPECT_FALSE (holds (1 + nodes + k)) << "left by the second routing, destination " << 1 + nodes + k;
    }

    EXPECT_EQ (core.getSharedBufferPool()->getNumShortages(), 0u);
}

/** The destination number of the parameter at index, as a slot's chooser takes it. */
std::size_t destinationNumber (CoreRig& rig, std::int64_t index)
{
    const auto& destinations = rig.core->getModulationManager()->getDestinations();

    for (std::size_t k = 1; k < destinations.size(); ++k)
        if (destinations[k] != nullptr && destinations[k]->id == ParameterId::of (index))
            return k;

    return 0;
}

/** Every block on, non-default amounts, and ten routings from the three LFOs. */
void setUpTheModulatedHeavyPatch (CoreRig& rig)
{
    switchEverythingOn (rig);
    rig.set (P::SyncMode, 0.0f);
    rig.set (P::FreeTime, 40.0f);
    rig.set (P::DryWet, 0.8f);
    rig.set (P::DistortionAmount, 0.6f * rig.parameter (P::DistortionAmount).maxValue);

    const std::pair<std::int64_t, std::int64_t> routings[] {
        { P::Lfo1Destination1, P::Feedback }, { P::Lfo1Destination2, P::DryWet },
        { P::Lfo1Destination3, P::DistortionAmount }, { P::Lfo1Destination4, P::LowPassFrequency },
        { P::Lfo2Destination1, P::HighPassFrequency }, { P::Lfo2Destination2, P::BitcrushBitDepth },
        { P::Lfo2Destination3, P::ShifterFrequency }, { P::Lfo2Destination4, P::RingModulatorFrequency },
        { P::Lfo3Destination1, P::FeedbackGateThreshold }, { P::Lfo3Destination2, P::InputGain },
    };

    for (const auto& [chooser, target] : routings)
    {
        const auto number = destinationNumber (rig, target);
        ASSERT_GT (number, 0u) << target;
        rig.set (chooser, (float) number);

        // The slot's amount sits six entries before its chooser.
        rig.set (chooser - 6, 0.4f);
    }
}

TEST (VarneDSPCore, ShortCallsWithShortBuffersSoundBitForBitAsTheLongestCalls)
{
    // A core whose calls are short keeps its work and value buffers that short; the sound
    // must not tell, with every block on, ten routings, and settings that stand still for a
    // while and then start to ramp.
    const auto render = [] (std::size_t callLength, std::size_t blockSize)
    {
        CoreRig rig (48000.0f, 2, callLength);
        setUpTheModulatedHeavyPatch (rig);

        auto output = rig.run (stereoNoise (6000, 0.7f), blockSize);
        rig.set (P::Feedback, 0.7f);
        rig.set (P::LowPassFrequency, 0.3f * rig.parameter (P::LowPassFrequency).maxValue);

        // The cascade's blocks fade out and back in, through their copies of their input.
        const std::int64_t cascadeBlocks[] { P::DistortionState, P::DustState, P::FeedbackGateState, P::BitcrushState,
                                             P::ShifterFrequencyState, P::PitchShifterState, P::RingModulatorState,
                                             P::FeedbackDelayState, P::FeedbackUtilityState, P::HighPassState,
                                             P::LowPassState, P::BandPassState, P::PeakFilterState };

        for (const auto index : cascadeBlocks)
            rig.set (index, 0.0f);

        auto faded = rig.run (stereoNoise (3000, 0.8f), blockSize);

        for (const auto index : cascadeBlocks)
            rig.set (index, 1.0f);

        for (std::size_t c = 0; c < 2; ++c)
            output.channel (c).insert (output.channel (c).end(), faded.channel (c).begin(), faded.channel (c).end());

        const auto later = rig.run (stereoNoise (6000, 0.9f), blockSize);

        EXPECT_EQ (rig.core->getSharedBufferPool()->getNumShortages(), 0u) << "calls of " << callLength;

        for (std::size_t c = 0; c < 2; ++c)
            output.channel (c).insert (output.channel (c).end(), later.channel (c).begin(), later.channel (c).end());

        return output;
    };

    const auto reference = render (DSPCore::maxBlockSize, DSPCore::maxBlockSize);
    ASSERT_GT (peakOf (reference.channel (0)), 0.01);

    const std::pair<std::size_t, std::size_t> splits[] { { 64, 64 }, { 64, 37 }, { 256, 256 }, { 512, 300 } };

    for (const auto& [callLength, blockSize] : splits)
    {
        const auto output = render (callLength, blockSize);

        for (std::size_t c = 0; c < 2; ++c)
            EXPECT_EQ (output.channel (c), reference.channel (c)) << "calls of " << callLength << ", blocks of " << blockSize
                                                                  << ", channel " << c;
    }
}

TEST (VarneDSPCore, ThePoolHoldsAtLeastWhatTheGraphBorrowsAtOnceAndItsBuffersAreOneCallLong)
{
    // The borrowing high-water mark of the heaviest patch, against the pool the core sized:
    // never above what it built, and nothing lent from the spares.
    for (const auto callLength : { std::size_t { 64 }, DSPCore::maxBlockSize })
    {
        CoreRig rig (48000.0f, 2, callLength);
        setUpTheModulatedHeavyPatch (rig);
        rig.run (stereoNoise (8192, 0.9f), callLength);

        // A value that finds no array left stays plain (and unmodulated) without a shortage:
        // every routed destination must hold one.
        std::size_t holding = 0;

        for (auto* destination : rig.core->getParameters()->getModulationDestinations())
            if (const auto* value = dynamic_cast<const ContinuousParameterValue*> (destination->getValueObject()))
                holding += value->holdsChannelValues() ? 1u : 0u;

        EXPECT_EQ (holding, 10u) << "calls of " << callLength;

        const auto& pool = *rig.core->getSharedBufferPool();
        EXPECT_EQ (pool.getBufferLength(), callLength);
        EXPECT_EQ (pool.getNumShortages(), 0u) << "calls of " << callLength;
        EXPECT_GT (pool.getBuffers().getMostLent(), 0u);
        EXPECT_GT (pool.getBufferArrays().getMostLent(), 0u);
        EXPECT_LE (pool.getBuffers().getMostLent(), pool.getBuffers().size()) << "calls of " << callLength;
        EXPECT_LE (pool.getBufferArrays().getMostLent(), pool.getBufferArrays().size()) << "calls of " << callLength;

        const auto sizes = pool.getPublishedSizes();
        EXPECT_EQ (sizes.buffers, pool.getBuffers().size());
        EXPECT_EQ (sizes.bufferArrays, pool.getBufferArrays().size());
        EXPECT_EQ (pool.getBufferArrays().getObject (0).getNumSamples(), callLength);
        EXPECT_EQ (pool.getBuffers().getObject (0).getSize(), callLength);
    }
}

TEST (VarneDSPCore, ANaNSwitchValueIsOff)
{
    // NaN from a host reaches the hooks as off: no block, no filter, no ping-pong switched on.
    CoreRig rig;
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto index : { P::DistortionState, P::PitchShifterState, P::InputFilterState, P::PingPongState })
    {
        rig.set (index, 1.0f);
        rig.set (index, nan);
    }

    EXPECT_FALSE (rig.core->cascade->blocks[0]->isEnabled());
    EXPECT_FALSE (rig.core->cascade->blocks[5]->isEnabled());
    EXPECT_FALSE (rig.core->inputFilters->getFilters().front()->isEnabled());
    EXPECT_FALSE (rig.core->getDelay()->isPingPong());

    // A NaN choice selects the first entry, as 0 does.
    rig.set (P::DistortionType, 2.0f);
    rig.set (P::DistortionType, nan);
    EXPECT_EQ (rig.core->cascade->getDistortionBlock()->getCurveType(), 0);
}

//==============================================================================
/*  Cascade changes as the editor makes them (a block's state parameter, the order
    parameter's items), at a block start, on a 440 Hz sine at 0.5 through the default delay
    (250 ms, feedback 0.3) fully wet. A click is a sample-to-sample step far above the
    signal's own: the largest step in the second after the change is measured against the
    larger of the two settings' steady largest steps.
*/
namespace
{
    using Order = std::vector<std::int64_t>;

    /** The state parameter of each effect block, by block index. */
    constexpr std::int64_t blockStates[] { P::DistortionState, P::DustState, P::FeedbackGateState, P::BitcrushState,
                                           P::ShifterFrequencyState, P::PitchShifterState, P::RingModulatorState,
                                           P::FeedbackDelayState, P::FeedbackUtilityState, P::HighPassState,
                                           P::LowPassState, P::BandPassState, P::PeakFilterState };

    struct CascadeChange
    {
        std::string name;
        Order orderBefore, orderAfter;
        std::vector<int> onBefore, onAfter;
        std::function<void (CoreRig&)> setUp = {};

        /* A delay block half wet, moved across another block, is cleared and starts afresh
           (its echoes were recorded at the other block's level): for one block time it plays
           its dry half alone, which here sounds louder than the steady mix, where its echo
           partly cancels its input. A level change over a fade, not a click. */
        double limit = 2.0;
    };

    void setCascadeOrder (CoreRig& rig, const Order& order)
    {
        std::vector<StringArrayParameter::Item> items;

        for (const auto tag : order)
            items.push_back ({ tag, "" });

        rig.core->getParameters()->getStringArrayParameter (ParameterId::of (P::FeedbackEffects))->setItems (items);
    }

    void setBlockStates (CoreRig& rig, const std::vector<int>& on)
    {
        for (std::size_t block = 0; block < CascadeOrder::numBlocks; ++block)
            rig.set (blockStates[block], std::find (on.begin(), on.end(), (int) block) != on.end() ? 1.0f : 0.0f);
    }

    /** Every block doing something plainly audible to a 440 Hz sine. */
    void setAudibleBlockSettings (CoreRig& rig)
    {
        const std::pair<std::int64_t, float> settings[] {
            { P::DistortionAmount, 0.5f }, { P::DustDensity, 0.5f }, { P::FeedbackGateThreshold, -30.0f },
            { P::FeedbackGateAttack, 1.0f }, { P::BitcrushBitDepth, 8.0f }, { P::BitcrushDownsample, 2.0f },
            { P::ShifterFrequency, 150.0f }, { P::PitchShifterGrainSize, 50.0f }, { P::PitchShifterPitch, 7.0f },
            { P::RingModulatorFrequency, 300.0f }, { P::RingModulatorAmount, 0.5f }, { P::FeedbackDelaySyncMode, 0.0f },
            { P::FeedbackDelayFreeTime, 50.0f }, { P::FeedbackUtilityGain, -12.0f }, { P::HighPassFrequency, 2000.0f },
            { P::LowPassFrequency, 300.0f }, { P::PeakFilterGain, 12.0f },
        };

        for (const auto& [index, value] : settings)
            rig.set (index, value);
    }

    constexpr std::size_t clickBlock = 512, clickRate = 48000;
    constexpr std::size_t clickChange = 4 * 48 * clickBlock; // a block start, 2.048 s in
    constexpr std::size_t clickLength = clickChange + 4 * clickRate;

    /** The largest step of either channel over [from, to). */
    double largestStereoStep (const ChannelBuffers& signal, std::size_t from, std::size_t to)
    {
        double largest = 0.0;

        for (std::size_t c = 0; c < signal.getNumChannels(); ++c)
            for (std::size_t i = std::max<std::size_t> (from, 1); i < to; ++i)
                largest = std::max (largest, (double) std::abs (signal.channel (c)[i] - signal.channel (c)[i - 1]));

        return largest;
    }

    struct ClickMeasure
    {
        double ratio = 0.0;
        std::size_t allocations = 0; // in the core's calls from the change on
    };

    /** The step ratio of a change. */
    ClickMeasure clickRatio (const CascadeChange& change)
    {
        CoreRig rig;
        rig.set (P::InputFilterState, 0.0f);
        rig.set (P::SyncMode, 0.0f);
        rig.set (P::FreeTime, 250.0f);
        rig.set (P::Feedback, 0.3f);
        rig.set (P::DryWet, 1.0f);
        setAudibleBlockSettings (rig);

        if (change.setUp)
            change.setUp (rig);

        setCascadeOrder (rig, change.orderBefore);
        setBlockStates (rig, change.onBefore);

        ChannelBuffers input (2, clickLength);
        input.channel (0) = makeSine (clickLength, 440.0, (double) clickRate, 0.5);
        input.channel (1) = input.channel (0);
        ChannelBuffers output (2, clickLength);
        ClickMeasure measure;

        for (std::size_t start = 0; start < clickLength; start += clickBlock)
        {
            if (start == clickChange)
            {
                setCascadeOrder (rig, change.orderAfter);
                setBlockStates (rig, change.onAfter);
            }

            for (std::size_t c = 0; c < 2; ++c)
            {
                rig.core->getInputChannels()[0].setChannel (c, input[c] + start);
                rig.core->getOutputChannels()[0].setChannel (c, output[c] + start);
            }

            Zenket::Testing::AllocationCounter counter;
            rig.core->process ({}, clickBlock);

            if (start >= clickChange)
                measure.allocations += counter.getCount();
        }

        // Steady before: the second before the change; after: the last second, when the
        // loop has long settled on the new setting (0.3 to the twelfth power).
        const auto steady = std::max (largestStereoStep (output, clickChange - clickRate, clickChange),
                                      largestStereoStep (output, clickLength - clickRate, clickLength));
        measure.ratio = largestStereoStep (output, clickChange, clickChange + clickRate) / steady;
        return measure;
    }

    std::vector<CascadeChange> cascadeChanges()
    {
        const char* names[] { "distortion", "dust", "gate", "bitcrush", "frequency shifter", "pitch shifter",
                              "ring modulator", "delay", "utility", "high-pass", "low-pass", "band-pass", "peak" };
        std::vector<CascadeChange> changes;

        for (int b = 0; b < (int) CascadeOrder::numBlocks; ++b)
        {
            const std::string name = names[b];
            const Order in { b }, none {};
            changes.push_back ({ name + " switched on", in, in, {}, { b } });
            changes.push_back ({ name + " switched off", in, in, { b }, {} });
            changes.push_back ({ name + " enters the slots", none, in, { b }, { b } });
            changes.push_back ({ name + " leaves the slots", in, none, { b }, { b } });
        }

        constexpr int delay = 7, utility = 8, distortion = 0, highPass = 9, lowPass = 10, ring = 6, shifter = 4;
        const auto at100 = [] (CoreRig& rig) { rig.set (P::FeedbackDelayFreeTime, 100.0f); };
        const auto fullyWet = [] (CoreRig& rig) { rig.set (P::FeedbackDelayDryWet, 1.0f); };

        for (const auto& [label, setUp] : { std::pair<std::string, std::function<void (CoreRig&)>> { "delay at 100 ms", at100 },
                                            { "delay fully wet", fullyWet } })
        {
            changes.push_back ({ label + " switched on", { delay }, { delay }, {}, { delay }, setUp });
            changes.push_back ({ label + " switched off", { delay }, { delay }, { delay }, {}, setUp });
            changes.push_back ({ label + " enters the slots", {}, { delay }, { delay }, { delay }, setUp });
            changes.push_back ({ label + " leaves the slots", { delay }, {}, { delay }, { delay }, setUp });
        }

        const auto swap = [&] (const std::string& name, Order before, Order after, std::function<void (CoreRig&)> setUp = {},
                               double limit = 2.0)
        {
            std::vector<int> on (before.begin(), before.end());
            changes.push_back ({ name, before, after, on, on, setUp, limit });
        };

        swap ("utility and delay swap", { utility, delay }, { delay, utility }, {}, 2.5);
        swap ("delay and utility swap", { delay, utility }, { utility, delay }, {}, 2.5);
        swap ("utility and delay at 100 ms swap", { utility, delay }, { delay, utility }, at100, 2.5);
        swap ("delay at 100 ms and utility swap", { delay, utility }, { utility, delay }, at100, 2.5);
        swap ("utility and delay fully wet swap", { utility, delay }, { delay, utility }, fullyWet);
        swap ("delay fully wet and utility swap", { delay, utility }, { utility, delay }, fullyWet);
        swap ("utility and high-pass swap", { utility, highPass }, { highPass, utility });
        swap ("high-pass and utility swap", { highPass, utility }, { utility, highPass });
        swap ("distortion and high-pass swap", { distortion, highPass }, { highPass, distortion });
        swap ("high-pass and distortion swap", { highPass, distortion }, { distortion, highPass });
        swap ("utility, distortion, high-pass reversed", { utility, distortion, highPass }, { highPass, distortion, utility });
        swap ("distortion and low-pass swap", { distortion, lowPass }, { lowPass, distortion });
        swap ("ring and shifter swap", { ring, shifter }, { shifter, ring });
        return changes;
    }
}

TEST (VarneDSPCore, CascadeChangesStepNoMoreThanTwiceTheSteadySignalAndAllocateNothing)
{
    for (const auto& change : cascadeChanges())
    {
        const auto measure = clickRatio (change);
        std::printf ("%-48s %6.2f\n", change.name.c_str(), measure.ratio);
        EXPECT_LE (measure.ratio, change.limit) << change.name;
        EXPECT_EQ (measure.allocations, 0u) << change.name;
    }
}

namespace
{
/** The delay block alone in the cascade, its echo 2 ms, in the feedback path of 5 ms echoes. */
std::unique_ptr<CoreRig> rigWithTheDelayBlockAlone()
{
    auto rig = std::make_unique<CoreRig>();
    rig->core->getParameters()->getStringArrayParameter (ParameterId::of (P::FeedbackEffects))->setItems ({ { 7, "" } });
    rig->set (P::SyncMode, 0.0f);
    rig->set (P::DryWet, 0.5f);
    rig->set (P::FreeTime, 5.0f);
    rig->set (P::Feedback, 0.8f);
    rig->set (P::FeedbackDelayFreeTime, 2.0f);
    rig->set (P::FeedbackDelayDryWet, 1.0f);
    return rig;
}

/** length samples of a stereo signal, from sample from on. */
ChannelBuffers stereoPart (const ChannelBuffers& whole, std::size_t from, std::size_t length)
{
    ChannelBuffers part (2, length);

    for (std::size_t c = 0; c < 2; ++c)
        std::copy_n (whole.channel (c).begin() + (std::ptrdiff_t) from, length, part.channel (c).begin());

    return part;
}
} // namespace

TEST (VarneDSPCore, TheDelayBlocksLineComesInOffTheAudioThreadBeforeTheBlockSounds)
{
    // The delay block alone in the cascade. Switched on from a thread that may be the host's
    // audio thread, it passes its input (the output is that of the block off, to the bit)
    // until the routing thread's look brings its line in; then it fades in. Switched on from
    // the message thread it is in place at once; one that was never on has no line in memory.
    const auto input = stereoNoise (9600, 0.5f);

    auto off = rigWithTheDelayBlockAlone();
    EXPECT_FALSE (off->core->cascade->getDelayBlock()->isReadyToSound());
    const auto reference = off->run (input, 256);

    // From another thread: waits, and passes the signal meanwhile.
    auto automated = rigWithTheDelayBlockAlone();
    std::thread host ([&] { automated->set (P::FeedbackDelayState, 1.0f); });
    host.join();
    auto* block = automated->core->cascade->getDelayBlock().get();
    EXPECT_TRUE (block->needsMakingReady());

    const auto before = automated->run (stereoPart (input, 0, 4800), 256);
    EXPECT_EQ (before.channel (0), stereoPart (reference, 0, 4800).channel (0));
    EXPECT_EQ (before.channel (1), stereoPart (reference, 0, 4800).channel (1));
    EXPECT_TRUE (block->needsMakingReady());

    automated->core->applyDeferredRouting();
    EXPECT_TRUE (block->isReadyToSound());
    EXPECT_FALSE (block->needsMakingReady());

    const auto after = automated->run (stereoPart (input, 4800, 4800), 256);
    EXPECT_NE (after.channel (0), stereoPart (reference, 4800, 4800).channel (0)) << "the block sounds once its line is in";
    EXPECT_EQ (block->getFadePosition (0), EffectBlock::fadeLength);

    // From the message thread: in place at once.
    auto edited = rigWithTheDelayBlockAlone();
    edited->set (P::FeedbackDelayState, 1.0f);
    EXPECT_TRUE (edited->core->cascade->getDelayBlock()->isReadyToSound());
}

TEST (VarneDSPCore, InAnOfflineRenderTheDelayBlockAutomatedOnSoundsFromTheNextBlockWithoutTheRoutingThread)
{
    // An offline render runs faster than real time, so a line left for the routing thread's
    // look would keep the block silent for a span of audio that depends on timing. Switched
    // on from a thread that is neither the message thread nor a state restore, the block
    // offline is in place at once and fades in from the next block; in real time it still
    // waits, passing its input. No routing look runs here.
    const auto input = stereoNoise (4800, 0.5f);

    const auto makeRig = [] (bool offline)
    {
        auto rig = rigWithTheDelayBlockAlone();
        rig->core->setNonRealtime (offline);
        return rig;
    };

    for (const auto offline : { true, false })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        const auto reference = makeRig (offline)->run (input, 256);

        auto automated = makeRig (offline);
        std::thread host ([&] { automated->set (P::FeedbackDelayState, 1.0f); });
        host.join();
        auto* block = automated->core->cascade->getDelayBlock().get();
        EXPECT_EQ (block->isReadyToSound(), offline);
        EXPECT_EQ (block->needsMakingReady(), ! offline);

        // The first block alone, then the rest: offline the block has faded in over the very
        // next block.
        const auto first = automated->run (stereoPart (input, 0, 256), 256);
        EXPECT_EQ (block->getFadePosition (0), offline ? EffectBlock::fadeLength : 0);
        const auto rest = automated->run (stereoPart (input, 256, input.getNumSamples() - 256), 256);

        // The first sample that differs from the block switched off: offline, the block
        // in the feedback path is heard from the first echo (5 ms) plus its own 2 ms; in
        // real time never.
        std::optional<std::size_t> firstDiffering;

        for (std::size_t i = 0; i < input.getNumSamples() && ! firstDiffering; ++i)
            for (std::size_t c = 0; c < 2; ++c)
                if ((i < 256 ? first.channel (c)[i] : rest.channel (c)[i - 256]) != reference.channel (c)[i])
                    firstDiffering = i;

        EXPECT_EQ (firstDiffering.has_value(), offline);

        if (offline && firstDiffering)
        {
            EXPECT_LE (*firstDiffering, 336u) << "7 ms at 48 kHz";
        }
    }
}
