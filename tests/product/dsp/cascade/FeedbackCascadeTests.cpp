#include "tests/product/dsp/cascade/CascadeTestRig.h"

#include "framework/units/BiquadFilter.h"
#include "framework/units/FrequencyShifter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <utility>

using namespace Zenket::DSP;
using namespace Zenket::DSP::Testing;
using namespace CascadeTesting;
namespace P = VarneParamEnum;

namespace
{
    std::vector<EffectBlock*> played (const FeedbackProcessBlock& cascade)
    {
        std::vector<EffectBlock*> result;

        for (auto* block : cascade.getSlots())
            if (block != nullptr)
                result.push_back (block);

        return result;
    }

    std::vector<EffectBlock*> blocksAt (const FeedbackProcessBlock& cascade, std::vector<int> indices)
    {
        std::vector<EffectBlock*> result;

        for (auto index : indices)
            result.push_back (cascade.blocks[(std::size_t) index].get());

        return result;
    }

    void runOnePass (CascadeRig& rig)
    {
        std::vector<float> silence (64, 0.0f);
        rig.runPass (silence.data(), 0, silence.size());
    }

    /** Success when the two renders hold the same bits in every sample of both channels;
        else where they first differ. */
    testing::AssertionResult sameBits (const ChannelBuffers& actual, const ChannelBuffers& expected, std::size_t length)
    {
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < length; ++i)
                if (std::bit_cast<std::uint32_t> (actual.channel (c)[i]) != std::bit_cast<std::uint32_t> (expected.channel (c)[i]))
                    return testing::AssertionFailure() << "channel " << c << ", sample " << i << ": " << actual.channel (c)[i]
                                                       << " against " << expected.channel (c)[i];

        return testing::AssertionSuccess();
    }

    /** Stereo noise that goes past the clip's level, the second channel from the next seed. */
    ChannelBuffers loudStereoNoise (std::size_t length, std::uint32_t seed)
    {
        ChannelBuffers noise (2, length);
        noise.channel (0) = makeNoise (length, seed, 3.0f);
        noise.channel (1) = makeNoise (length, seed + 1, 3.0f);
        return noise;
    }
}

//==============================================================================
TEST (CascadeOrder, PacksFiveFieldsOfSixBits)
{
    CascadeRig rig;
    rig.cascade->setEffectOrder (items ({ 0, 1, 2, 3, 4 }));
    EXPECT_EQ (rig.cascade->getOrderWord(), 0x05103081u);
    EXPECT_EQ (rig.cascade->getOrderWord(), 1u + (2u << 6) + (3u << 12) + (4u << 18) + (5u << 24));
}

TEST (CascadeOrder, SlotsFollowTheLatestOrder)
{
    struct Case
    {
        const char* name;
        std::vector<std::optional<std::int64_t>> tags;
        std::vector<int> expected;
    };

    const std::vector<Case> cases {
        { "untagged items are skipped and only five count", { 3, std::nullopt, 7, 1, 12, 0, 5 }, { 3, 7, 1, 12, 0 } },
        { "a single block", { 7 }, { 7 } },
        { "nothing", {}, {} },
        { "bad tags and repeats are skipped", { 2, 2, -1, 13, 4, 2, 99, 6 }, { 2, 4, 6 } },
        { "only empty slots", { std::nullopt, std::nullopt }, {} },
        { "the default list takes its first five", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, { 0, 1, 2, 3, 4 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // On a fresh cascade, and after a different order was already playing.
        CascadeRig fresh;
        fresh.cascade->setEffectOrder (items (c.tags));
        runOnePass (fresh);
        EXPECT_EQ (played (*fresh.cascade), blocksAt (*fresh.cascade, c.expected));

        CascadeRig used;
        used.cascade->setEffectOrder (items ({ 8, 9, 10 }));
        runOnePass (used);
        used.cascade->setEffectOrder (items (c.tags));
        runOnePass (used);
        EXPECT_EQ (played (*used.cascade), blocksAt (*used.cascade, c.expected));
    }
}

TEST (CascadeOrder, AFreshCascadePlaysNothingUntilAnOrderArrives)
{
    CascadeRig rig;
    runOnePass (rig);
    EXPECT_TRUE (played (*rig.cascade).empty());
}

TEST (CascadeOrder, AnOutOfRangeEnableIndexThrows)
{
    CascadeRig rig;
    EXPECT_THROW (rig.cascade->setBlockEnabled (13, true), std::out_of_range);
    EXPECT_THROW (rig.cascade->setBlockEnabled (-1, true), std::out_of_range);
}

//==============================================================================
TEST (FeedbackCascade, ClipsTheLoopAndTurnsNaNIntoSilence)
{
    CascadeRig rig;
    rig.cascade->setEffectOrder (items ({}));

    std::vector<float> loud { 100.0f, -100.0f, 0.0f, 0.0f };
    rig.runPass (loud.data(), 0, loud.size());
    EXPECT_EQ (loud[0], 2.0f);
    EXPECT_EQ (loud[1], -2.0f);

    std::vector<float> broken (64, 0.5f);
    broken[3] = std::numeric_limits<float>::quiet_NaN();
    broken[9] = std::numeric_limits<float>::infinity();
    rig.runPass (broken.data(), 1, broken.size());

    for (auto x : broken)
    {
        EXPECT_TRUE (std::isfinite (x));
        EXPECT_LE (std::abs (x), 2.0f);
    }

    // From the NaN on the fixed filters give NaN to the end of the pass: all of it silence.
    for (std::size_t i = 3; i < broken.size(); ++i)
        EXPECT_EQ (broken[i], 0.0f) << i;

    // The loop recovers: later passes are finite and follow the input again.
    auto after = makeSine (128, 1500.0, 48000.0, 0.25);
    rig.runPass (after.data(), 1, 64);
    rig.runPass (after.data() + 64, 1, 64);

    EXPECT_TRUE (allFinite (after));
    EXPECT_NEAR (peakOf (after, 64), 0.25, 0.02);
}

TEST (FeedbackCascade, ClipsEverySampleOfPassesOfAnyLength)
{
    // Lengths that are not a multiple of four end in samples the vector loop leaves over.
    for (const std::size_t n : { 1u, 2u, 3u, 5u, 7u, 63u })
    {
        CascadeRig rig;
        rig.cascade->setEffectOrder (items ({}));

        std::vector<float> high (n, 100.0f), low (n, -100.0f), broken (n, 0.5f);
        broken.back() = std::numeric_limits<float>::quiet_NaN();
        rig.runPass (high.data(), 0, n);
        rig.runPass (low.data(), 0, n);
        rig.runPass (broken.data(), 1, n);

        EXPECT_EQ (high, std::vector<float> (n, 2.0f)) << n;
        EXPECT_EQ (low, std::vector<float> (n, -2.0f)) << n;
        EXPECT_EQ (broken.back(), 0.0f) << n;
        EXPECT_TRUE (allFinite (broken)) << n;
    }
}

TEST (FeedbackCascade, ShifterCrossfadesInWithTheSwitchRamp)
{
    constexpr std::size_t length = 4096;
    constexpr float rate = 48000.0f;
    const auto input = makeSine (length, 1000.0, rate, 0.5);

    // The switch ramps from 0 to 1 over 0.02 s starting at sample 1000.
    std::vector<float> onOff (length, 0.0f);

    for (std::size_t i = 1000; i < length; ++i)
        onOff[i] = std::min (1.0f, (float) (i - 1000) / (0.02f * rate));

    CascadeRig rig (rate, 1);
    rig.cascade->setEffectOrder (items ({}));
    rig.parameters->set (P::CascadeShifter, 200.0f);

    ChannelBuffers signal (1, length);
    signal.channel (0) = input;

    for (std::size_t start = 0; start < length; start += 64)
    {
        rig.parameters->setBuffer (P::CascadeShifterOnOff, onOff.data() + start);
        rig.runPass (signal[0] + start, 0, 64);
    }

    // Reference: the same units, fresh, mixed by the ramp sample by sample.
    FrequencyShifter shifter;
    BiquadFilter highPass (BiquadType::highPass), lowPass (BiquadType::lowPass);
    shifter.prepare (1, rate);
    highPass.prepare (1, rate);
    lowPass.prepare (1, rate);
    attachPool (shifter, 1);

    auto shifted = input;
    auto expected = input;

    for (std::size_t start = 0; start < length; start += 64)
    {
        // The shifter runs, and so keeps state, only from the sample the switch leaves 0.
        const auto from = std::max<std::size_t> (start, 1001);

        if (from < start + 64)
        {
            FrequencyShifterData shifterData;
            shifterData.inOut.setValues (ValueContainer (0.0f, shifted.data() + from));
            shifterData.shift.set (ValueContainer (200.0f));
            shifter.processChild (shifterData, start + 64 - from, ChannelRange { 0, 0, false });
        }

        for (std::size_t i = start; i < start + 64; ++i)
            expected[i] = (1.0f - onOff[i]) * input[i] + onOff[i] * shifted[i];

        BiquadFilterData filterData;
        filterData.inOut.setValues (ValueContainer (0.0f, expected.data() + start));
        filterData.frequency.set (ValueContainer (15.0f));
        filterData.resonance.set (ValueContainer (-3.0f));
        filterData.gain.set (ValueContainer (0.0f));
        highPass.processChild (filterData, 64, ChannelRange { 0, 0, false });
        filterData.frequency.set (ValueContainer (22000.0f));
        lowPass.processChild (filterData, 64, ChannelRange { 0, 0, false });
    }

    EXPECT_TRUE (matchesReference (signal.channel (0), expected, 1e-5));

    // No step where the switch starts moving.
    float largestStep = 0.0f;

    for (std::size_t i = 990; i < 1100; ++i)
        largestStep = std::max (largestStep, std::abs (signal.channel (0)[i] - signal.channel (0)[i - 1]));

    EXPECT_LT (largestStep, 0.1f);
}

TEST (FeedbackCascade, ShifterDoesNotRunWhileSwitchedOffAndSettled)
{
    CascadeRig rig;
    rig.cascade->setEffectOrder (items ({}));
    rig.parameters->set (P::CascadeShifter, 200.0f);

    std::vector<float> off (64, 0.0f), rising (64, 0.0f), on (64, 1.0f);
    rising[63] = 0.01f;

    std::vector<float> samples (64, 0.1f);
    rig.parameters->setBuffer (P::CascadeShifterOnOff, off.data());
    rig.runPass (samples.data(), 0, 64);
    EXPECT_FALSE (rig.cascade->didRunShifter());

    rig.parameters->setBuffer (P::CascadeShifterOnOff, rising.data());
    rig.runPass (samples.data(), 0, 64);
    EXPECT_TRUE (rig.cascade->didRunShifter());

    rig.parameters->setBuffer (P::CascadeShifterOnOff, on.data());
    rig.runPass (samples.data(), 0, 64);
    EXPECT_TRUE (rig.cascade->didRunShifter());

    rig.parameters->set (P::CascadeShifterOnOff, 0.0f);
    rig.runPass (samples.data(), 0, 64);
    EXPECT_FALSE (rig.cascade->didRunShifter());
}

//==============================================================================
namespace
{
    constexpr std::size_t hostBlock = 256;
    constexpr std::size_t pass = 64;

    /** Parameter values that move across each host block, as ramps do. */
    struct MovingParameters
    {
        explicit MovingParameters (std::size_t hostBlocks)
        {
            for (auto& [index, low, high] : ranges)
            {
                auto& samples = buffers[index];
                samples.resize (hostBlocks * hostBlock);

                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = low + (high - low) * (float) (i % 97) / 96.0f;
            }
        }

        /** Hands out every buffer from position on. */
        void point (FakeParameters& parameters, std::size_t position)
        {
            for (auto& [index, samples] : buffers)
                parameters.setBuffer (index, samples.data() + position);
        }

        struct Range
        {
            std::int64_t index;
            float low, high;
        };

        const std::vector<Range> ranges {
            { P::DistortionAmount, 0.2f, 1.0f },
            { P::FeedbackUtilityGain, -12.0f, 0.0f },
            { P::FeedbackUtilityPan, -0.5f, 0.5f },
            { P::LowPassFrequency, 500.0f, 4000.0f },
            { P::CascadeShifter, 50.0f, 300.0f },
            { P::CascadeShifterOnOff, 0.0f, 1.0f },
        };

        std::map<std::int64_t, std::vector<float>> buffers;
    };

    /** Two orders in turn, so a block that sat out the first host blocks plays from the
        middle of one. */
    void orderFor (CascadeRig& rig, std::size_t hostBlockIndex)
    {
        rig.cascade->setEffectOrder (hostBlockIndex < 2 ? items ({ 0, 8 }) : items ({ 10, 0, 8 }));
    }

    CascadeRig movingRig()
    {
        CascadeRig rig;
        setLoudSettings (*rig.parameters);

        for (const auto index : { EffectBlockIndex::distortion, EffectBlockIndex::utility, EffectBlockIndex::lowPass })
            rig.cascade->setBlockEnabled ((int) index, true);

        return rig;
    }
}

TEST (FeedbackCascade, ParameterBuffersAreReadFromTheOffsetOfEachPass)
{
    // The delay runs the cascade in passes inside a host block and gives it each pass's
    // offset. The reference hands the parameter buffers out from the pass's start instead,
    // at offset 0: both must read the same samples.
    constexpr std::size_t hostBlocks = 4;
    const auto input = makeSine (hostBlocks * hostBlock, 700.0, 48000.0, 0.8);

    const auto render = [&] (bool byOffset)
    {
        auto rig = movingRig();
        MovingParameters moving (hostBlocks);
        ChannelBuffers signal (2, input.size());
        signal.channel (0) = input;
        signal.channel (1) = input;

        for (std::size_t h = 0; h < hostBlocks; ++h)
        {
            orderFor (rig, h);

            for (std::size_t start = 0; start < hostBlock; start += pass)
            {
                const auto position = h * hostBlock;
                moving.point (*rig.parameters, byOffset ? position : position + start);
                rig.cascade->setSampleOffset (byOffset ? start : 0);

                for (std::size_t c = 0; c < 2; ++c)
                    rig.runPass (signal[c] + position + start, c, pass);
            }
        }

        return signal;
    };

    const auto byOffset = render (true);
    const auto reference = render (false);

    for (std::size_t c = 0; c < 2; ++c)
    {
        EXPECT_EQ (byOffset.channel (c), reference.channel (c)) << "channel " << c;
        EXPECT_NE (byOffset.channel (c), input);
    }
}

namespace
{
    void expectOffsetInSubTree (const Zenket::DSP::ProcessBlock& block, std::size_t offset, const char* what)
    {
        EXPECT_EQ (block.getSampleOffset(), offset) << what;

        for (const auto& child : block.getChildren())
            expectOffsetInSubTree (*child, offset, what);
    }
}

TEST (FeedbackCascade, EveryBlockAPassRunsHoldsThatPassOffsetWhenItRuns)
{
    // Whatever reads an offset (a phasor's transport position, a parameter read) must see
    // the pass's own, also in a block that did not play in the passes before.
    auto rig = movingRig();
    MovingParameters moving (4);
    moving.point (*rig.parameters, 0);
    std::vector<float> samples (pass, 0.25f);
    std::size_t checkedBlocks = 0;

    for (std::size_t h = 0; h < 4; ++h)
    {
        orderFor (rig, h);

        for (std::size_t start = 0; start < hostBlock; start += pass)
        {
            rig.cascade->setSampleOffset (start);
            rig.runPass (samples.data(), h % 2, pass);

            for (auto* block : played (*rig.cascade))
            {
                if (! block->isEnabled())
                    continue;

                expectOffsetInSubTree (*block, start, "effect block");
                EXPECT_EQ (block->getParameterSampleOffset(), start);
                ++checkedBlocks;
            }

            if (rig.cascade->didRunShifter())
                expectOffsetInSubTree (*rig.cascade->getCascadeShifter(), start, "cascade shifter");

            // The two fixed filters are the last children; they run every pass.
            const auto& children = rig.cascade->getChildren();
            ASSERT_GE (children.size(), 2u);
            expectOffsetInSubTree (*children[children.size() - 1], start, "fixed low-pass");
            expectOffsetInSubTree (*children[children.size() - 2], start, "fixed high-pass");
        }
    }

    // The second order puts the low-pass before the two that play on: it comes in at the
    // first pass after it, in the middle of a host block.
    EXPECT_EQ (checkedBlocks, 2u * 8u + 3u * 8u);
}

//==============================================================================
TEST (FeedbackCascade, SwitchingABlockOffClearsItsStateBeforeItPlaysAgain)
{
    const auto delayTailAfterToggle = [] (bool toggle)
    {
        CascadeRig rig (48000.0f, 1);
        setLoudSettings (*rig.parameters);
        rig.parameters->set (P::FeedbackDelayDryWet, 1.0f);
        rig.cascade->setEffectOrder (items ({ 7 }));
        rig.cascade->setBlockEnabled (7, true);

        // Faded in before the impulse, so none of it passes the block dry.
        ChannelBuffers fadeIn (1, EffectBlock::fadeLength);
        rig.run (fadeIn);

        ChannelBuffers impulse (1, 64);
        impulse.channel (0)[0] = 1.0f;
        rig.run (impulse);

        // Off and on again before the audio thread looks: the block still fades out over one
        // pass, is cleared, and fades back in with nothing of what it held.
        if (toggle)
        {
            rig.cascade->setBlockEnabled (7, false);
            rig.cascade->setBlockEnabled (7, true);
        }

        ChannelBuffers fadeOut (1, EffectBlock::fadeLength);
        rig.run (fadeOut);

        ChannelBuffers tail (1, 4800);
        rig.run (tail);
        return peakOf (tail.channel (0));
    };

    EXPECT_GT (delayTailAfterToggle (false), 0.01);
    EXPECT_EQ (delayTailAfterToggle (true), 0.0);
}

TEST (FeedbackCascade, SwitchingOnOrSwitchingAnOffBlockOffKeepsTheState)
{
    CascadeRig rig (48000.0f, 1);
    setLoudSettings (*rig.parameters);
    rig.parameters->set (P::FeedbackDelayDryWet, 1.0f);
    rig.cascade->setEffectOrder (items ({ 7 }));
    rig.cascade->setBlockEnabled (7, true);

    ChannelBuffers impulse (1, 64);
    impulse.channel (0)[0] = 1.0f;
    rig.run (impulse);

    rig.cascade->setBlockEnabled (7, true);
    rig.cascade->setBlockEnabled (8, false);

    ChannelBuffers tail (1, 4800);
    rig.run (tail);
    EXPECT_GT (peakOf (tail.channel (0)), 0.01);
}

namespace
{
    /** The rig's values, with a hook run once when a block reads the given parameter: the
        hook runs while the audio thread is inside that block. */
    class HookedParameters final : public ParameterValueSource,
                                   public Visualizable::Listener
    {
    public:
        explicit HookedParameters (std::shared_ptr<FakeParameters> valuesToUse) : values (std::move (valuesToUse)) {}

        ValueContainer getBlockValue (ParameterId id, VoiceKey voice) override
        {
            if (id.index == hookedIndex)
                if (auto hook = std::exchange (onRead, nullptr))
                    hook();

            return values->getBlockValue (id, voice);
        }

        void addVisualizable (Visualizable*) override {}
        void removeVisualizable (Visualizable*) override {}

        std::shared_ptr<FakeParameters> values;
        std::int64_t hookedIndex = -1;
        std::function<void()> onRead;
    };

    /** Runs the switch on a thread of its own and waits for it. */
    void onAnotherThread (const std::function<void()>& change)
    {
        std::thread (change).join();
    }
}

TEST (FeedbackCascade, ABlockSwitchedOnWhileThePassFindsItIdlePlaysAtTheNextPass)
{
    // The block is switched off and fades out; in the pass that finds it idle, another
    // thread switches it on between that look and the moment the pass stops visiting it.
    // It must still play from the next pass on, as it does when switched on at any other
    // time: the delay block's echo of an impulse is heard, sample for sample as there.
    const auto played = [] (bool raceTheLook)
    {
        CascadeRig rig (48000.0f, 1);
        setLoudSettings (*rig.parameters);
        rig.parameters->set (P::FeedbackDelayDryWet, 1.0f);
        rig.cascade->setEffectOrder (items ({ 7 }));
        rig.cascade->setBlockEnabled (7, true);

        ChannelBuffers first (1, 128);
        rig.run (first);
        rig.cascade->setBlockEnabled (7, false);

        auto raced = false;

        if (raceTheLook)
            rig.cascade->hookAfterIdleLook = [&rig, &raced]
            {
                if (! std::exchange (raced, true))
                    onAnotherThread ([&rig] { rig.cascade->setBlockEnabled (7, true); });
            };

        ChannelBuffers fadeOut (1, 256);
        rig.run (fadeOut);
        rig.cascade->hookAfterIdleLook = nullptr;
        EXPECT_EQ (raced, raceTheLook) << "the hook ran";

        if (! raceTheLook)
            rig.cascade->setBlockEnabled (7, true);

        ChannelBuffers impulse (1, 4800);
        rig.run (impulse);
        ChannelBuffers echo (1, 4800);
        echo.channel (0)[0] = 1.0f;
        rig.run (echo);
        return echo.channel (0);
    };

    // Played, the block gives the echo alone (its dry part is 0): the impulse itself is gone.
    const auto plain = played (false);
    EXPECT_EQ (plain[0], 0.0f);
    EXPECT_GT (peakOf (plain, 1), 0.01);
    EXPECT_EQ (played (true), plain);
}

TEST (FeedbackCascade, ABlockSwitchedOffWhileItPlaysFinishesThePassAndPlaysAgainFromSilence)
{
    // Another thread switches the delay block off while it plays a pass (after it has read
    // its settings, before it writes the pass's impulse into its memory); it is switched on
    // again from inside that pass too, or between passes, or never. The impulse's echo
    // (3 ms) is due in the third pass.
    enum class On { insideThePass, betweenPasses, never };

    struct Outcome
    {
        std::vector<float> secondPass;
        double tailPeak;
        bool enabled;
    };

    const auto play = [] (std::optional<On> on)
    {
        CascadeRig rig (48000.0f, 1);
        setLoudSettings (*rig.parameters);
        rig.parameters->set (P::FeedbackDelayDryWet, 1.0f);
        auto hooked = std::make_shared<HookedParameters> (rig.parameters);
        rig.cascade->setParameterList (hooked);
        rig.cascade->setEffectOrder (items ({ 7 }));
        rig.cascade->setBlockEnabled (7, true);

        ChannelBuffers first (1, 64);
        rig.run (first);

        if (on.has_value())
        {
            hooked->hookedIndex = P::FeedbackDelayFreeTime;
            hooked->onRead = [&rig, on]
            {
                onAnotherThread ([&rig] { rig.cascade->setBlockEnabled (7, false); });

                if (*on == On::insideThePass)
                    onAnotherThread ([&rig] { rig.cascade->setBlockEnabled (7, true); });
            };
        }

        ChannelBuffers second (1, 64);
        second.channel (0)[0] = 1.0f;
        rig.run (second);
        EXPECT_EQ (hooked->onRead, nullptr) << "the hook ran";

        if (on == On::betweenPasses)
            onAnotherThread ([&rig] { rig.cascade->setBlockEnabled (7, true); });

        ChannelBuffers tail (1, 4800);
        rig.run (tail);
        return Outcome { second.channel (0), peakOf (tail.channel (0)), rig.cascade->blocks[7]->isEnabled() };
    };

    const auto undisturbed = play (std::nullopt);
    ASSERT_GT (undisturbed.tailPeak, 0.01);

    for (const auto on : { On::insideThePass, On::betweenPasses, On::never })
    {
        SCOPED_TRACE ((int) on);
        const auto switched = play (on);

        // The pass it was switched off in ran to its end as it began; what it wrote is gone
        // before it plays again, and a block left off plays nothing.
        EXPECT_EQ (switched.secondPass, undisturbed.secondPass);
        EXPECT_EQ (switched.tailPeak, 0.0);
        EXPECT_EQ (switched.enabled, on != On::never);
    }
}

TEST (FeedbackCascade, StaysFiniteAndBoundedWhileAnotherThreadSwitchesAndReorders)
{
    CascadeRig rig;
    setLoudSettings (*rig.parameters);
    rig.parameters->set (P::FeedbackUtilityGain, 12.0f);

    std::atomic<bool> done { false };
    std::thread writer ([&]
    {
        std::uint32_t state = 12345;
        const auto next = [&] { state = state * 1664525u + 1013904223u; return state >> 8; };

        while (! done.load())
        {
            rig.cascade->setBlockEnabled ((int) (next() % 13), next() % 2 == 0);

            std::vector<std::optional<std::int64_t>> tags;

            for (auto k = next() % 7; k > 0; --k)
                tags.push_back ((std::int64_t) (next() % 15) - 1);

            rig.cascade->setEffectOrder (items (tags));
        }
    });

    // A loop like the delay's: the output goes back in, scaled up, pass after pass.
    ChannelBuffers loop (2, 64);
    loop.channel (0) = makeNoise (64, 1, 1.0f);
    loop.channel (1) = makeNoise (64, 2, 1.0f);
    bool bounded = true;

    for (int pass = 0; pass < 3000 && bounded; ++pass)
    {
        for (std::size_t c = 0; c < 2; ++c)
        {
            for (auto& x : loop.channel (c))
                x *= 1.25f;

            rig.runPass (loop[c], c, 64);

            for (auto x : loop.channel (c))
                bounded = bounded && std::isfinite (x) && std::abs (x) <= 2.0f;
        }
    }

    done.store (true);
    writer.join();
    EXPECT_TRUE (bounded);
}

//==============================================================================
namespace
{
    double largestStep (const std::vector<float>& signal, std::size_t from, std::size_t to)
    {
        double largest = 0.0;

        for (std::size_t i = std::max<std::size_t> (from, 1); i < to; ++i)
            largest = std::max (largest, (double) std::abs (signal[i] - signal[i - 1]));

        return largest;
    }
}

TEST (FeedbackCascade, SwitchingEnteringOrLeavingCrossfadesInsteadOfStepping)
{
    // A slow sine (its own largest step about 0.013) through one block; the change comes
    // between two passes in the middle. A hard switch steps by a large part of the level.
    struct Case
    {
        const char* name;
        int block;
        bool enabledBefore, enabledAfter;
        std::vector<std::optional<std::int64_t>> orderBefore, orderAfter;

        // A fade longer than one pass goes on while the block is already off.
        std::size_t pass = 64;
    };

    const Case cases[] {
        { "utility switched on", 8, false, true, { 8 }, { 8 } },
        { "utility switched off", 8, true, false, { 8 }, { 8 } },
        { "utility switched off, passes of 16", 8, true, false, { 8 }, { 8 }, 16 },
        { "low-pass leaves the slots, passes of 16", 10, true, true, { 10 }, {}, 16 },
        { "low-pass switched off", 10, true, false, { 10 }, { 10 } },
        { "utility enters the slots", 8, true, true, {}, { 8 } },
        { "low-pass leaves the slots", 10, true, true, { 10 }, {} },
    };

    constexpr std::size_t length = 4096, change = 2048;
    const auto sine = makeSine (length, 100.0, 48000.0, 1.0, 0.4);
    const auto ownStep = largestStep (sine, 1, length);

    for (const auto& c : cases)
    {
        CascadeRig rig (48000.0f, 1);
        setLoudSettings (*rig.parameters);
        rig.parameters->set (P::FeedbackUtilityGain, -12.0f);
        rig.parameters->set (P::FeedbackUtilityPan, 0.0f);
        rig.parameters->set (P::LowPassFrequency, 400.0f);
        rig.parameters->set (P::LowPassResonance, -3.0f);
        rig.cascade->setEffectOrder (items (c.orderBefore));
        rig.cascade->setBlockEnabled (c.block, c.enabledBefore);

        ChannelBuffers signal (1, length);
        signal.channel (0) = sine;

        for (std::size_t start = 0; start < length; start += c.pass)
        {
            if (start == change)
            {
                rig.cascade->setEffectOrder (items (c.orderAfter));
                rig.cascade->setBlockEnabled (c.block, c.enabledAfter);
            }

            rig.runPass (signal[0] + start, 0, c.pass);
        }

        EXPECT_LT (largestStep (signal.channel (0), change - 256, change + 256), 2.5 * ownStep) << c.name;
        EXPECT_LT (largestStep (signal.channel (0), change - 256, change + 256), 0.04) << c.name;
    }
}

namespace
{
    /** A sine through the cascade with a new order set between two passes (each channel's
        pass in turn), and a fresh cascade that had the new order from the first sample. */
    struct ReorderRun
    {
        std::vector<std::optional<std::int64_t>> before, after;
        std::size_t pass = 64;
        std::size_t channels = 1;

        // Between the two orders: set this many samples after the first, when given.
        std::optional<std::size_t> againAfter {};
        std::vector<std::optional<std::int64_t>> again {};
    };

    constexpr std::size_t reorderLength = 24000, reorderAt = 2048;

    /* The input sine's own largest step is 0.0131. The fades pass through the dry signal,
       here 12 dB above the blocks' output, so they add about 0.75 / 64 per sample: the fades
       measure 0.023 to 0.041. A hard swap of the slots steps by 0.1 to 0.5. */
    constexpr double stepLimit = 3.5 * 0.0131;

    void configureReorder (CascadeRig& rig)
    {
        setLoudSettings (*rig.parameters);
        rig.parameters->set (P::FeedbackUtilityGain, -12.0f);
        rig.parameters->set (P::FeedbackUtilityPan, 0.0f);
        rig.parameters->set (P::LowPassFrequency, 400.0f);
        rig.parameters->set (P::LowPassResonance, -3.0f);

        for (const auto block : { EffectBlockIndex::distortion, EffectBlockIndex::utility, EffectBlockIndex::lowPass })
            rig.cascade->setBlockEnabled ((int) block, true);
    }

    ChannelBuffers reorderInput (std::size_t channels)
    {
        ChannelBuffers signal (channels, reorderLength);

        for (std::size_t c = 0; c < channels; ++c)
            signal.channel (c) = makeSine (reorderLength, 100.0, 48000.0, 1.0, 0.4 + 0.3 * (double) c);

        return signal;
    }

    ChannelBuffers renderReorder (const ReorderRun& run, CascadeRig& rig)
    {
        configureReorder (rig);
        rig.cascade->setEffectOrder (items (run.before));
        auto signal = reorderInput (run.channels);

        bool changed = false, changedAgain = false;

        for (std::size_t start = 0; start < reorderLength; start += run.pass)
        {
            if (! changed && start >= reorderAt)
            {
                rig.cascade->setEffectOrder (items (run.after));
                changed = true;
            }

            if (run.againAfter.has_value() && ! changedAgain && start >= reorderAt + *run.againAfter)
            {
                rig.cascade->setEffectOrder (items (run.again));
                changedAgain = true;
            }

            const auto n = std::min (run.pass, reorderLength - start);

            for (std::size_t c = 0; c < run.channels; ++c)
                rig.runPass (signal[c] + start, c, n);
        }

        return signal;
    }

    /** The largest difference over the last 4096 samples, long after the fades. */
    double settledDifference (const std::vector<float>& signal, const std::vector<float>& fresh)
    {
        double largest = 0.0;

        for (std::size_t i = reorderLength - 4096; i < reorderLength; ++i)
            largest = std::max (largest, (double) std::abs (signal[i] - fresh[i]));

        return largest;
    }

    ChannelBuffers renderFresh (const std::vector<std::optional<std::int64_t>>& order, std::size_t channels)
    {
        CascadeRig rig (48000.0f, channels);
        configureReorder (rig);
        rig.cascade->setEffectOrder (items (order));
        auto signal = reorderInput (channels);
        rig.run (signal);
        return signal;
    }
}

TEST (FeedbackCascade, ReorderingFadesTheMovedBlocksOutAndInInsteadOfStepping)
{
    // A sine through blocks that colour it differently in either order (a curve, a gain of
    // a quarter and a low-pass do not commute). A hard swap steps the output by a large part
    // of its level; the orders crossfade (or the moved blocks fade out where they were and
    // in where they go). Once the fades are over the cascade plays as a fresh one with the
    // new order does: the blocks' states only hold the recent signal, as a fresh one's do.
    struct Case
    {
        const char* name;
        ReorderRun run;
    };

    const Case cases[] {
        { "two blocks swap", { { 0, 8 }, { 8, 0 } } },
        { "two blocks swap, passes of 16", { { 0, 8 }, { 8, 0 }, 16 } },
        { "two blocks swap, passes of 37", { { 0, 8 }, { 8, 0 }, 37 } },
        { "two blocks swap, two channels", { { 0, 8 }, { 8, 0 }, 64, 2 } },
        { "the last of three goes first", { { 0, 10, 8 }, { 8, 0, 10 } } },
        { "the first leaves and the second moves up", { { 8, 0 }, { 0 } } },
        { "a block comes in at the front, another leaves from it", { { 0, 8 }, { 10, 8 }, 37 } },
    };

    for (const auto& c : cases)
    {
        CascadeRig rig (48000.0f, c.run.channels);
        const auto signal = renderReorder (c.run, rig);
        const auto fresh = renderFresh (c.run.after, c.run.channels);

        for (std::size_t ch = 0; ch < c.run.channels; ++ch)
        {
            const auto step = largestStep (signal.channel (ch), reorderAt - 256, reorderAt + 256);
            EXPECT_LT (step, stepLimit) << c.name << ", channel " << ch;

            EXPECT_LT (settledDifference (signal.channel (ch), fresh.channel (ch)), 1.0e-5) << c.name << ", channel " << ch;
        }

        EXPECT_EQ (played (*rig.cascade), blocksAt (*rig.cascade, [&]
        {
            std::vector<int> expected;

            for (const auto& tag : c.run.after)
                expected.push_back ((int) *tag);

            return expected;
        }())) << c.name;
    }
}

TEST (FeedbackCascade, AReorderDuringAReorderLandsOnTheLatestOrder)
{
    // The second order comes while the first one's fades still run; the cascade ends in it
    // and plays as a fresh cascade with it does, and nothing steps on the way.
    struct Case
    {
        const char* name;
        ReorderRun run;
    };

    const Case cases[] {
        { "a third order", { { 0, 8 }, { 8, 0 }, 64, 1, 16, { 10, 0, 8 } } },
        { "back to the first, passes of 16", { { 0, 8 }, { 8, 0 }, 16, 1, 32, { 0, 8 } } },
        { "a third order, two channels, passes of 37", { { 0, 8, 10 }, { 10, 8, 0 }, 37, 2, 37, { 8, 10 } } },
    };

    for (const auto& c : cases)
    {
        CascadeRig rig (48000.0f, c.run.channels);
        const auto signal = renderReorder (c.run, rig);
        const auto fresh = renderFresh (c.run.again, c.run.channels);

        std::vector<int> expected;

        for (const auto& tag : c.run.again)
            expected.push_back ((int) *tag);

        EXPECT_EQ (played (*rig.cascade), blocksAt (*rig.cascade, expected)) << c.name;

        for (std::size_t ch = 0; ch < c.run.channels; ++ch)
        {
            EXPECT_LT (largestStep (signal.channel (ch), reorderAt - 256, reorderAt + 512), stepLimit) << c.name;

            EXPECT_LT (settledDifference (signal.channel (ch), fresh.channel (ch)), 1.0e-5) << c.name << ", channel " << ch;
        }
    }
}

TEST (FeedbackCascade, AChannelThatIsNeverRunDoesNotHoldTheOrderBack)
{
    // Prepared for two channels, run on the first alone: the reorder's fades never end on
    // the second, yet the next order lands once the first is far enough ahead.
    CascadeRig rig (48000.0f, 2);
    configureReorder (rig);
    rig.cascade->setEffectOrder (items ({ 0, 8 }));
    std::vector<float> samples (64, 0.5f);

    for (int pass = 0; pass < 64; ++pass)
        rig.runPass (samples.data(), 0, 64);

    rig.cascade->setEffectOrder (items ({ 8, 0 }));
    rig.runPass (samples.data(), 0, 64);
    rig.cascade->setEffectOrder (items ({ 10 }));

    for (int pass = 0; pass < 200; ++pass)
        rig.runPass (samples.data(), 0, 64);

    EXPECT_EQ (played (*rig.cascade), blocksAt (*rig.cascade, { 10 }));
}

TEST (FeedbackCascade, ABlockThatMovesOrLeavesPlaysNothingOfItsOldTail)
{
    // A delay block full of echoes, moved before the utility during silence, or taken out
    // and put back: its echoes were recorded at its old place, so it is cleared on the way
    // either way and plays nothing of them.
    for (const bool moveOnly : { true, false })
    {
        CascadeRig rig (48000.0f, 1);
        setLoudSettings (*rig.parameters);
        rig.parameters->set (P::FeedbackDelayFeedback, 0.9f);
        rig.parameters->set (P::FeedbackDelayFreeTime, 100.0f);
        rig.parameters->set (P::FeedbackDelayDryWet, 1.0f);
        rig.parameters->set (P::FeedbackUtilityGain, 0.0f);
        rig.parameters->set (P::FeedbackUtilityPan, 0.0f);
        rig.cascade->setEffectOrder (items ({ 8, 7 }));
        rig.cascade->setBlockEnabled (7, true);
        rig.cascade->setBlockEnabled (8, true);

        ChannelBuffers noise (1, 4800);
        noise.channel (0) = makeNoise (4800, 7, 0.9f);
        rig.run (noise);

        rig.cascade->setEffectOrder (moveOnly ? items ({ 7, 8 }) : items ({ 8 }));
        ChannelBuffers during (1, 480);
        rig.run (during);

        rig.cascade->setEffectOrder (items ({ 7, 8 }));
        ChannelBuffers after (1, 9600);
        rig.run (after);
        EXPECT_LT (peakOf (after.channel (0)), 1.0e-6) << (moveOnly ? "moved" : "taken out and put back");
    }
}

TEST (FeedbackCascade, ABlockPutBackInTheOrderPlaysNothingOfItsOldState)
{
    // Filled with noise, taken out of the order for a second of silence, put back: on
    // silence it must stay silent (it would replay its store or ring out its filter).
    for (const int block : { 7, 5, 10 })
    {
        CascadeRig rig (48000.0f, 1);
        setLoudSettings (*rig.parameters);
        rig.parameters->set (P::FeedbackDelayFeedback, 0.95f);
        rig.parameters->set (P::FeedbackDelayFreeTime, 500.0f);
        rig.parameters->set (P::FeedbackDelayDryWet, 1.0f);
        rig.parameters->set (P::PitchShifterGrainSize, 500.0f);
        rig.parameters->set (P::LowPassResonance, 12.0f);
        rig.cascade->setEffectOrder (items ({ block }));
        rig.cascade->setBlockEnabled (block, true);

        ChannelBuffers noise (1, 4800);
        noise.channel (0) = makeNoise (4800, 3, 0.9f);
        rig.run (noise);

        rig.cascade->setEffectOrder (items ({}));
        ChannelBuffers away (1, 48000);
        rig.run (away);

        rig.cascade->setEffectOrder (items ({ block }));
        ChannelBuffers back (1, 9600);
        rig.run (back);
        EXPECT_LT (peakOf (back.channel (0)), 1.0e-6) << "block " << block;
    }
}

TEST (FeedbackCascade, ThePitchShifterForgetsItsStoreWhenSwitchedOffAndOnTheKill)
{
    for (const bool kill : { false, true })
    {
        CascadeRig rig (48000.0f, 1);
        setLoudSettings (*rig.parameters);
        rig.parameters->set (P::PitchShifterGrainSize, 500.0f);
        rig.cascade->setEffectOrder (items ({ 5 }));
        rig.cascade->setBlockEnabled (5, true);

        ChannelBuffers noise (1, 4800);
        noise.channel (0) = makeNoise (4800, 5, 0.9f);
        rig.run (noise);

        if (kill)
        {
            // What the delay's kill does through its container, channel by channel.
            rig.cascade->resetChannelAll (0);
        }
        else
        {
            rig.cascade->setBlockEnabled (5, false);
            rig.cascade->setBlockEnabled (5, true);

            // The one pass it fades out over before it is cleared.
            ChannelBuffers fadeOut (1, EffectBlock::fadeLength);
            rig.run (fadeOut);
        }

        // Rings of the fixed filters fade within a few ms; old grains would sound for the
        // length of a grain.
        ChannelBuffers settle (1, 2400);
        rig.run (settle);
        ChannelBuffers silence (1, 9600);
        rig.run (silence);
        EXPECT_LT (peakOf (silence.channel (0)), 1.0e-4) << (kill ? "kill" : "switch off and on");
    }
}

TEST (FeedbackCascade, TheCascadeShifterGivesTheSameOutputForAnyPassLength)
{
    // The switch on, ramping off, settled at 0, and on again: passes of 64, 1 and 37
    // samples give the same output.
    constexpr std::size_t length = 6000;
    std::vector<float> onOff (length, 0.0f);

    for (std::size_t i = 0; i < length; ++i)
    {
        if (i < 1000)
            onOff[i] = 1.0f;
        else if (i < 1960)
            onOff[i] = 1.0f - (float) (i - 1000) / 960.0f;
        else if (i >= 3003 && i < 3963)
            onOff[i] = (float) (i - 3003) / 960.0f;
        else if (i >= 3963)
            onOff[i] = 1.0f;
    }

    const auto input = makeSine (length, 440.0, 48000.0, 0.7);

    const auto render = [&] (std::size_t pass)
    {
        CascadeRig rig (48000.0f, 1);
        rig.cascade->setEffectOrder (items ({}));
        rig.parameters->set (P::CascadeShifter, 150.0f);

        ChannelBuffers signal (1, length);
        signal.channel (0) = input;

        for (std::size_t start = 0; start < length; start += pass)
        {
            rig.parameters->setBuffer (P::CascadeShifterOnOff, onOff.data() + start);
            rig.runPass (signal[0] + start, 0, std::min (pass, length - start));
        }

        return signal.channel (0);
    };

    const auto reference = render (64);

    for (const std::size_t pass : { (std::size_t) 1, (std::size_t) 37 })
        EXPECT_TRUE (matchesReference (render (pass), reference, 1.0e-6)) << "passes of " << pass;
}

TEST (FeedbackCascade, TheGateDisplayShowsTheMoreOpenChannel)
{
    // Channel 0 loud, channel 1 silent, run in that order: the display shows channel 0's
    // open gate, not the closed one that ran last.
    CascadeRig rig (48000.0f, 2);
    setLoudSettings (*rig.parameters);
    rig.cascade->setEffectOrder (items ({ 2 }));
    rig.cascade->setBlockEnabled (2, true);

    ChannelBuffers signal (2, 4800);
    signal.channel (0) = makeNoise (4800, 9, 0.9f);
    rig.run (signal);

    auto* gate = dynamic_cast<GateBlock*> (rig.cascade->blocks[2].get());
    ASSERT_NE (gate, nullptr);
    EXPECT_GT (gate->getVisualizable().getVisualizerData().postedValues[0], 0.5f);
}

TEST (FeedbackCascade, EachChannelsGateHearsOnlyItsChannelWhenBothComeInOneCall)
{
    // Left loud, right well below the threshold: the right channel's gate stays shut and
    // the left one opens, whether the channels come in one call (as the delay sends them)
    // or one call each, bit for bit.
    constexpr std::size_t length = 4800;
    ChannelBuffers input (2, length);
    input.channel (0) = makeNoise (length, 9, 0.9f);
    input.channel (1) = makeNoise (length, 10, 0.02f);

    for (const auto pass : { std::size_t { 1 }, std::size_t { 64 }, std::size_t { 333 } })
    {
        const auto render = [&] (bool together)
        {
            CascadeRig rig (48000.0f, 2);
            setLoudSettings (*rig.parameters);
            rig.cascade->setEffectOrder (items ({ 2 }));
            rig.cascade->setBlockEnabled (2, true);
            auto signal = input;

            for (std::size_t start = 0; start < length; start += pass)
            {
                const auto n = std::min (pass, length - start);

                rig.runStereoPass (signal, start, n, together);
            }

            return signal;
        };

        const auto apart = render (false);
        const auto together = render (true);

        for (std::size_t c = 0; c < 2; ++c)
            EXPECT_EQ (together.channel (c), apart.channel (c)) << "passes of " << pass << ", channel " << c;

        const auto peakFrom = [] (const std::vector<float>& x, std::size_t from)
        {
            auto peak = 0.0f;

            for (auto i = from; i < x.size(); ++i)
                peak = std::max (peak, std::fabs (x[i]));

            return peak;
        };

        // Past the fixed filters' settling: the shut gate leaves at most its closed level.
        EXPECT_LT (peakFrom (together.channel (1), 2400), 0.02f * 1.0e-3f) << "passes of " << pass;
        EXPECT_GT (peakFrom (together.channel (0), 2400), 0.5f) << "passes of " << pass;
    }
}

TEST (FeedbackCascade, AResetEndsEveryFadeSoTheCascadePlaysAsAFreshOneWithTheSameSettings)
{
    // A change starts a fade (or a fade out and a clear); the reset comes at once or in the
    // middle of the fade. What follows is, bit for bit, what a fresh cascade with the final
    // settings plays after the reset its prepare brings: a block on and in the slots from
    // the first sample, a block off or out of them not at all.
    struct Case
    {
        const char* name;
        int block;
        bool enabledBefore, enabledAfter;
        std::vector<std::optional<std::int64_t>> orderBefore, orderAfter;
        std::size_t playedBeforeReset;
        std::size_t fadeAfterReset;
    };

    const Case cases[] {
        { "utility switched on, reset at once", 8, false, true, { 8 }, { 8 }, 0, EffectBlock::fadeLength },
        { "utility switched on, reset mid-fade", 8, false, true, { 8 }, { 8 }, 16, EffectBlock::fadeLength },
        { "low-pass enters the slots, reset at once", 10, true, true, { 8 }, { 8, 10 }, 0, EffectBlock::fadeLength },
        { "low-pass switched off, reset mid-fade", 10, true, false, { 10 }, { 10 }, 16, 0 },
        { "low-pass leaves the slots, reset mid-fade", 10, true, true, { 10 }, { 8 }, 16, 0 },
        { "utility switched off and on, reset at once", 8, true, true, { 8 }, { 8 }, 0, EffectBlock::fadeLength },
    };

    constexpr std::size_t length = 2048;
    const auto sine = makeSine (length, 100.0, 48000.0, 1.0, 0.4);

    const auto configure = [] (CascadeRig& rig)
    {
        setLoudSettings (*rig.parameters);
        rig.parameters->set (P::FeedbackUtilityGain, -12.0f);
        rig.parameters->set (P::LowPassFrequency, 400.0f);
    };

    for (const auto& c : cases)
    {
        CascadeRig played (48000.0f, 1);
        configure (played);
        played.cascade->setEffectOrder (items (c.orderBefore));
        played.cascade->setBlockEnabled (c.block, c.enabledBefore);

        ChannelBuffers warmUp (1, length);
        warmUp.channel (0) = sine;
        played.run (warmUp);

        // Off and on between two passes leaves a clear waiting, as from another thread.
        if (c.enabledBefore && c.enabledAfter && c.orderBefore == c.orderAfter)
            played.cascade->setBlockEnabled (c.block, false);

        played.cascade->setEffectOrder (items (c.orderAfter));
        played.cascade->setBlockEnabled (c.block, c.enabledAfter);

        if (c.playedBeforeReset > 0)
            played.runPass (warmUp[0], 0, c.playedBeforeReset);

        played.cascade->resetAll();

        CascadeRig fresh (48000.0f, 1);
        configure (fresh);
        fresh.cascade->setEffectOrder (items (c.orderAfter));
        fresh.cascade->setBlockEnabled (c.block, c.enabledAfter);
        fresh.cascade->resetAll();

        EXPECT_EQ (played.cascade->blocks[(std::size_t) c.block]->getFadePosition (0), c.fadeAfterReset) << c.name;

        ChannelBuffers afterReset (1, length), fromFresh (1, length);
        afterReset.channel (0) = sine;
        fromFresh.channel (0) = sine;
        played.run (afterReset);
        fresh.run (fromFresh);

        EXPECT_TRUE (afterReset.channel (0) == fromFresh.channel (0)) << c.name;
        EXPECT_FALSE (afterReset.channel (0) == sine) << c.name << ": the cascade must change the signal";
    }
}

TEST (FeedbackCascade, ACallWithBothChannelsSoundsAsOneCallForEachChannelBitForBit)
{
    // Blocks fading in, out and leaving the slots, a per-channel shifter switch (on for the
    // right only, ramping), and NaN, infinities and a huge sample in the loop (one while
    // only the shifter runs, on the left, where it must not), in passes of several
    // lengths: the two-channel call against one call per channel.
    constexpr std::size_t length = 6000;
    ChannelBuffers input (2, length), onOff (2, length);
    input.channel (0) = makeNoise (length, 81, 0.8f);
    input.channel (1) = makeNoise (length, 82, 0.8f);
    input.channel (0)[1000] = std::numeric_limits<float>::quiet_NaN();
    input.channel (1)[1500] = std::numeric_limits<float>::infinity();
    input.channel (0)[2100] = 1.0e30f;
    input.channel (0)[2300] = -std::numeric_limits<float>::infinity();
    input.channel (0)[5700] = std::numeric_limits<float>::infinity(); // nothing plays by then

    for (std::size_t i = 0; i < length; ++i)
        onOff.channel (1)[i] = i < 2000 ? 0.0f : std::min (1.0f, (float) (i - 2000) / 500.0f);

    // Also with the left switch on from sample 800 but for a gap, so that passes come where
    // both channels are on throughout (they run through the shifter in one go), and the
    // left one starts afresh within them.
    ChannelBuffers bothOn = onOff;

    for (std::size_t i = 0; i < length; ++i)
        bothOn.channel (0)[i] = i < 800 || (i >= 4000 && i < 4100) ? 0.0f : 1.0f;

    struct Event
    {
        std::size_t at;
        std::function<void (FeedbackProcessBlock&)> apply;
    };

    const std::vector<Event> events {
        { 0, [] (FeedbackProcessBlock& c) { c.setEffectOrder (items ({ 0, 8, 10, 3 })); c.setBlockEnabled (0, true); c.setBlockEnabled (10, true); } },
        { 1200, [] (FeedbackProcessBlock& c) { c.setBlockEnabled (8, true); c.setBlockEnabled (3, true); } },
        { 2600, [] (FeedbackProcessBlock& c) { c.setBlockEnabled (0, false); } },
        { 3300, [] (FeedbackProcessBlock& c) { c.setEffectOrder (items ({ 8, 3 })); } },
        { 4400, [] (FeedbackProcessBlock& c) { c.setEffectOrder (items ({ 10, 8, 3 })); c.setBlockEnabled (0, true); } },
        { 5200, [] (FeedbackProcessBlock& c) { c.setEffectOrder (items ({})); } },
    };

    for (auto* switches : { &onOff, &bothOn })
    for (const auto pass : { std::size_t { 1 }, std::size_t { 7 }, std::size_t { 64 } })
    {
        const auto render = [&] (bool together)
        {
            CascadeRig rig (48000.0f, 2);
            setLoudSettings (*rig.parameters);
            rig.parameters->set (P::CascadeShifter, 150.0f);

            auto signal = input;
            std::size_t next = 0;

            for (std::size_t start = 0; start < length; start += pass)
            {
                const auto n = std::min (pass, length - start);

                for (; next < events.size() && events[next].at <= start; ++next)
                    events[next].apply (*rig.cascade);

                rig.parameters->values[P::CascadeShifterOnOff] = ValueContainer (0.0f, nullptr, switches->tableAt (start));

                rig.runStereoPass (signal, start, n, together);
            }

            return signal;
        };

        const auto apart = render (false);
        const auto together = render (true);

        ASSERT_TRUE (sameBits (together, apart, length)) << (switches == &bothOn ? "both switches, " : "") << "passes of " << pass;
    }
}

TEST (FeedbackCascade, FilterBlocksTakingBothChannelsAtOnceSoundAsOneCallForEach)
{
    // The four filter blocks with their settings moving apart in the two channels (a sweep
    // a channel, a resonance ramp, a gain per channel), fading in, out and moving, and a
    // stretch where only the left channel is run, so the channels stand at other points of
    // their fades and control intervals afterwards: the joined calls against a call per
    // channel, bit for bit, in passes of several lengths.
    constexpr std::size_t length = 5000;
    ChannelBuffers input (2, length), frequency (2, length), resonance (2, length), gain (2, length);
    input.channel (0) = makeNoise (length, 91, 0.8f);
    input.channel (1) = makeNoise (length, 92, 0.8f);

    for (std::size_t i = 0; i < length; ++i)
    {
        const auto t = (float) i / (float) length;
        frequency.channel (0)[i] = 200.0f + 6000.0f * t;
        frequency.channel (1)[i] = 5000.0f - 4000.0f * t;
        resonance.channel (0)[i] = -3.0f + 9.0f * t;
        resonance.channel (1)[i] = 6.0f;
        gain.channel (0)[i] = 12.0f * t;
        gain.channel (1)[i] = -6.0f;
    }

    struct Event
    {
        std::size_t at;
        std::function<void (FeedbackProcessBlock&)> apply;
    };

    const std::vector<Event> events {
        { 0, [] (FeedbackProcessBlock& c) { c.setEffectOrder (items ({ 9, 10, 8, 11, 12 }));
                                            for (int b : { 9, 10, 11, 12 }) c.setBlockEnabled (b, true); } },
        { 900, [] (FeedbackProcessBlock& c) { c.setBlockEnabled (8, true); c.setBlockEnabled (10, false); } },
        { 2000, [] (FeedbackProcessBlock& c) { c.setEffectOrder (items ({ 12, 8, 9, 11 })); } },
        { 3100, [] (FeedbackProcessBlock& c) { c.setBlockEnabled (10, true); c.setEffectOrder (items ({ 10, 12, 9 })); } },
    };

    // Only the left channel runs in these passes (one of 64 samples at least, whatever the
    // pass length), while the blocks of the second order fade in.
    constexpr std::size_t leftAloneFrom = 2500, leftAloneTo = 2580;

    for (const auto pass : { std::size_t { 1 }, std::size_t { 7 }, std::size_t { 64 } })
    {
        const auto render = [&] (bool joined)
        {
            CascadeRig rig (48000.0f, 2);
            setLoudSettings (*rig.parameters);
            rig.cascade->setChannelsJoined (joined);

            auto signal = input;
            std::size_t next = 0;

            for (std::size_t start = 0; start < length; start += pass)
            {
                const auto n = std::min (pass, length - start);

                for (; next < events.size() && events[next].at <= start; ++next)
                    events[next].apply (*rig.cascade);

                for (auto index : { P::HighPassFrequency, P::LowPassFrequency, P::BandPassFrequency, P::PeakFilterFrequency })
                    rig.parameters->values[index] = ValueContainer (0.0f, nullptr, frequency.tableAt (start));

                rig.parameters->values[P::BandPassResonance] = ValueContainer (0.0f, nullptr, resonance.tableAt (start));
                rig.parameters->values[P::PeakFilterGain] = ValueContainer (0.0f, nullptr, gain.tableAt (start));

                if (start >= leftAloneFrom && start < leftAloneTo)
                    rig.runPass (signal[0] + start, 0, n);
                else
                    rig.runStereoPass (signal, start, n, true);
            }

            return signal;
        };

        const auto apart = render (false);
        const auto joined = render (true);

        ASSERT_TRUE (sameBits (joined, apart, length)) << "passes of " << pass;
    }
}

TEST (FeedbackCascade, AStereoPassSoundsAsOneCallPerChannelWhileTheShifterComesAndGoes)
{
    // The stereo pass clips its two channels and settles their switches without the channel
    // walk. Against one call per channel: a loud signal the clip must hold, and the shifter
    // switched on, off (settled at 0, with passes at rest in between) and on again, when
    // each channel must start it afresh.
    constexpr std::size_t length = 4096, pass = 128;
    const auto input = loudStereoNoise (length, 81);

    const auto render = [&] (bool together)
    {
        CascadeRig rig (48000.0f, 2);
        rig.cascade->setEffectOrder (items ({ 0 }));
        auto signal = input;

        for (std::size_t start = 0; start < length; start += pass)
        {
            const auto on = (start >= 512 && start < 1024) || (start >= 2048 && start < 3072);
            rig.parameters->set (P::CascadeShifterOnOff, on ? 1.0f : 0.0f);

            // At rest, the delay makes the stereo pass self-contained.
            if (together && rig.cascade->isSelfContained())
            {
                BlockDataWithInOut data;
                data.inOut.setValues (ValueContainer (0.0f, nullptr, signal.tableAt (start)));
                rig.cascade->processSelfContained (data, pass, { 0, 1, false });
                continue;
            }

            rig.runStereoPass (signal, start, pass, together);
        }

        return signal;
    };

    EXPECT_TRUE (sameBits (render (true), render (false), length));
}

TEST (FeedbackCascade, OnlyTheCascadeAtRestIsSelfContainedAndItsSelfContainedCallSoundsAsItsCalls)
{
    // Self-contained: every block off and silent, the order played, the shifter switch a
    // single 0. Then a call of two passes through processSelfContained is bit for bit the
    // two calls of one pass it stands for, clip included (the signal goes past 2).
    struct Case
    {
        const char* name;
        std::function<void (CascadeRig&)> apply;
        bool selfContained;
    };

    std::vector<float> ramp (64);

    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i / 64.0f;

    const std::vector<Case> cases {
        { "at rest", [] (CascadeRig&) {}, true },
        { "a block switched on", [] (CascadeRig& rig) { rig.cascade->setBlockEnabled ((int) EffectBlockIndex::distortion, true); }, false },
        { "a new order not yet played", [] (CascadeRig& rig) { rig.cascade->setEffectOrder (items ({ 3 })); }, false },
        { "the shifter switched on", [] (CascadeRig& rig) { rig.parameters->set (P::CascadeShifterOnOff, 1.0f); }, false },
        { "the shifter switch moving", [&] (CascadeRig& rig) { rig.parameters->setBuffer (P::CascadeShifterOnOff, ramp.data()); }, false },
    };

    constexpr std::size_t length = 2048;
    const auto input = loudStereoNoise (length, 71);

    const auto render = [&] (bool joined)
    {
        CascadeRig rig (48000.0f, 2);
        rig.cascade->setEffectOrder (items ({ 0 }));
        rig.parameters->set (P::CascadeShifterOnOff, 0.0f);
        auto signal = input;

        for (std::size_t start = 0; start < length; start += 128)
        {
            // The first call plays the order: until then there is one to decode.
            if (joined && start > 0)
            {
                EXPECT_TRUE (rig.cascade->isSelfContained());
                BlockDataWithInOut data;
                data.inOut.setValues (ValueContainer (0.0f, nullptr, signal.tableAt (start)));
                rig.cascade->processSelfContained (data, 128, { 0, 1, false });
            }
            else
            {
                rig.runStereoPass (signal, start, 64, true);
                rig.runStereoPass (signal, start + 64, 64, true);
            }
        }

        return signal;
    };

    EXPECT_TRUE (sameBits (render (true), render (false), length));

    for (const auto& c : cases)
    {
        CascadeRig rig (48000.0f, 2);
        rig.cascade->setEffectOrder (items ({ 0 }));
        rig.parameters->set (P::CascadeShifterOnOff, 0.0f);
        runOnePass (rig);
        c.apply (rig);
        EXPECT_EQ (rig.cascade->isSelfContained(), c.selfContained) << c.name;
    }
}
