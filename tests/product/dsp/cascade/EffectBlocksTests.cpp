/*
 * Tests the cascade's effect blocks one at a time, against the bare units they wrap, and chained
 * in the cascade's slots. runBlock drives a single block through a CascadeRig, while renderOrder
 * plays an order through the whole cascade. The wiringCases table supplies the bare units for both
 * the wiring test and the model in renderBareSeries, and its numbers repeat those in
 * setDistinctSettings. Comparisons hold only if both sides use the same noise, the same 64-sample
 * passes and the same random seed, set before anything is prepared. A block fades in when switched
 * on, so tests feed it silence first, read past the fade, or account for it.
 */
#include "tests/product/dsp/cascade/CascadeTestRig.h"

#include <gtest/gtest.h>

#include "framework/dsp/Random.h"
#include "product/dsp/VarneParameterList.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <utility>

using namespace Zenket::DSP;
using namespace Zenket::DSP::Testing;
using namespace CascadeTesting;
namespace P = VarneParamEnum;

namespace
{
    // 32 whole passes of 64 samples, as the loops here never shorten a last pass.
    constexpr std::size_t length = 2048;

    /** Runs block i alone over the channels, as the cascade does: pass by pass, channel by
        channel within a pass. Channels listed in skip are not processed. */
    void runBlock (CascadeRig& rig, int index, ChannelBuffers& signal, std::vector<std::size_t> skip = {})
    {
        // Taken straight from the cascade and called directly, so neither the slot order nor
        // another block plays a part.
        auto& block = *rig.cascade->blocks[(std::size_t) index];

        // Each pass is a full 64 samples, so the signal's length must be a multiple of 64 or the
        // last pass would run beyond the buffer. Callers that size a buffer by fadeLength rely on
        // the same rule.
        for (std::size_t start = 0; start < signal.getNumSamples(); start += 64)
        {
            for (std::size_t c = 0; c < signal.getNumChannels(); ++c)
            {
                if (std::find (skip.begin(), skip.end(), c) != skip.end())
                    continue;

                // The pointer handed over already starts at this pass, so the block has to count
                // from offset 0 each time.
                block.setPassOffset (0);
                block.process (BlockBus (0.0f, signal[c] + start), 64, ChannelRange { c, c, false });
            }
        }
    }

    // Each channel gets its own seed, 7 and 8 by default, so a mix-up of channels shows. Equal
    // arguments give equal noise, which lets two renders be compared without sharing a buffer.
    ChannelBuffers noise (std::size_t channels, std::uint32_t seed = 7)
    {
        ChannelBuffers signal (channels, length);

        for (std::size_t c = 0; c < channels; ++c)
            signal.channel (c) = makeNoise (length, seed + (std::uint32_t) c, 0.5f);

        return signal;
    }

    /** Noise after one pass of silence: a block switched on fades in over the silence, so
        the noise meets the block as it meets its bare units. */
    ChannelBuffers noiseAfterSilence()
    {
        auto signal = noise (2);

        // Overwrites the start in place, so every later sample keeps the position and value it has
        // in noise (2).
        for (std::size_t c = 0; c < 2; ++c)
            std::fill (signal[c], signal[c] + EffectBlock::fadeLength, 0.0f);

        return signal;
    }

    // Looked up by block index, so the entries must stay in the order of EffectBlockIndex. The
    // names also become test names.
    const char* blockNames[] { "distortion", "dust", "gate", "bitcrush", "frequency shifter", "pitch shifter",
                               "ring modulator", "delay", "utility", "high-pass", "low-pass", "band-pass", "peak" };
}

// Runs every test once per block index, each time on a fresh rig with loud settings. No block is
// switched on here; the tests that need one do it themselves.
class EveryEffectBlock : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        setLoudSettings (*rig.parameters);
        // The curve is set on the block and is not among the parameter values, so setLoudSettings
        // does not cover it.
        rig.cascade->getDistortionBlock()->setCurveType (DistortionBlock::pow);
    }

    CascadeRig rig;
};

TEST_P (EveryEffectBlock, DisabledLeavesTheBusBitIdentical)
{
    auto signal = noise (2);
    const auto before = signal.channel (0);
    runBlock (rig, GetParam(), signal);
    // Compared exactly: a disabled block may not even pass the samples through arithmetic that
    // rounds them.
    EXPECT_EQ (signal.channel (0), before);
}

TEST_P (EveryEffectBlock, EnabledChangesTheSignal)
{
    rig.cascade->setBlockEnabled (GetParam(), true);
    auto signal = noise (2);
    // Reads the second channel, so a block that worked on the first one only would fail.
    const auto before = signal.channel (1);
    runBlock (rig, GetParam(), signal);
    EXPECT_NE (signal.channel (1), before);
    // NaN or infinite samples would also differ from the input, so the check above needs this one
    // beside it.
    EXPECT_TRUE (allFinite (signal.channel (1)));
}

TEST_P (EveryEffectBlock, IdenticalChannelsGiveIdenticalOutputs)
{
    rig.cascade->setBlockEnabled (GetParam(), true);
    ChannelBuffers signal (2, length);
    signal.channel (0) = makeNoise (length, 3, 0.5f);
    signal.channel (1) = signal.channel (0);
    runBlock (rig, GetParam(), signal);

    // The pan treats the two sides differently by design, and each dust channel draws its
    // own impulses.
    if (GetParam() == (int) EffectBlockIndex::utility || GetParam() == (int) EffectBlockIndex::dust)
        return;

    EXPECT_EQ (signal.channel (0), signal.channel (1));
}

TEST_P (EveryEffectBlock, EachChannelKeepsItsOwnState)
{
    // Dust channels seed their own sequences when prepared: both rigs start from one seed.
    Random::seed (11);
    // A new rig instead of the fixture's, which was built and prepared before the seed was set.
    CascadeRig both;
    setLoudSettings (*both.parameters);
    both.cascade->getDistortionBlock()->setCurveType (DistortionBlock::pow);
    both.cascade->setBlockEnabled (GetParam(), true);
    auto together = noise (2);
    runBlock (both, GetParam(), together);

    Random::seed (11);
    CascadeRig alone;
    setLoudSettings (*alone.parameters);
    alone.cascade->getDistortionBlock()->setCurveType (DistortionBlock::pow);
    alone.cascade->setBlockEnabled (GetParam(), true);
    auto single = noise (2);
    // Skips channel 1. In the other rig its passes fall between those of channel 0, so any state
    // the two shared would make channel 0 come out different here.
    runBlock (alone, GetParam(), single, { 1 });

    EXPECT_EQ (together.channel (0), single.channel (0));
}

// Range leaves out its end: 0 to 12, one index for each of the 13 names.
INSTANTIATE_TEST_SUITE_P (Blocks, EveryEffectBlock, ::testing::Range (0, 13),
                          [] (const auto& blockInfo) {
                              std::string name = blockNames[blockInfo.param];
                              // Test names may hold only letters, digits and underscores, so
                              // "high-pass" becomes "high_pass". The cast matters because isalnum
                              // is undefined for negative char values.
                              std::replace_if (name.begin(), name.end(), [] (char ch) { return ! std::isalnum ((unsigned char) ch); }, '_');
                              return name;
                          });

//==============================================================================
TEST (EffectBlocks, ThePitchShifterStoreHoldsEveryGrainTheParameterAllows)
{
    // The shifter's heads read up to one grain back: its shortened store must still cover
    // the longest grain the parameter (modulation included, which stays in its range) gives.
    const VarneParameterList list;
    const auto* grain = list.getParameter (Zenket::DSP::ParameterId::of (P::PitchShifterGrainSize));
    ASSERT_NE (grain, nullptr);
    // Asks for twice the longest grain, so a maximum of 100 would need a store of at least 200.
    // Raising the parameter's maximum can therefore mean raising storeLengthMs as well.
    EXPECT_GE (PitchShifterBlock::storeLengthMs, 2.0f * grain->maxValue);
}

TEST (EffectBlocks, NeutralSettingsPassTheSignal)
{
    // A block together with the one parameter value at which it should return its input.
    struct Case
    {
        EffectBlockIndex block;
        std::int64_t parameter;
        float value;
    };

    // Both blocks mix a wet signal with the dry one, and at 0 only the dry one is left.
    for (const auto& c : { Case { EffectBlockIndex::ringModulator, P::RingModulatorAmount, 0.0f },
                           Case { EffectBlockIndex::delay, P::FeedbackDelayDryWet, 0.0f } })
    {
        CascadeRig rig;
        setLoudSettings (*rig.parameters);
        rig.parameters->set (c.parameter, c.value);
        rig.cascade->setBlockEnabled ((int) c.block, true);

        auto signal = noise (2);
        const auto before = signal.channel (0);
        runBlock (rig, (int) c.block, signal);
        // The fade needs no allowance: where the effect returns its input, g x (g x input) + (1 -
        // g^2) x input is the input at every g. The tolerance covers rounding only.
        EXPECT_TRUE (matchesReference (signal.channel (0), before, 1e-6)) << (int) c.block;
    }
}

TEST (EffectBlocks, DistortionScalesTheAmountByCurve)
{
    struct Case
    {
        std::int32_t type;
        // What an input of 0.5 becomes with the parameter at 1: about 0.651 for pow and 0.860 for
        // tanH.
        double expectedAtHalf;
    };

    // Pow at amount 0.4: |x|^0.62. TanH at amount 0.2: tanh (2.5 x) / tanh (2.5).
    const Case cases[] { { DistortionBlock::pow, std::pow (0.5, 1.0 - 0.95 * 0.4) },
                         { DistortionBlock::tanH, std::tanh (2.5 * 0.5) / std::tanh (2.5) } };

    for (const auto& c : cases)
    {
        CascadeRig rig;
        rig.parameters->set (P::DistortionAmount, 1.0f);
        rig.cascade->getDistortionBlock()->setCurveType (c.type);
        rig.cascade->setBlockEnabled ((int) EffectBlockIndex::distortion, true);

        // Read after the block has faded in.
        ChannelBuffers signal (1, 2 * EffectBlock::fadeLength, 0.5f);
        runBlock (rig, (int) EffectBlockIndex::distortion, signal);
        EXPECT_NEAR (signal.channel (0)[EffectBlock::fadeLength + 10], c.expectedAtHalf, 1e-4) << c.type;
    }
}

TEST (EffectBlocks, APerSampleDistortionAmountSoundsAsEachSingleAmountDoes)
{
    // A moving amount (modulated, or ramping after a change) takes the per-sample path:
    // each of its samples must sound as the single amount it holds does, on every curve.
    // Pow also against its closed form: sign (x) |x|^(1 - 0.95 x 0.4 x amount).
    constexpr std::size_t n = 64;
    std::vector<float> amounts (n), input (n);

    for (std::size_t i = 0; i < n; ++i)
    {
        // The amount climbs from 0 at the first sample to exactly 63 / 63 = 1 at the last. The
        // sine starts at 0 and swings to both signs, so zero, positive and negative inputs are all
        // shaped.
        amounts[i] = (float) i / (float) (n - 1);
        input[i] = 0.9f * (float) std::sin (0.3 * (double) i);
    }

    // A mono rig whose distortion has already faded in over silence. Both renders below start from
    // this same state, so they differ only in how the amount arrives, and the closed form needs no
    // fade term.
    const auto fadedInRig = [] (std::int32_t type)
    {
        auto rig = std::make_unique<CascadeRig> (48000.0f, 1);
        rig->parameters->set (P::DistortionAmount, 0.0f);
        rig->cascade->getDistortionBlock()->setCurveType (type);
        rig->cascade->setBlockEnabled ((int) EffectBlockIndex::distortion, true);
        ChannelBuffers silence (1, EffectBlock::fadeLength);
        runBlock (*rig, (int) EffectBlockIndex::distortion, silence);
        return rig;
    };

    for (const auto type : { DistortionBlock::tanH, DistortionBlock::exp, DistortionBlock::pow })
    {
        auto moving = fadedInRig (type);
        // The rig keeps only a pointer, so amounts must neither be resized nor go away while this
        // rig runs. It holds 64 values, exactly the one pass that runBlock makes of this signal.
        moving->parameters->setBuffer (P::DistortionAmount, amounts.data());
        ChannelBuffers fromBuffer (1, n);
        fromBuffer.channel (0) = input;
        runBlock (*moving, (int) EffectBlockIndex::distortion, fromBuffer);

        auto single = fadedInRig (type);
        auto& block = *single->cascade->blocks[(std::size_t) EffectBlockIndex::distortion];
        auto fromSingles = input;

        // Passes of a single sample, each under a constant amount: sample 63, for example, is
        // shaped with the amount fixed at 1.
        for (std::size_t i = 0; i < n; ++i)
        {
            single->parameters->set (P::DistortionAmount, amounts[i]);
            block.setPassOffset (0);
            block.process (BlockBus (0.0f, fromSingles.data() + i), 1, ChannelRange { 0, 0, false });
        }

        EXPECT_TRUE (matchesReference (fromBuffer.channel (0), fromSingles, 1e-5)) << "curve " << type;

        // Only pow is also held to a closed form; for the other curves the agreement of the two
        // paths is the whole test.
        if (type != DistortionBlock::pow)
            continue;

        std::vector<double> expected (n);

        // A negative base with a fractional exponent gives NaN, so the magnitude is shaped and the
        // sign put back. An input of -0.5 at amount 0.5 has the exponent 0.81 and gives about
        // -0.570.
        for (std::size_t i = 0; i < n; ++i)
            expected[i] = std::copysign (std::pow (std::abs ((double) input[i]), 1.0 - 0.95 * 0.4 * (double) amounts[i]), (double) input[i]);

        EXPECT_TRUE (matchesReference (fromBuffer.channel (0), expected, 1e-4));
    }
}

TEST (EffectBlocks, FadesInAndOutOverTheFadeLengthWithTheSameShape)
{
    // The utility scales by k; at fade position g (of fadeLength, moved before each sample)
    // the block gives g x effect (g x input) + (1 - g^2) x input = (1 + g^2 (k - 1)) x input,
    // on the way in as on the way out.
    CascadeRig rig (48000.0f, 1);
    rig.parameters->set (P::FeedbackUtilityGain, -12.0f);
    rig.parameters->set (P::FeedbackUtilityPan, 0.0f);
    const auto utility = (int) EffectBlockIndex::utility;
    constexpr auto x = 0.5f;
    // Hides the file-wide length: in this test it is the length of the fade.
    constexpr auto length = EffectBlock::fadeLength;

    rig.cascade->setBlockEnabled (utility, true);
    ChannelBuffers in (1, 2 * length, x);
    runBlock (rig, utility, in);
    // The scale is measured on the last sample, well past the fade, so the shape is tested without
    // assuming how gain and pan combine.
    const auto k = (double) in.channel (0).back() / x;
    // With k near 1 the shape would be almost flat, and any fade at all would pass.
    ASSERT_LT (k, 0.5);

    // The same rig goes on from the fully faded-in state, so the way out starts at g = 1.
    rig.cascade->setBlockEnabled (utility, false);
    ChannelBuffers out (1, 2 * length, x);
    runBlock (rig, utility, out);

    // With k = 0.25, half-way through the fade (g = 0.5) the factor is 1 + 0.25 x -0.75 = 0.8125,
    // so 0.5 comes out as about 0.406.
    const auto shape = [k] (double g) { return (1.0 + g * g * (k - 1.0)) * (double) x; };

    for (std::size_t i = 0; i < 2 * length; ++i)
    {
        // i + 1, because the position moves before each sample: the first sample is already one
        // step in, and sample length - 1 is at the end of the fade. The min holds it there for the
        // second half of the buffer.
        const auto gIn = (double) std::min (i + 1, length) / (double) length;
        const auto gOut = (double) (length - std::min (i + 1, length)) / (double) length;
        EXPECT_NEAR (in.channel (0)[i], shape (gIn), 1e-6) << "fading in, sample " << i;
        EXPECT_NEAR (out.channel (0)[i], shape (gOut), 1e-6) << "fading out, sample " << i;
    }
}

TEST (EffectBlocks, AnUnknownDistortionTypeProcessesNothing)
{
    CascadeRig rig;
    rig.parameters->set (P::DistortionAmount, 1.0f);
    // The block is still switched on below and the amount is 1, so only the curve type can keep
    // the signal as it is. Shaped by pow or tanH, 0.5 would come out as about 0.651 or 0.860.
    rig.cascade->getDistortionBlock()->setCurveType (7);
    rig.cascade->setBlockEnabled ((int) EffectBlockIndex::distortion, true);

    ChannelBuffers signal (1, 64, 0.5f);
    runBlock (rig, (int) EffectBlockIndex::distortion, signal);
    EXPECT_EQ (signal.channel (0)[10], 0.5f);
}

//==============================================================================
/*  The product's wiring: each block against its bare units, run with the values the block's
    own parameters hold. Every parameter of every block holds a value of its own, so a block
    reading a neighbour's parameter, scaling it wrongly or dropping one comes out different.
*/
namespace
{
    /** Every block parameter at a value no other one holds. */
    void setDistinctSettings (FakeParameters& parameters)
    {
        // The bare units in wiringCases and delayUnits repeat these numbers as literals, so a
        // value changed here has to change there too. The synced time is kept short: 1/64 is 1500
        // samples at 48 kHz, inside the 2048 of the signal, where 1/4 would be 24000 and never be
        // heard.
        const std::pair<std::int64_t, float> settings[] {
            { P::DistortionAmount, 0.7f }, { P::DustDensity, 0.8f }, { P::DustGain, -4.0f },
            { P::FeedbackGateThreshold, -18.0f }, { P::FeedbackGateAttack, 2.0f }, { P::FeedbackGateRelease, 40.0f },
            { P::BitcrushBitDepth, 5.0f }, { P::BitcrushDownsample, 3.0f }, { P::ShifterFrequency, 170.0f },
            { P::PitchShifterGrainSize, 45.0f }, { P::PitchShifterPitch, -5.0f }, { P::RingModulatorFrequency, 310.0f },
            { P::RingModulatorAmount, 0.6f }, { P::FeedbackDelayFreeTime, 6.0f }, { P::FeedbackDelaySyncTime, 1.0f / 64.0f },
            { P::FeedbackDelayFeedback, 0.55f }, { P::FeedbackDelayDryWet, 0.45f }, { P::FeedbackUtilityPan, 0.35f },
            { P::FeedbackUtilityGain, -7.0f }, { P::HighPassFrequency, 900.0f }, { P::HighPassResonance, 2.0f },
            { P::LowPassFrequency, 2500.0f }, { P::LowPassResonance, 4.0f }, { P::BandPassFrequency, 1300.0f },
            { P::BandPassResonance, 5.0f }, { P::PeakFilterFrequency, 1700.0f }, { P::PeakFilterResonance, 1.0f },
            { P::PeakFilterGain, 9.0f }
        };

        for (const auto& [index, value] : settings)
            parameters.set (index, value);
    }

    ValueContainer constant (float value) { return ValueContainer (value); }

    /** The bare units a block wraps and one pass of them over one channel, in place. */
    struct BareUnits
    {
        // Lists the objects so that a caller can prepare them and attach a pool, which must happen
        // before the first pass. The function below holds shared pointers to the same objects.
        std::vector<std::shared_ptr<ProcessBlock>> units;
        // n may be at most 64, the size of the wet buffer in mixedWith.
        std::function<void (float* samples, std::size_t channel, std::size_t n)> pass;
    };

    // Builds a pass that fills a fresh Data on every call, so nothing but the unit's own state
    // carries over from one pass to the next. Callers name Unit and Data; Fill is deduced from the
    // lambda.
    template <typename Unit, typename Data, typename Fill>
    BareUnits oneUnit (std::shared_ptr<Unit> unit, Fill fill)
    {
        return { { unit }, [unit, fill] (float* samples, std::size_t channel, std::size_t n)
        {
            Data data;
            fill (data, BlockBus (0.0f, samples));
            unit->processChild (data, n, ChannelRange { channel, channel, false });
        } };
    }

    // Takes the amount as the unit sees it, after the block's scaling: a parameter of 0.7 arrives
    // as 0.7 x 0.2 = 0.14 for TanH and Exp, and as 0.7 x 0.4 = 0.28 for Pow.
    template <typename Unit, typename Data>
    BareUnits waveshaper (float amount)
    {
        return oneUnit<Unit, Data> (std::make_shared<Unit>(), [amount] (Data& d, BlockBus bus)
        {
            d.bus.setValues (bus);
            d.amount.set (constant (amount));
        });
    }

    // The gain is filled in for every type; the rows for the high-pass, low-pass and band-pass
    // give 0.
    BareUnits biquad (BiquadType type, float frequency, float resonance, float gain)
    {
        return oneUnit<BiquadFilter, BiquadFilterData> (std::make_shared<BiquadFilter> (type), [=] (auto& d, BlockBus bus)
        {
            d.inOut.setValues (bus);
            d.frequency.set (constant (frequency));
            d.resonance.set (constant (resonance));
            d.gain.set (constant (gain));
        });
    }

    /** A unit on a copy of the signal, mixed back with the signal by a dry/wet unit. */
    BareUnits mixedWith (std::shared_ptr<ProcessBlock> unit,
                         std::function<void (ProcessBlock&, float* in, float* wet, std::size_t, std::size_t)> run,
                         float mix)
    {
        auto mixer = DryWet::create();
        // Held by a shared pointer because the lambda is stored in a copyable std::function, whose
        // copies then use one buffer. Both channels use it in turn, which works because each pass
        // fills it before reading it.
        auto wet = std::make_shared<std::vector<float>> (64);
        return { { unit, mixer }, [=] (float* samples, std::size_t channel, std::size_t n)
        {
            // run has to leave the input samples alone and write only to wet, as the mixer reads
            // the input afterwards as its dry signal.
            run (*unit, samples, wet->data(), channel, n);
            DryWetData m;
            m.dry.setValues (BlockBus (0.0f, samples));
            m.wet.setValues (BlockBus (0.0f, wet->data()));
            // The output is the dry buffer itself, so the mix replaces the signal in place and the
            // next stage can read it there.
            m.output.setValues (BlockBus (0.0f, samples));
            m.mix.set (constant (mix));
            mixer->processChild (m, n, ChannelRange { channel, channel, false });
        } };
    }

    /** At the default tempo of 120: a 1/64 note is 31.25 ms. */
    BareUnits delayUnits (bool synced)
    {
        auto delay = Delay::create (5000);
        delay->setSync (synced);

        return mixedWith (delay, [] (ProcessBlock& unit, float* in, float* wet, std::size_t c, std::size_t n)
        {
            DelayData d;
            d.input.setValues (BlockBus (0.0f, in));
            d.output.setValues (BlockBus (0.0f, wet));
            // Both times are filled in whichever mode is chosen, so the sync switch alone decides
            // which one counts. A block that ignored the switch would echo at the wrong distance.
            d.freeTime.set (constant (6.0f));
            d.syncedTime.set (constant (1.0f / 64.0f));
            d.feedback.set (constant (0.55f));
            // mixedWith passes its unit on as a plain ProcessBlock. The cast back is valid because
            // the unit given to it above is this Delay.
            static_cast<Delay&> (unit).processChild (d, n, ChannelRange { c, c, false });
        }, 0.45f);
    }

    // One block, how to set it up, and the units it should equal. Each row makes a test of its own
    // in EffectBlockWiring, and renderBareSeries uses the rows as its stages.
    struct WiringCase
    {
        const char* name;
        EffectBlockIndex block;
        // May be null where the block needs nothing beyond its parameters. As a plain function
        // pointer it takes only lambdas without captures.
        void (*setUp) (FeedbackProcessBlock&);
        // Called anew for each render, so units never bring state over from an earlier one.
        std::function<BareUnits()> bare;
    };

    // Lets GoogleTest print the row's name on a failure instead of the raw bytes of the struct.
    std::ostream& operator<< (std::ostream& out, const WiringCase& c) { return out << c.name; }

    // The order of rows matters for blocks that have several: wiringCaseFor takes the first, so
    // the series tests use tanH and the unsynced delay. renderOrder never calls setUp, so those
    // two rows must describe the state a new cascade starts in.
    const WiringCase wiringCases[] {
        { "distortion_tanh", EffectBlockIndex::distortion, [] (auto& c) { c.getDistortionBlock()->setCurveType (DistortionBlock::tanH); },
          [] { return waveshaper<TanH, TanHData> (0.7f * 0.2f); } },
        { "distortion_exp", EffectBlockIndex::distortion, [] (auto& c) { c.getDistortionBlock()->setCurveType (DistortionBlock::exp); },
          [] { return waveshaper<Exp, ExpData> (0.7f * 0.2f); } },
        { "distortion_pow", EffectBlockIndex::distortion, [] (auto& c) { c.getDistortionBlock()->setCurveType (DistortionBlock::pow); },
          [] { return waveshaper<Pow, PowData> (0.7f * 0.4f); } },
        { "dust", EffectBlockIndex::dust, nullptr, []
          {
              auto dust = std::make_shared<Dust>();
              // The mode is set on the unit itself and is no parameter, so the block has to choose
              // the same one on its own.
              dust->setDustMode (Dust::modulateInput);
              return oneUnit<Dust, DustData> (dust, [] (auto& d, BlockBus bus)
              {
                  d.inOut.setValues (bus);
                  d.density.set (constant (0.8f));
                  d.gain.set (constant (-4.0f));
              });
          } },
        { "gate", EffectBlockIndex::gate, nullptr, []
          {
              return oneUnit<Gate, GateData> (std::make_shared<Gate> (false), [] (auto& d, BlockBus bus)
              {
                  // The gate listens to the very signal it acts on, so detector and audio share
                  // one buffer.
                  d.detector.setValues (bus);
                  d.audio.setValues (bus);
                  d.threshold.set (constant (-18.0f));
                  d.attack.set (constant (2.0f));
                  d.release.set (constant (40.0f));
                  // Hysteresis and closed level have no entry in setDistinctSettings: they are
                  // fixed values that the block has to supply itself.
                  d.hysteresis.set (constant (0.0f));
                  d.closedLevel.set (constant (-90.0f));
              });
          } },
        { "bitcrush", EffectBlockIndex::bitcrush, nullptr, []
          {
              return oneUnit<Bitcrush, BitcrushData> (std::make_shared<Bitcrush>(), [] (auto& d, BlockBus bus)
              {
                  d.inOut.setValues (bus);
                  d.bitDepth.set (constant (5.0f));
                  d.downsampleFactor.set (constant (3.0f));
              });
          } },
        { "frequency_shifter", EffectBlockIndex::frequencyShifter, nullptr, []
          {
              return oneUnit<FrequencyShifter, FrequencyShifterData> (std::make_shared<FrequencyShifter>(), [] (auto& d, BlockBus bus)
              {
                  d.inOut.setValues (bus);
                  d.shift.set (constant (170.0f));
              });
          } },
        { "pitch_shifter", EffectBlockIndex::pitchShifter, nullptr, []
          {
              return oneUnit<GranularPitchShifter, GranularPitchShifterData> (std::make_shared<GranularPitchShifter>(), [] (auto& d, BlockBus bus)
              {
                  d.bus.setValues (bus);
                  d.grainSize.set (constant (45.0f));
                  d.pitch.set (constant (-5.0f));
              });
          } },
        { "ring_modulator", EffectBlockIndex::ringModulator, nullptr, []
          {
              return mixedWith (std::make_shared<RingModulator>(), [] (ProcessBlock& unit, float* in, float* wet, std::size_t c, std::size_t n)
              {
                  // The ring modulator works in place, so it gets a copy and the untouched input
                  // stays available as the dry side. The block's amount of 0.6 is the mix.
                  std::copy (in, in + n, wet);
                  RingModulatorData d;
                  d.inOut.setValues (BlockBus (0.0f, wet));
                  d.frequency.set (constant (310.0f));
                  static_cast<RingModulator&> (unit).processChild (d, n, ChannelRange { c, c, false });
              }, 0.6f);
          } },
        { "delay", EffectBlockIndex::delay, nullptr, [] { return delayUnits (false); } },
        { "delay_synced", EffectBlockIndex::delay, [] (auto& c) { c.getDelayBlock()->setSync (true); },
          [] { return delayUnits (true); } },
        { "utility", EffectBlockIndex::utility, nullptr, []
          {
              // Two units in a row, pan first and then gain, both in place. Both are listed in the
              // units so that the caller prepares each of them.
              auto pan = std::make_shared<Pan>();
              auto gain = Gain::create();
              return BareUnits { { pan, gain }, [pan, gain] (float* samples, std::size_t c, std::size_t n)
              {
                  PanData p;
                  p.inOut.setValues (BlockBus (0.0f, samples));
                  p.pan.set (constant (0.35f));
                  pan->processChild (p, n, ChannelRange { c, c, false });
                  GainData g;
                  g.bus.setValues (BlockBus (0.0f, samples));
                  g.gain.set (constant (-7.0f));
                  gain->processChild (g, n, ChannelRange { c, c, false });
              } };
          } },
        { "high_pass", EffectBlockIndex::highPass, nullptr, [] { return biquad (BiquadType::highPass, 900.0f, 2.0f, 0.0f); } },
        { "low_pass", EffectBlockIndex::lowPass, nullptr, [] { return biquad (BiquadType::lowPass, 2500.0f, 4.0f, 0.0f); } },
        { "band_pass", EffectBlockIndex::bandPass, nullptr, [] { return biquad (BiquadType::bandPass, 1300.0f, 5.0f, 0.0f); } },
        { "peak", EffectBlockIndex::peak, nullptr, [] { return biquad (BiquadType::peak, 1700.0f, 1.0f, 9.0f); } },
    };
}

class EffectBlockWiring : public ::testing::TestWithParam<WiringCase> {};

TEST_P (EffectBlockWiring, MatchesItsBareUnitsRunWithItsOwnParameters)
{
    const auto& c = GetParam();

    // Dust channels seed their own sequences when prepared: block and unit start from one seed.
    Random::seed (23);
    CascadeRig rig;
    setDistinctSettings (*rig.parameters);
    if (c.setUp != nullptr)
        c.setUp (*rig.cascade);

    // Switched on before the first pass, so the fade-in falls within the silence at the start of
    // the signal.
    rig.cascade->setBlockEnabled ((int) c.block, true);
    auto fromBlock = noiseAfterSilence();
    runBlock (rig, (int) c.block, fromBlock);

    Random::seed (23);
    auto bare = c.bare();

    for (auto& unit : bare.units)
    {
        // The same channel count and sample rate as the rig's defaults, and the same order:
        // prepare first, then the pool.
        unit->prepare (2, 48000.0f);
        attachPool (*unit, 2);
    }

    auto fromUnits = noiseAfterSilence();

    for (std::size_t start = 0; start < length; start += 64)
        for (std::size_t channel = 0; channel < 2; ++channel)
            bare.pass (fromUnits[channel] + start, channel, 64);

    // A block switched on fades in over the silence (its units hear silence either way), so
    // past the fade the block is its units exactly.
    const auto pastTheFade = [] (const std::vector<float>& samples)
    {
        return std::vector<float> (samples.begin() + (std::ptrdiff_t) EffectBlock::fadeLength, samples.end());
    };

    for (std::size_t channel = 0; channel < 2; ++channel)
    {
        EXPECT_NE (fromUnits.channel (channel), noise (2).channel (channel)) << "the settings change nothing";
        EXPECT_TRUE (matchesReference (pastTheFade (fromBlock.channel (channel)), pastTheFade (fromUnits.channel (channel)), 1e-6))
            << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P (Blocks, EffectBlockWiring, ::testing::ValuesIn (wiringCases),
                          [] (const auto& row) { return std::string (row.param.name); });

//==============================================================================
/*  Blocks in the cascade's slots, every block switched on, the order given as the
    FeedbackEffects items arrive. A block that read the cascade's input in place of the
    previous block's output, or wrote where the next block does not read, would sound as
    one block alone. The signal starts with one pass of silence: the blocks fade in over it,
    so the noise meets the blocks exactly as it meets their bare units.
*/
namespace
{
    const WiringCase& wiringCaseFor (EffectBlockIndex block)
    {
        // The first row for the block wins. The result is dereferenced without a check against the
        // end, so every block used in an order needs a row.
        return *std::find_if (std::begin (wiringCases), std::end (wiringCases),
                              [block] (const WiringCase& c) { return c.block == block; });
    }

    /** The cascade playing order, with every block on; tweak changes the settings. */
    ChannelBuffers renderOrder (const std::vector<EffectBlockIndex>& order,
                                const std::function<void (FakeParameters&)>& tweak = {})
    {
        // Comes before the rig because its constructor prepares the cascade, and that is when the
        // dust channels draw their seeds.
        Random::seed (23);
        CascadeRig rig;
        setDistinctSettings (*rig.parameters);

        if (tweak)
            tweak (*rig.parameters);

        // Blocks missing from the order are switched on as well, so a block that sounded without
        // holding a slot would show up against the model.
        for (int block = 0; block < (int) CascadeOrder::numBlocks; ++block)
            rig.cascade->setBlockEnabled (block, true);

        std::vector<std::optional<std::int64_t>> tags;

        for (auto block : order)
            tags.push_back ((std::int64_t) block);

        rig.cascade->setEffectOrder (items (tags));
        auto signal = noiseAfterSilence();
        rig.run (signal);
        return signal;
    }

    /** The naive model: each block's bare units in turn, then the loop's fixed 15 Hz
        high-pass and 22 kHz low-pass, pass by pass and channel by channel. */
    ChannelBuffers renderBareSeries (const std::vector<EffectBlockIndex>& order)
    {
        Random::seed (23);
        std::vector<BareUnits> stages;

        // Each entry makes fresh units, so a render does not depend on the ones before it.
        for (auto block : order)
            stages.push_back (wiringCaseFor (block).bare());

        stages.push_back (biquad (BiquadType::highPass, 15.0f, -3.0f, 0.0f));
        stages.push_back (biquad (BiquadType::lowPass, 22000.0f, -3.0f, 0.0f));

        for (auto& stage : stages)
        {
            for (auto& unit : stage.units)
            {
                unit->prepare (2, 48000.0f);
                attachPool (*unit, 2);
            }
        }

        auto signal = noiseAfterSilence();

        for (std::size_t start = 0; start < length; start += 64)
            for (std::size_t channel = 0; channel < 2; ++channel)
                for (auto& stage : stages)
                    stage.pass (signal[channel] + start, channel, 64);

        return signal;
    }

    // The largest gap between two samples at the same position. b must be at least as long as a.
    double largestDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        double largest = 0.0;

        for (std::size_t i = 0; i < a.size(); ++i)
            largest = std::max (largest, (double) std::abs (a[i] - b[i]));

        return largest;
    }

    struct PairCase
    {
        std::string name;
        EffectBlockIndex first, second;
    };

    std::ostream& operator<< (std::ostream& out, const PairCase& c) { return out << c.name; }

    std::string snakeName (EffectBlockIndex block)
    {
        // Only spaces and hyphens need replacing, as the names hold no other signs: "low-pass"
        // becomes "low_pass".
        std::string name = blockNames[(std::size_t) block];
        std::replace_if (name.begin(), name.end(), [] (char ch) { return ch == ' ' || ch == '-'; }, '_');
        return name;
    }

    PairCase pair (EffectBlockIndex first, EffectBlockIndex second)
    {
        // Bitcrush followed by the low-pass gives "bitcrush_then_low_pass", which serves as the
        // test's name.
        return { snakeName (first) + "_then_" + snakeName (second), first, second };
    }

    /** Bitcrush with distortion and with the low-pass both ways, the same without bitcrush
        as a control, then every other block before and after the utility. */
    std::vector<PairCase> pairCases()
    {
        using B = EffectBlockIndex;
        std::vector<PairCase> cases { pair (B::bitcrush, B::distortion), pair (B::distortion, B::bitcrush),
                                      pair (B::bitcrush, B::lowPass), pair (B::lowPass, B::bitcrush),
                                      pair (B::distortion, B::lowPass), pair (B::lowPass, B::distortion) };

        for (int block = 0; block < (int) CascadeOrder::numBlocks; ++block)
        {
            // Leaves out the utility paired with itself. None of the six pairs above contains the
            // utility, so no test name occurs twice.
            if (block == (int) B::utility)
                continue;

            cases.push_back (pair ((B) block, B::utility));
            cases.push_back (pair (B::utility, (B) block));
        }

        return cases;
    }
}

class CascadePair : public ::testing::TestWithParam<PairCase> {};

TEST_P (CascadePair, DiffersFromEachBlockAloneAndIsTheirUnitsInSeries)
{
    const auto& c = GetParam();
    // Every render here starts from the same seed and the same noise, so differences come from the
    // blocks alone.
    auto pair = renderOrder ({ c.first, c.second });
    auto firstAlone = renderOrder ({ c.first });
    auto secondAlone = renderOrder ({ c.second });
    auto model = renderBareSeries ({ c.first, c.second });

    for (std::size_t channel = 0; channel < 2; ++channel)
    {
        // Two checks against the single blocks and one against the model: if either block dropped
        // out, the pair would sound as the other one alone. The difference asked for is a hundred
        // times the tolerance given to the model.
        EXPECT_GT (largestDifference (pair.channel (channel), firstAlone.channel (channel)), 1e-3)
            << "the second block is lost, channel " << channel;
        EXPECT_GT (largestDifference (pair.channel (channel), secondAlone.channel (channel)), 1e-3)
            << "the first block is lost, channel " << channel;
        EXPECT_TRUE (matchesReference (pair.channel (channel), model.channel (channel), 1e-5)) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P (Pairs, CascadePair, ::testing::ValuesIn (pairCases()),
                          [] (const auto& row) { return row.param.name; });

TEST (CascadePairs, AnyBlockThenTheUtilityIsThatBlockScaled)
{
    // Centred at -12 dB the utility only scales, and the loop's fixed filters are linear:
    // any block followed by it gives the block's own output times the utility's gain.
    // That holds without a model of the block, so it checks the routing alone.
    const auto expectedScale = std::pow (10.0, -12.0 / 20.0);

    for (int block = 0; block < (int) CascadeOrder::numBlocks; ++block)
    {
        if (block == (int) EffectBlockIndex::utility)
            continue;

        // Used for all three renders, so they differ only in the order they play.
        const auto centredAtMinus12 = [] (FakeParameters& parameters)
        {
            parameters.set (P::FeedbackUtilityPan, 0.0f);
            parameters.set (P::FeedbackUtilityGain, -12.0f);
        };

        const auto b = (EffectBlockIndex) block;
        // No block in any slot, which leaves the loop's fixed filters alone as the baseline for
        // the check below.
        auto nothing = renderOrder ({}, centredAtMinus12);
        auto alone = renderOrder ({ b }, centredAtMinus12);
        auto scaled = renderOrder ({ b, EffectBlockIndex::utility }, centredAtMinus12);

        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            std::vector<double> expected;

            for (auto x : alone.channel (channel))
                expected.push_back (expectedScale * x);

            // Makes sure the block is heard at all. If it were skipped in both renders, the scaled
            // comparison below would still hold.
            EXPECT_GT (largestDifference (alone.channel (channel), nothing.channel (channel)), 1e-3)
                << blockNames[block] << " changes nothing";
            EXPECT_TRUE (matchesReference (scaled.channel (channel), expected, 1e-5))
                << blockNames[block] << ", channel " << channel;
        }
    }
}
