/*
 * Checks the oscillator, white noise, sample-and-hold and random oscillator against values worked
 * out independently in the test. The expected waveforms come from closed forms, and the noise from
 * a second implementation of the generator, which the random oscillator test also uses. Many tests
 * hand over phases in the same buffer that receives the output. Several cut one signal into calls
 * of different sizes while keeping the same unit, so that phase, noise state and held values must
 * carry over from call to call.
 */
#include "framework/units/Oscillator.h"
#include "framework/units/PhaseMath.h"
#include "framework/units/SampleAndHold.h"
#include "framework/units/WhiteNoise.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

constexpr float rate = 48000.0f;

/** The generator written out by hand: the low 31 bits of the state, centred and scaled,
    then state = state x 435898247 + 382842987 modulo 2^32. */
std::vector<double> referenceNoise (std::size_t n, std::uint64_t state = 404933)
{
    std::vector<double> out (n);

    for (auto& x : out)
    {
        // The first state, 404933, gives (404933 - 2^30) / 2^30 = -0.99962. The next state is
        // 3991699022, above 2^31, so only its remainder 1844215374 counts and gives 0.71756.
        x = ((double) (state % 2147483648ull) - 1073741824.0) / 1073741824.0;
        // The state stays below 2^32 and the multiplier is below 2^29, so the product fits in 64
        // bits and the modulo sees the exact value.
        state = (state * 435898247ull + 382842987ull) % 4294967296ull;
    }

    return out;
}

// Returns a block that is ready for process(), with prepare() called before the pool is attached.
// Tests that use two channels must ask for them here.
template <typename Block>
std::shared_ptr<Block> makeBlock (std::size_t numChannels = 1)
{
    auto block = std::make_shared<Block>();
    block->prepare (numChannels, rate);
    attachPool (*block);
    return block;
}

/** The oscillator's output for one waveform over the given phases, one call. */
std::vector<float> shapeOf (int waveform, std::vector<float> phases, float pulseWidth = 0.5f)
{
    // A new oscillator for each call, so no result depends on the waveform or phase of an earlier
    // one.
    auto oscillator = makeBlock<Oscillator>();
    oscillator->setWaveform (waveform);

    OscillatorData data;
    // The vector holds the phases on entry and the waveform on return. It is this function's own
    // copy, so callers can still compare against their phases afterwards.
    data.output = BlockBus (0.0f, phases.data());
    data.pulseWidth = pulseWidth;
    data.phaseSupplied = true;
    oscillator->process (data, phases.size(), { 0, 0, false });
    return phases;
}

//==============================================================================
TEST (Oscillator, WaveformsOverTheQuarterPhases)
{
    struct Case
    {
        int waveform;
        std::string name;
        std::vector<float> expected; // at phases 0, 0.25, 0.5, 0.75
    };

    // The falling ramp starts at 1 here although the waveform has a phase offset of 0.25: that
    // offset must not be added to phases the caller supplies.
    const std::vector<Case> cases {
        { Oscillator::cosine, "cosine", { 1.0f, 0.0f, -1.0f, 0.0f } },
        { Oscillator::sine, "sine", { 0.0f, 1.0f, 0.0f, -1.0f } },
        { Oscillator::triangle, "triangle", { 1.0f, 0.0f, -1.0f, 0.0f } },
        { Oscillator::risingRamp, "rising ramp", { -1.0f, -0.5f, 0.0f, 0.5f } },
        { Oscillator::fallingRamp, "falling ramp", { 1.0f, 0.5f, 0.0f, -0.5f } },
        { Oscillator::pulse, "pulse", { 1.0f, 1.0f, -1.0f, -1.0f } },
    };

    for (const auto& c : cases)
    {
        const auto out = shapeOf (c.waveform, { 0.0f, 0.25f, 0.5f, 0.75f });

        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR (out[i], c.expected[i], 1.0e-6f) << c.name << " at phase " << 0.25 * (double) i;
    }
}

// The 480 steps include phase 0.5 exactly, at i = 240, where the pulse must already be low and the
// triangle turns at -1.
TEST (Oscillator, WaveformsAgainstTheirClosedFormsOverACycle)
{
    std::vector<float> phases (480);

    for (std::size_t i = 0; i < phases.size(); ++i)
        phases[i] = (float) i / 480.0f;

    const std::vector<std::pair<int, double (*) (double)>> forms {
        { Oscillator::cosine, [] (double p) { return std::cos (6.283185307179586 * p); } },
        { Oscillator::sine, [] (double p) { return std::sin (6.283185307179586 * p); } },
        { Oscillator::triangle, [] (double p) { return p < 0.5 ? 1.0 - 4.0 * p : 4.0 * p - 3.0; } },
        { Oscillator::risingRamp, [] (double p) { return 2.0 * p - 1.0; } },
        { Oscillator::fallingRamp, [] (double p) { return 1.0 - 2.0 * p; } },
        { Oscillator::pulse, [] (double p) { return p < 0.5 ? 1.0 : -1.0; } },
    };

    for (const auto& [waveform, form] : forms)
    {
        const auto out = shapeOf (waveform, phases);
        std::vector<double> expected (phases.size());

        // The form is evaluated at the float phase the oscillator received, not at the exact i /
        // 480, so rounding of the phase doesn't count as an error of the waveform.
        for (std::size_t i = 0; i < phases.size(); ++i)
            expected[i] = form ((double) phases[i]);

        EXPECT_TRUE (matchesReference (out, expected, 2.0e-6)) << "waveform " << waveform;
    }
}

TEST (Oscillator, CosineBringsAPhaseFromOutsideOneCycleIntoItWhereverItStands)
{
    // A block wholly inside one cycle skips the wrap; one phase outside anywhere in it (the
    // vector body, its tail, a lone sample) must still be wrapped, the others untouched.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        std::size_t length;
        std::size_t at;
        float outside;
    };

    // A position equal to the length marks the case with no outside phase. Both 1 and -1 count as
    // outside. Sample 36 is the last of an odd length, so it is left over after any even vector
    // width.
    const std::vector<Case> cases {
        { 37, 37, 0.0f }, // none outside
        { 37, 0, 1.25f }, { 37, 17, -2.75f }, { 37, 36, 1.0f }, { 37, 33, -1.0f },
        { 1, 0, 3.125f }, { 64, 8, nan }, { 64, 63, -inf }, { 9, 4, 123456.7f },
    };

    for (const auto& c : cases)
    {
        std::vector<float> phases (c.length);

        // These phases lie strictly between -1 and 1 and take both signs, so negative phases that
        // need no wrap are covered as well.
        for (std::size_t i = 0; i < c.length; ++i)
            phases[i] = std::sin (0.7f * (float) i) * 0.999f;

        if (c.at < c.length)
            phases[c.at] = c.outside;

        const auto out = shapeOf (Oscillator::cosine, phases);

        // The comparison is exact, so skipping the wrap may not change even the last bit. It also
        // demands a real number for the NaN phase, because NaN never equals itself.
        for (std::size_t i = 0; i < c.length; ++i)
            ASSERT_EQ (out[i], PhaseMath::cosineOfCycles (PhaseMath::fractionOf (phases[i])))
                << "length " << c.length << ", outside at " << c.at << ", sample " << i;
    }
}

TEST (Oscillator, PulseIsHighFromTheWidthUpwardsAfterTheHalfCycleShift)
{
    struct Case
    {
        float width;
        float phase;
        float expected;
    };

    // The level is high when the phase plus a half cycle, wrapped, reaches the width. At width
    // 0.25, phase 0.6 becomes 0.1 and is low, while 0.75 becomes 0.25 and is high. Width 0 is high
    // even at its lowest point, phase 0.5, and at width 1 phase 0.2 becomes 0.7 and stays low.
    const std::vector<Case> cases {
        { 0.5f, 0.0f, 1.0f },   // exactly at the width: high, never a level in between
        { 0.5f, 0.1f, 1.0f },  { 0.5f, 0.49f, 1.0f }, { 0.5f, 0.51f, -1.0f }, { 0.5f, 0.99f, -1.0f },
        { 0.25f, 0.6f, -1.0f }, { 0.25f, 0.75f, 1.0f }, { 0.25f, 0.8f, 1.0f }, { 0.25f, 0.1f, 1.0f },
        { 0.0f, 0.5f, 1.0f },  { 1.0f, 0.2f, -1.0f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (shapeOf (Oscillator::pulse, { c.phase }, c.width)[0], c.expected)
            << "width " << c.width << ", phase " << c.phase;
}

// No prepare() is needed here: the waveform number and its offset can be set and read on a bare
// oscillator.
TEST (Oscillator, SetWaveformChecksTheNumberBeforeStoringIt)
{
    Oscillator oscillator;
    EXPECT_EQ (oscillator.getWaveform(), Oscillator::sine);
    EXPECT_EQ (oscillator.getPhaseOffset(), 0.0f);

    oscillator.setWaveform (Oscillator::fallingRamp);
    EXPECT_EQ (oscillator.getWaveform(), Oscillator::fallingRamp);
    EXPECT_EQ (oscillator.getPhaseOffset(), 0.25f);

    // 7 is the first number past the valid range and -1 the last one before it. After each throw
    // the earlier waveform and its offset must still be in place.
    for (const int bad : { 7, -1, 100 })
    {
        EXPECT_THROW (oscillator.setWaveform (bad), std::out_of_range) << bad;
        EXPECT_EQ (oscillator.getWaveform(), Oscillator::fallingRamp) << bad;
        EXPECT_EQ (oscillator.getPhaseOffset(), 0.25f);
        EXPECT_THROW (oscillator.getPhaseOffset (bad), std::out_of_range);
    }

    // All numbers from 0 to 6 must be accepted, and only the falling ramp has an offset. The
    // argument asks about any waveform without selecting it.
    for (int w = 0; w < 7; ++w)
        EXPECT_EQ (oscillator.getPhaseOffset (w), w == Oscillator::fallingRamp ? 0.25f : 0.0f) << w;
}

TEST (Oscillator, LinkedChannelsCopyTheFirstAndUnlinkedOnesFollowTheirOwnPhase)
{
    for (const bool link : { false, true })
    {
        auto oscillator = makeBlock<Oscillator> (2);
        oscillator->setWaveform (Oscillator::risingRamp);

        // The rising ramp is 2p - 1, so phases 0.5, 0.75 and 0 on the second channel give 0, 0.5
        // and -1. These values are exact in float, which allows the comparison without a
        // tolerance.
        ChannelBuffers bus (2, 3);
        bus.channel (0) = { 0.0f, 0.25f, 0.5f };
        bus.channel (1) = { 0.5f, 0.75f, 0.0f };

        OscillatorData data;
        data.output = BlockBus (0.0f, nullptr, bus.table());
        // With linking on, the phases in channel 1 are ignored and overwritten by the first
        // channel's output.
        data.linkChannels = link;
        oscillator->process (data, 3, { 0, 1, false });

        const std::vector<float> first { -1.0f, -0.5f, 0.0f };
        const std::vector<float> second { 0.0f, 0.5f, -1.0f };
        EXPECT_EQ (bus.channel (0), first);
        EXPECT_EQ (bus.channel (1), link ? first : second) << (link ? "linked" : "unlinked");
    }
}

TEST (Oscillator, NoiseWaveformIsTheGeneratorSequenceWhateverThePhase)
{
    auto oscillator = makeBlock<Oscillator> (2);
    oscillator->setWaveform (Oscillator::noise);

    // The constant 0.3 stands where phases would be; if the noise used it, the output would leave
    // the reference sequence.
    ChannelBuffers bus (2, 5, 0.3f);
    OscillatorData data;
    data.output = BlockBus (0.0f, nullptr, bus.table());
    oscillator->process (data, 5, { 0, 1, false });

    // One generator: channel 1 carries on from where channel 0 stopped.
    const auto expected = referenceNoise (10);
    EXPECT_TRUE (matchesReference (bus.channel (0), std::vector<double> (expected.begin(), expected.begin() + 5), 2.0e-7));
    EXPECT_TRUE (matchesReference (bus.channel (1), std::vector<double> (expected.begin() + 5, expected.end()), 2.0e-7));
}

TEST (Oscillator, WithoutASuppliedPhaseItRunsItsOwnAtTheFrequency)
{
    // Free running from phase 0 plus the waveform's own offset, whatever the host's blocks.
    constexpr double pi = 3.14159265358979323846;

    struct Case
    {
        const char* name;
        int waveform;
        float frequency;
        double start;
        double (*shape) (double phase);
    };

    // The falling ramp starts a quarter cycle on, so its first sample is 1 - 2 x 0.25 = 0.5. The
    // negative frequency must run the phase down and wrap it from below 0 to just under 1.
    const Case cases[] {
        { "sine", Oscillator::sine, 440.0f, 0.0, [] (double p) { return std::sin (2.0 * pi * p); } },
        { "cosine", Oscillator::cosine, 1000.0f, 0.0, [] (double p) { return std::cos (2.0 * pi * p); } },
        { "triangle", Oscillator::triangle, 251.0f, 0.0, [] (double p) { return 1.0 - 4.0 * std::min (p, 1.0 - p); } },
        { "rising ramp", Oscillator::risingRamp, 301.0f, 0.0, [] (double p) { return 2.0 * p - 1.0; } },
        { "falling ramp, a quarter cycle on", Oscillator::fallingRamp, 301.0f, 0.25, [] (double p) { return 1.0 - 2.0 * p; } },
        { "sine running backwards", Oscillator::sine, -440.0f, 0.0, [] (double p) { return std::sin (2.0 * pi * p); } },
    };

    constexpr std::size_t length = 4800;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto oscillator = makeBlock<Oscillator>();
        oscillator->setWaveform (c.waveform);

        // The buffer starts at 0.3 so that an oscillator reading it as a phase would give a wrong
        // result.
        std::vector<float> out (length, 0.3f);

        // The oscillator lives outside the callback and the data is rebuilt in each call, so only
        // the unit itself can carry the phase across the boundaries.
        forEachBlock (randomPartition (length, 5, 700), [&] (std::size_t offset, std::size_t n)
        {
            OscillatorData data;
            data.output = BlockBus (0.0f, out.data() + offset);
            data.frequency.set (ValueContainer (c.frequency));
            data.phaseSupplied = false;
            oscillator->process (data, n, { 0, 0, false });
        });

        for (std::size_t i = 0; i < length; ++i)
        {
            // Computed from the sample index, not by accumulation, so the reference has no drift.
            // At -440 Hz sample 1 stands at -0.00917 cycles; floor gives -1 and the phase becomes
            // 0.99083.
            const auto cycles = (double) c.frequency * (double) i / rate + c.start;
            const auto phase = cycles - std::floor (cycles);

            // At a wrap the ramps jump: the float phase may fall on either side of it.
            if (std::min (phase, 1.0 - phase) < 1.0e-5)
                continue;

            // The tolerance leaves room for drift of the running float phase. On a ramp, whose
            // slope is 2 per cycle, 2.0e-4 allows a phase error of 1.0e-4 cycles. Sample 0 is
            // checked only for the falling ramp, since the other cases start on a wrap and are
            // skipped.
            ASSERT_NEAR (out[i], c.shape (phase), 2.0e-4) << "sample " << i;
        }
    }
}

//==============================================================================
TEST (WhiteNoise, GoldenValuesFromTheOscillatorSeedContinueAcrossCalls)
{
    const auto expected = referenceNoise (1000);
    EXPECT_NEAR (expected[0], -0.99962, 1.0e-5);

    // Literal values guard against a mistake made alike in the reference function and in the
    // generator.
    const std::vector<double> golden { -0.999622877, 0.717559410, -0.593142140, -0.571574980, 0.374159534,
                                       -0.473216595, 0.088868526, 0.970838835, 0.854361986, 0.274612231 };

    for (const auto& partition : hostPartitions (1000))
    {
        SCOPED_TRACE (partition.name);
        // A new generator for each partition starts again from the seed, while within a partition
        // it must continue from one call to the next.
        WhiteNoise noise;
        std::vector<float> out (1000);

        forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
        {
            WhiteNoiseData data;
            data.output = BlockBus (0.0f, out.data() + offset);
            noise.process (data, n, { 0, 0, false });
        });

        EXPECT_TRUE (matchesReference (out, expected, 2.0e-7));

        for (std::size_t i = 0; i < golden.size(); ++i)
            EXPECT_NEAR (out[i], golden[i], 2.0e-7) << i;
    }
}

// Whichever end the visit starts from, the first channel visited draws the values and the others
// copy them. All three must show the first 8 values; separate draws would use up 24.
TEST (WhiteNoise, LinkedChannelsCopyTheFirstVisitedOne)
{
    for (const bool reverse : { false, true })
    {
        WhiteNoise noise;
        noise.setLinkChannels (true);
        ChannelBuffers bus (3, 8);

        WhiteNoiseData data;
        data.output = BlockBus (0.0f, nullptr, bus.table());
        noise.process (data, 8, { 0, 2, reverse });

        const auto expected = referenceNoise (8);

        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_TRUE (matchesReference (bus.channel (c), expected, 2.0e-7)) << "channel " << c << (reverse ? " reversed" : "");
    }
}

TEST (WhiteNoise, OutputStaysInItsRange)
{
    // The seed is fixed, so the 200000 values are the same on every run and the statistical limits
    // below can't fail by chance.
    WhiteNoise noise;
    std::vector<float> out (200000);
    noise.generate (out.data(), out.size());

    double low = 0.0, high = 0.0, sum = 0.0;

    for (const auto x : out)
    {
        low = std::min (low, (double) x);
        high = std::max (high, (double) x);
        sum += x;
    }

    EXPECT_GE (low, -1.0);
    EXPECT_LT (high, 1.0);
    // About one value in 2000 should fall below -0.999 and as many above 0.999, roughly 100 each
    // here. A generator scaled too small would miss these limits.
    EXPECT_LT (low, -0.999);
    EXPECT_GT (high, 0.999);
    // Uniform noise over this range has a deviation of about 0.58, so the mean of 200000 values
    // should vary by only about 0.0013, well inside 0.01.
    EXPECT_NEAR (sum / (double) out.size(), 0.0, 0.01);
}

//==============================================================================
TEST (SampleAndHold, TakesThePreviouslySampledValueAtEachTrigger)
{
    auto hold = makeBlock<SampleAndHold>();
    ASSERT_EQ (hold->getNumHeldValues(), 1u);

    // The output starts at -5, a value the unit can't produce from this input, so a sample left
    // unwritten would show.
    std::vector<float> input (40), trigger (40, 0.0f), out (40, -5.0f);

    // Each input equals its index, so an output value tells at which sample it was taken. The
    // trigger at 10 puts out the initial 0 and samples 10; the one at 30 puts out 10 and samples
    // 30.
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = (float) i;

    // Rising through 0.5 at 10 and at 30.
    std::fill (trigger.begin() + 10, trigger.begin() + 20, 1.0f);
    std::fill (trigger.begin() + 30, trigger.end(), 1.0f);

    SampleAndHoldData data;
    data.input = BlockBus (0.0f, input.data());
    data.output = BlockBus (0.0f, out.data());
    data.trigger.set (ValueContainer (0.0f, trigger.data()));
    hold->process (data, 40, { 0, 0, false });

    for (std::size_t i = 0; i < 40; ++i)
        EXPECT_EQ (out[i], i < 30 ? 0.0f : 10.0f) << i;

    EXPECT_EQ (hold->getLastSampled(), 30.0f);

    // The next trigger, in the next call, brings the value sampled at 30.
    std::vector<float> next (10, 0.0f);
    std::fill (next.begin() + 5, next.end(), 1.0f);
    // The last call ended with the trigger high and this one begins low, so the only rise is at
    // sample 5. The output must stay at 10 until then, which shows that the held value survives
    // the call boundary.
    data.trigger.set (ValueContainer (0.0f, next.data()));
    hold->process (data, 10, { 0, 0, false });

    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ (out[i], i < 5 ? 10.0f : 30.0f) << i;
}

TEST (SampleAndHold, HoldsThroughoutWithoutATrigger)
{
    auto hold = makeBlock<SampleAndHold> (2);

    ChannelBuffers input (2, 64, 0.7f);
    ChannelBuffers out (2, 64);
    std::vector<float> trigger (64, 0.0f);
    // A pulse of one sample: the trigger is low again when the call ends, so the same buffer gives
    // a new rising edge in the second call.
    trigger[3] = 1.0f;

    // One trigger per call: the first samples 0.7, the second hands it to both channels.
    SampleAndHoldData data;
    data.input = BlockBus (0.0f, nullptr, input.table());
    data.output = BlockBus (0.0f, nullptr, out.table());
    data.trigger.set (ValueContainer (0.0f, trigger.data()));
    hold->process (data, 64, { 0, 1, false });
    hold->process (data, 64, { 0, 1, false });
    ASSERT_EQ (out.channel (0)[63], 0.7f);
    ASSERT_EQ (out.channel (1)[63], 0.7f);

    struct Case
    {
        std::string name;
        bool hasTrigger;
        float level;
    };

    // Held low, no trigger at all, or held high after the rise of the previous call (which
    // ended low, so its first sample is the one edge): no rising edge, no change.
    data.trigger.set (ValueContainer (1.0f));
    // This uses up the rising edge while the input is still 0.7, so the value held doesn't change
    // and the trigger is left high for the first case below.
    hold->process (data, 64, { 0, 1, false });
    ASSERT_EQ (out.channel (0)[0], 0.7f);

    // The order matters. "high" must come first, straight after a call that ended high; placed
    // after "low" it would be a real rising edge.
    const std::vector<Case> cases { { "high", true, 1.0f }, { "low", true, 0.0f }, { "absent", false, 0.0f } };

    for (const auto& c : cases)
    {
        std::fill (input.channel (0).begin(), input.channel (0).end(), -3.0f);
        // Clears the trigger of the previous case. Without this the "absent" case would still run
        // with the constant low level.
        data.trigger = BlockParameter<1>();

        if (c.hasTrigger)
            data.trigger.set (ValueContainer (c.level));

        hold->process (data, 64, { 0, 1, false });

        for (std::size_t ch = 0; ch < 2; ++ch)
            for (const auto x : out.channel (ch))
                ASSERT_EQ (x, 0.7f) << c.name << ", channel " << ch;
    }

    // Resetting one channel must leave the other's held value alone.
    hold->resetChannel (1);
    EXPECT_EQ (hold->getHeldValue (1), 0.0f);
    EXPECT_EQ (hold->getHeldValue (0), 0.7f);
    hold->reset();
    EXPECT_EQ (hold->getHeldValue (0), 0.0f);
    // reset() clears the held values but keeps the last sampled one, so the two are separate
    // pieces of state.
    EXPECT_EQ (hold->getLastSampled(), 0.7f);
}

//==============================================================================
/** The phase of a sine-free oscillator at frequency: frac (i f / rate), per sample. */
std::vector<float> phaseRamp (std::size_t n, double frequency)
{
    std::vector<float> phase (n);

    for (std::size_t i = 0; i < n; ++i)
    {
        // Each phase comes straight from its index, so errors don't build up over the 9000
        // samples.
        const auto cycles = (double) i * frequency / (double) rate;
        phase[i] = (float) (cycles - std::floor (cycles));
    }

    return phase;
}

TEST (RandomOscillator, StepsExactlyAtEachWrapToTheNoiseTakenAtThePreviousOne)
{
    const std::size_t total = 9000;

    for (const auto frequency : { 1000.0, 700.0, 37.0 })
    {
        const auto phase = phaseRamp (total, frequency);

        // Where the phase wraps from near 1 back to near 0.
        std::vector<std::size_t> wraps;

        // The wraps are found in the same float phases the unit receives, so rounding near a cycle
        // boundary moves the expected step and the real one together.
        for (std::size_t i = 1; i < total; ++i)
            if (phase[i] < phase[i - 1])
                wraps.push_back (i);

        ASSERT_GE (wraps.size(), 3u);

        // The noise advances one value per sample; at wrap k the output takes the value
        // drawn at wrap k - 1 (nothing before the second wrap).
        const auto noise = referenceNoise (total);
        std::vector<double> expected (total, 0.0);

        // At 1000 Hz the wraps fall at 48, 96 and 144. Samples 0 to 95 are expected to be 0, and
        // 96 to 143 hold noise value 48. The last step runs to the end of the signal.
        for (std::size_t k = 1; k < wraps.size(); ++k)
        {
            const auto end = k + 1 < wraps.size() ? wraps[k + 1] : total;

            for (auto i = wraps[k]; i < end; ++i)
                expected[i] = noise[wraps[k - 1]];
        }

        for (const auto& partition : hostPartitions (total))
        {
            SCOPED_TRACE (std::to_string (frequency) + " Hz, " + partition.name);
            auto random = makeBlock<RandomOscillator>();
            // The unit overwrites phases with output, so each partition starts from a new copy.
            // For a wrap on the first sample of a call, the earlier phase is no longer in the
            // buffer and has to come from the unit.
            auto bus = phase;

            forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
            {
                RandomOscillatorData data;
                data.bus = BlockBus (0.0f, bus.data() + offset);
                random->process (data, n, { 0, 0, false });
            });

            EXPECT_TRUE (matchesReference (bus, expected, 2.0e-7));
        }
    }
}

TEST (RandomOscillator, ChannelsOnOnePhaseTakeTheSameStepsWithOneWrapPerCall)
{
    // 440 Hz wraps every 109 samples, so calls of 100 hold at most one wrap each.
    const std::size_t total = 3000;
    const auto phase = phaseRamp (total, 440.0);

    auto random = makeBlock<RandomOscillator> (2);
    ChannelBuffers bus (2, total);
    bus.channel (0) = phase;
    bus.channel (1) = phase;

    // 3000 divides into exactly 30 calls of 100, so no short call is left at the end.
    for (std::size_t offset = 0; offset < total; offset += 100)
    {
        RandomOscillatorData data;
        data.bus = BlockBus (0.0f, nullptr, bus.tableAt (offset));
        random->process (data, 100, { 0, 1, false });
    }

    // Zero tolerance: both channels must take identical values, not merely step at the same
    // samples.
    EXPECT_TRUE (matchesReference (bus.channel (1), bus.channel (0), 0.0));
    // Rules out two silent channels, which would match as well. The wraps at 110 and 219 come
    // early enough for the output to leave 0.
    EXPECT_GT (peakOf (bus.channel (0)), 0.0);
}

} // namespace
} // namespace Zenket::DSP
