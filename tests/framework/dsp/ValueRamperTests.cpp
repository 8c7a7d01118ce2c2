/*
 * Checks three smoothers against values worked out by hand or by reference code in double
 * precision. ValueRamper turns a target into a buffer of ramped samples and tells through a flag
 * whether it wrote the block. BufferRamper smooths a buffer in place, as a straight ramp or a
 * one-pole, and carries one state per channel between blocks. UiValueSmoother lets a curve rise at
 * once and decay over time. Most tests set up a ramper, feed it block after block and compare
 * samples, while two of them change a target from another thread at a chosen point inside a block.
 */
#include "framework/dsp/ValueRamper.h"
#include "framework/dsp/BufferPool.h"
#include "framework/dsp/Conversions.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/SteppedThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Zenket::DSP
{
namespace
{

// Marks samples that a block has not touched; the ramps in these tests never reach this value.
constexpr float sentinel = -7.0f;

struct Target
{
    float value;
    bool smooth;
};

struct RamperStep
{
    // Empty means that no target is set before the block, so the ramper continues with what it
    // has.
    std::optional<Target> target;
    std::size_t numSamples;
    // What the ramper must report through its written flag for this block.
    bool written;
    std::vector<double> expected; // empty: the buffer keeps what it held
};

struct RamperCase
{
    std::string name;
    float rampSeconds;
    std::vector<RamperStep> steps;
    bool alwaysFill = false;
};

// At 8 Hz a ramp time of 0.5 s is exactly 4 samples and 1.5 s exactly 12.
constexpr float rate = 8.0f;

// Both ends are included: from 0 to 7 gives the 8 values of the first block of a 12-sample ramp.
std::vector<double> twelfths (int from, int to)
{
    std::vector<double> values;

    for (int k = from; k <= to; ++k)
        values.push_back (k / 12.0);

    return values;
}

std::vector<double> concat (std::vector<double> a, const std::vector<double>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Each case runs its steps on one ramper and one buffer, so a step depends on those before it. A
// ramp's first sample is its starting value: from 0 to 1 over 4 samples reads 0, 0.25, 0.5, 0.75,
// then 1. Once a block holds nothing but the constant, later blocks of the same length are not
// written, while a change of length from 4 to 3 writes again.
TEST (ValueRamper, Sequences)
{
    const std::vector<RamperCase> cases {
        { "a ramp of 4 samples in a block of 8", 0.5f, {
            { Target { 0.0f, false }, 8, true, { 0, 0, 0, 0, 0, 0, 0, 0 } },
            { Target { 1.0f, true }, 8, true, { 0, 0.25, 0.5, 0.75, 1, 1, 1, 1 } },
            { std::nullopt, 8, true, { 1, 1, 1, 1, 1, 1, 1, 1 } },
            { std::nullopt, 8, false, {} },
        } },
        { "a jump fills at once and is written once", 0.5f, {
            { std::nullopt, 4, true, { 0, 0, 0, 0 } },
            { Target { 1.0f, false }, 4, true, { 1, 1, 1, 1 } },
            { std::nullopt, 4, false, {} },
            { std::nullopt, 3, true, { 1, 1, 1 } },
            { std::nullopt, 3, false, {} },
        } },
        { "a ramp longer than the block continues in the next one", 1.5f, {
            { std::nullopt, 8, true, { 0, 0, 0, 0, 0, 0, 0, 0 } },
            { Target { 1.0f, true }, 8, true, twelfths (0, 7) },
            { std::nullopt, 8, true, concat (twelfths (8, 11), { 1, 1, 1, 1 }) },
        } },
        { "a ramp time of 0 ramps over one sample", 0.0f, {
            { std::nullopt, 4, true, { 0, 0, 0, 0 } },
            { Target { 1.0f, true }, 4, true, { 0, 1, 1, 1 } },
        } },
        { "a new target mid-ramp starts from the last sample written", 0.5f, {
            { std::nullopt, 2, true, { 0, 0 } },
            { Target { 1.0f, true }, 2, true, { 0, 0.25 } },
            { Target { 0.0f, true }, 6, true, { 0.25, 0.1875, 0.125, 0.0625, 0, 0 } },
        } },
        { "a jump cuts a running ramp short", 0.5f, {
            { std::nullopt, 2, true, { 0, 0 } },
            { Target { 1.0f, true }, 2, true, { 0, 0.25 } },
            { Target { -1.0f, false }, 4, true, { -1, -1, -1, -1 } },
        } },
        { "the target already held writes nothing", 0.5f, {
            { Target { 0.5f, false }, 4, true, { 0.5, 0.5, 0.5, 0.5 } },
            { std::nullopt, 4, false, {} },
            { Target { 0.5f, true }, 4, false, {} },
        } },
        { "a target that is not finite is ignored", 0.5f, {
            { Target { 0.5f, false }, 4, true, { 0.5, 0.5, 0.5, 0.5 } },
            { Target { std::numeric_limits<float>::quiet_NaN(), false }, 4, false, {} },
            { Target { std::numeric_limits<float>::infinity(), true }, 4, false, {} },
        } },
        { "always fill rewrites the constant every block", 0.5f, {
            { Target { 0.5f, false }, 4, true, { 0.5, 0.5, 0.5, 0.5 } },
            { std::nullopt, 4, true, { 0.5, 0.5, 0.5, 0.5 } },
        }, true },
    };

    for (const auto& testCase : cases)
    {
        ValueRamper ramper (testCase.alwaysFill);
        ramper.prepare (2, rate);
        ramper.setRampTime (testCase.rampSeconds);

        std::vector<float> destination (16, 0.0f);
        int stepIndex = 0;

        for (const auto& step : testCase.steps)
        {
            const auto where = testCase.name + ", step " + std::to_string (stepIndex++);

            if (step.target.has_value())
                ramper.setTarget (step.target->value, step.target->smooth);

            // Kept so that an unwritten block can be compared with what the buffer held before.
            const auto before = destination;

            // The buffer may already hold the right constant, and rewriting it would go unseen.
            // The marker makes such a write show.
            if (! step.written)
                destination[0] = sentinel; // proves that nothing was written

            // Starts as the opposite of the expected answer, so the check fails unless the ramper
            // sets the flag itself.
            bool written = ! step.written;
            ValueRamperData data (destination.data(), &written);
            ramper.processChild (data, step.numSamples);

            EXPECT_EQ (written, step.written) << where;

            if (step.written)
            {
                ASSERT_EQ (step.expected.size(), step.numSamples) << where;

                for (std::size_t i = 0; i < step.numSamples; ++i)
                    EXPECT_NEAR (destination[i], step.expected[i], 1.0e-6) << where << ", sample " << i;
            }
            else
            {
                EXPECT_EQ (destination[0], sentinel) << where;

                for (std::size_t i = 1; i < step.numSamples; ++i)
                    EXPECT_EQ (destination[i], before[i]) << where << ", sample " << i;

                // Takes the marker out again, since the next step counts on the buffer as the
                // ramper left it.
                destination[0] = before[0];
            }
        }
    }
}

TEST (ValueRamper, ARampIsTheSameToTheLastBitHoweverTheBlocksSplitIt)
{
    // Ramps of awkward lengths and steps (none exact in binary), a retarget mid-ramp among
    // them, rendered in one call and in pieces of 1, 3 and 64: every split gives the same
    // bits, and each sample is current + r * step with r the samples left in its ramp.
    constexpr float sampleRate = 48000.0f;
    constexpr std::size_t length = 2000;
    // A piece must start exactly at these positions, or render would skip the change. 192 is 3 x
    // 64 and 576 is 9 x 64, so pieces of 1, 3 and 64 all land on both.
    constexpr std::size_t changeAt = 192, retargetAt = 576; // multiples of every piece, mid-ramp
    constexpr float start = 0.3f, first = 0.7f, second = -0.45f;

    const auto render = [&] (std::size_t piece)
    {
        ValueRamper ramper;
        ramper.prepare (1, sampleRate);
        // 0.0173 x 48000 is 830.4, and the fraction is cut off.
        ramper.setRampTime (0.0173f); // 830 samples
        ramper.setTarget (start, false);

        std::vector<float> out (length, sentinel);

        for (std::size_t at = 0; at < length; at += piece)
        {
            if (at == changeAt)
                ramper.setTarget (first, true);

            if (at == retargetAt)
                ramper.setTarget (second, true);

            ValueRamperData data (out.data() + at);
            // The last piece is shortened to stay inside the buffer: 2000 is 31 pieces of 64 and
            // one of 16.
            ramper.processChild (data, std::min (piece, length - at));
        }

        return out;
    };

    // The reference for the pieces: the same ramps in three calls of 192, 384 and 1424 samples.
    const auto whole = [&]
    {
        // One call for each stretch between changes, the first change's stretch included.
        ValueRamper ramper;
        ramper.prepare (1, sampleRate);
        ramper.setRampTime (0.0173f);
        ramper.setTarget (start, false);

        std::vector<float> out (length, sentinel);
        ValueRamperData head (out.data());
        ramper.processChild (head, changeAt);
        ramper.setTarget (first, true);
        ValueRamperData middle (out.data() + changeAt);
        ramper.processChild (middle, retargetAt - changeAt);
        ramper.setTarget (second, true);
        ValueRamperData tail (out.data() + retargetAt);
        ramper.processChild (tail, length - retargetAt);
        return out;
    }();

    for (const auto piece : { (std::size_t) 1, (std::size_t) 3, (std::size_t) 64 })
    {
        const auto out = render (piece);

        // Exact equality on purpose. Adding a step to the previous sample would let rounding
        // depend on where a block starts, and a tolerance would hide that.
        for (std::size_t i = 0; i < length; ++i)
            ASSERT_EQ (out[i], whole[i]) << "pieces of " << piece << ", sample " << i;
    }

    // The closed form, worked out here from the ramp's own definition.
    const auto rampLength = (std::size_t) (0.0173f * sampleRate);
    ASSERT_EQ (rampLength, 830u);

    // Checks the first played samples of a ramp that starts at index from. r counts down from 830,
    // so r = 830 is the starting value and r = 1 the last sample before the target.
    const auto expectRamp = [&] (std::size_t from, float startValue, float targetValue, std::size_t played, const char* name)
    {
        const auto step = (startValue - targetValue) / (float) rampLength;

        for (std::size_t r = rampLength; r > rampLength - played; --r)
        {
            const auto i = from + rampLength - r;
            // Compared bit for bit, so the expression has to keep this form and stay in float; an
            // algebraically equal one could round differently.
            ASSERT_EQ (whole[i], targetValue + (float) r * step) << name << ", sample " << i;
        }
    };

    for (std::size_t i = 0; i < changeAt; ++i)
        ASSERT_EQ (whole[i], start) << "sample " << i;

    // The second ramp cuts the first short and starts from the last value it played.
    const auto firstPlayed = retargetAt - changeAt;
    // The retarget comes after 384 of the 830 samples, so r runs from 830 down to 447 here.
    expectRamp (changeAt, start, first, firstPlayed, "the first ramp");
    // Starts from the sample that was really written at index 575, not from the first ramp's
    // target. It runs its full length and ends at index 1405.
    expectRamp (retargetAt, whole[retargetAt - 1], second, rampLength, "the second ramp");

    for (std::size_t i = retargetAt + rampLength; i < length; ++i)
        ASSERT_EQ (whole[i], second) << "sample " << i;
}

TEST (ValueRamper, PrepareUsesOneChannelAndRescalesTheRamp)
{
    ValueRamper ramper;
    // A length of 0 stands until a ramp time or a sample rate has been set.
    EXPECT_EQ (ramper.getRampLength(), 0u);

    ramper.setRampTime (0.5f);
    EXPECT_EQ (ramper.getRampLength(), 1u); // no sample rate yet: still at least one sample

    ramper.prepare (2, 8.0f);
    // Prepared with two channels but reporting one: the ramper writes a single control signal,
    // however many channels the audio has.
    EXPECT_EQ (ramper.getNumChannels(), 1u);
    EXPECT_EQ (ramper.getRampLength(), 4u);
    EXPECT_EQ (ramper.getRampTime(), 0.5f);

    // The time is kept in seconds, so a new rate gives a new length: 0.5 s is 4 samples at 8 Hz
    // and 8 at 16 Hz.
    ramper.prepare (1, 16.0f);
    EXPECT_EQ (ramper.getRampLength(), 8u);

    ramper.setRampTime (0.0f);
    EXPECT_EQ (ramper.getRampLength(), 1u);

    // A billion seconds at 16 Hz is 16 billion samples, far above INT_MAX, so the length is
    // clamped.
    ramper.setRampTime (1.0e9f); // each sample's count must fit an int
    EXPECT_EQ (ramper.getRampLength(), (std::size_t) INT_MAX);

    // The new target can be read back at once, before a block has processed it.
    ramper.setTarget (0.25f, true);
    EXPECT_EQ (ramper.getTarget(), 0.25f);
}

TEST (ValueRamper, AResetEndsARampAtItsTarget)
{
    // A ramp of 12 samples, 4 of them played, then the reset a host asks for: the value
    // stands at its target from the next sample, and a later change ramps from there.
    ValueRamper ramper;
    // Set before prepare on purpose: the time must survive and become 12 samples once the rate is
    // known.
    ramper.setRampTime (1.5f);
    ramper.prepare (1, rate);

    std::vector<float> out (4, sentinel);
    bool written = false;
    ValueRamperData data (out.data(), &written);
    ramper.setTarget (0.0f, false);
    ramper.processChild (data, 4);
    ramper.setTarget (1.0f, true);
    ramper.processChild (data, 4);
    ASSERT_TRUE (ramper.isRamping());
    // The fourth of 12 steps, counted from 0: the block reads 0, 1/12, 2/12, 3/12.
    ASSERT_FLOAT_EQ (out[3], 3.0f / 12.0f);

    ramper.reset();
    EXPECT_FALSE (ramper.isRamping());
    // Without the reset this block would go on at 4/12. Now it must be filled with the target and
    // reported as written.
    ramper.processChild (data, 4);
    EXPECT_TRUE (written);
    EXPECT_EQ (out, std::vector<float> (4, 1.0f));

    ramper.setTarget (0.0f, true);
    ramper.processChild (data, 4);
    // The new ramp begins at 1, the value that the reset settled on, and falls by 1/12 a sample.
    EXPECT_FLOAT_EQ (out[0], 1.0f);
    EXPECT_FLOAT_EQ (out[1], 11.0f / 12.0f);
}

TEST (ValueRamper, AnEmptyBlockKeepsThePendingChange)
{
    ValueRamper ramper;
    ramper.prepare (1, rate);
    ramper.setTarget (0.75f, false);

    bool written = true;
    // A null buffer is fine with a block of 0 samples, as there is nothing to write.
    ValueRamperData empty (nullptr, &written);
    ramper.processChild (empty, 0);
    // The flag must be cleared even for an empty block, or the caller would take the buffer for
    // new.
    EXPECT_FALSE (written);

    float destination[2] {};
    ValueRamperData data (destination, &written);
    ramper.processChild (data, 2);
    // The jump was not used up by the empty block and fills the first one that has samples.
    EXPECT_TRUE (written);
    EXPECT_EQ (destination[0], 0.75f);
    EXPECT_EQ (destination[1], 0.75f);
}

TEST (ValueRamper, ATargetSetDuringProcessingIsNeverLost)
{
    // A writer thread sets two targets in quick succession each round; the audio loop ramps
    // block after block until its buffer reaches the second. The writer runs only when the
    // audio side hands it a step, and the audio side waits meanwhile, so each round's second
    // target lands at a chosen point, the rounds taking each in turn: before the block, where
    // the block has taken the change, where it has read it, and after the block. One that
    // lands inside the block must not be lost: if it were, the buffer would never reach it
    // and the loop would give up after a bounded number of blocks without progress.
    constexpr int numTargets = 20000;
    constexpr std::size_t blockSize = 64;
    constexpr int patienceBlocks = 1000;

    // Each round has its own value, so reaching target i cannot be mistaken for a leftover from
    // the round before.
    const auto targetOf = [] (int i) { return (float) i / (float) numTargets; };

    ValueRamper ramper;
    ramper.prepare (1, 1000.0f);
    ramper.setRampTime (0.032f); // 32 samples: every ramp ends within the next block

    ::Zenket::Testing::SteppedThread writer;
    // Read by the writer's steps and set by the loop below. It changes between steps, while the
    // writer is not running.
    int round = 0;
    const auto setFirst = [&] { ramper.setTarget (targetOf (round) * 0.5f, true); };
    // Every seventh round sets its second target as a jump, so both kinds of change meet the
    // landing points.
    const auto setSecond = [&] { ramper.setTarget (targetOf (round), (round % 7) != 0); };

    // The order matters: the values index the landed counts, and numLandings serves as both the
    // array size and the modulus that picks a round's landing.
    enum Landing { beforeTheBlock, whereTheBlockTookIt, whereTheBlockReadIt, afterTheBlock, numLandings };

    using InsideTheBlock = ::Zenket::Testing::LandingPoints<numLandings>;
    InsideTheBlock inside;

    inside.land = [&] { writer.run (setSecond); };
    // The hook is a plain function with a context pointer, so the lambda captures nothing and gets
    // its object through the void pointer.
    ramper.setChangeTakenHook ([] (void* c) { static_cast<InsideTheBlock*> (c)->reached (whereTheBlockTookIt); }, &inside);
    ramper.setChangeReadHook ([] (void* c) { static_cast<InsideTheBlock*> (c)->reached (whereTheBlockReadIt); }, &inside);

    std::vector<float> destination (blockSize, 0.0f);
    bool inRange = true;
    int lostAt = 0;

    for (int i = 1; i <= numTargets && lostAt == 0; ++i)
    {
        // Round 1 lands where the block took the change, and round 4 before the block, as 4 % 4 is
        // 0.
        const auto at = i % numLandings;
        round = i;
        writer.run (setFirst);

        if (at == beforeTheBlock)
        {
            writer.run (setSecond);
            ++inside.landed[at];
        }
        else if (at != afterTheBlock)
        {
            // Nothing is set yet: the landing is armed, and the hook runs the writer when the
            // block gets there.
            inside.armedAt = at;
        }

        for (int blocks = 0;; ++blocks)
        {
            ValueRamperData data (destination.data());
            ramper.processChild (data, blockSize);

            // Targets lie between 0 and 1, so a sample outside that range, beyond rounding, would
            // mean a mix of values from two changes.
            for (auto sample : destination)
                inRange = inRange && std::isfinite (sample) && sample >= -1.0e-6f && sample <= 1.0f + 1.0e-6f;

            // This first block ran with the first target alone, so the round cannot end here and
            // goes on to see the second one arrive.
            if (blocks == 0 && at == afterTheBlock)
            {
                writer.run (setSecond);
                // The last sample may be compared exactly: a 32-sample ramp ends inside the block
                // of 64, and the rest holds the target itself.
                ++inside.landed[at];
            }
            else if (destination.back() == targetOf (i))
            {
                break;
            }
            else if (blocks > patienceBlocks)
            {
                // Ends both loops and names the round in the failure message, so a lost target
                // cannot hang the test.
                lostAt = i;
                break;
            }
        }
    }

    EXPECT_EQ (lostAt, 0) << "target " << lostAt << " never reached the buffer";
    EXPECT_TRUE (inRange);
    EXPECT_EQ (destination.back(), targetOf (numTargets));

    // 20000 rounds over 4 landings is 5000 each. A count that falls short means that a landing
    // point was not exercised.
    for (int at = 0; at < numLandings; ++at)
        EXPECT_EQ (inside.landed[at], numTargets / numLandings) << "landing " << at;
}

TEST (ValueRamper, AJumpFollowedByASmoothedTargetInOneBlockRampsFromTheJump)
{
    // 4-sample ramps; the model: the ramp's first sample is the value it starts from.
    ValueRamper ramper;
    ramper.prepare (1, rate);
    ramper.setRampTime (0.5f);

    std::vector<float> block (6, sentinel);
    ValueRamperData data (block.data());
    // A first block at 0 gets the initial write out of the way before the two changes.
    ramper.processChild (data, block.size());

    // No block runs between these two calls, so the jump must be remembered until the ramp takes
    // its start from it. Losing it would ramp from 0 to 20 in steps of 5 instead of from 10 in
    // steps of 2.5.
    ramper.setTarget (10.0f, false);
    ramper.setTarget (20.0f, true);
    ramper.processChild (data, block.size());

    EXPECT_EQ (block, (std::vector<float> { 10.0f, 12.5f, 15.0f, 17.5f, 20.0f, 20.0f }));
}

/** The other thread's change lands at the race point: after the block took the changed
    flag, before it read the target. */
TEST (ValueRamper, AChangeAtTheRacePointIsNeverLost)
{
    struct Case
    {
        const char* name;
        Target first;
        // Set by the other thread from inside the hook, after first has been taken.
        Target atRacePoint;
        std::vector<float> block1; // the block that took the first change
        float settled;             // two blocks later
    };

    // The late change is read by the block it interrupts and stays marked, so the next
    // block takes it again (a smoothed target taken again restarts from the last sample).
    const std::vector<Case> cases {
        { "smoothed after smoothed", { 1.0f, true }, { 2.0f, true }, { 0.0f, 0.5f, 1.0f, 1.5f }, 2.0f },
        { "jump after smoothed", { 1.0f, true }, { 5.0f, false }, { 5.0f, 5.0f, 5.0f, 5.0f }, 5.0f },
        { "smoothed after a jump", { 3.0f, false }, { 1.0f, true }, { 3.0f, 2.5f, 2.0f, 1.5f }, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ValueRamper ramper;
        ramper.prepare (1, rate);
        ramper.setRampTime (0.5f);

        std::vector<float> block (4, sentinel);
        ValueRamperData data (block.data());
        ramper.processChild (data, block.size());

        struct Race
        {
            ValueRamper& ramper;
            Target late;
            // The late change makes the next block take a change too, which fires the hook again.
            // This flag limits the race to the first time.
            bool done = false;
        } race { ramper, c.atRacePoint };

        ramper.setChangeTakenHook ([] (void* context)
        {
            auto& r = *static_cast<Race*> (context);

            if (std::exchange (r.done, true))
                return;

            std::thread other ([&r] { r.ramper.setTarget (r.late.value, r.late.smooth); });
            // Joining here, inside the hook, guarantees that the change is complete before the
            // block goes on to read the target.
            other.join();
        }, &race);

        ramper.setTarget (c.first.value, c.first.smooth);
        ramper.processChild (data, block.size());
        EXPECT_TRUE (race.done);
        EXPECT_EQ (block, c.block1);

        // The block has used the late value but must still leave it marked. Clearing the mark here
        // would be how a change gets lost.
        EXPECT_TRUE (ramper.hasPendingChange());
        ramper.processChild (data, block.size());
        ramper.processChild (data, block.size());
        EXPECT_EQ (block, std::vector<float> (4, c.settled));
        EXPECT_FALSE (ramper.hasPendingChange());
    }
}

//==============================================================================
BufferRamperData rampData (float* samples, float timeMs, bool hasTime = true)
{
    BufferRamperData data;
    // The buffer is input and output at once, so a test that needs the input afterwards keeps a
    // copy.
    data.inOut.buffer = samples;
    data.time.value = timeMs;
    data.time.hasValue = hasTime;
    return data;
}

TEST (BufferRamper, RampModeDrawsAStraightLineToEachNewValue)
{
    BufferRamper ramper (BufferRamper::ramp);
    ramper.prepare (1, 1000.0f);

    // 10 ms at 1000 Hz from an output at 0: 0.1, 0.2, ... 1.0, then the input itself.
    std::vector<float> x (14, 1.0f);
    auto data = rampData (x.data(), 10.0f);
    ramper.processChild (data, 7);
    // The second call works on the same buffer from sample 7, and the ramp has to go on across the
    // two blocks.
    data.inOut.sampleOffset = 7;
    ramper.processChild (data, 7);

    for (std::size_t i = 0; i < 14; ++i)
        EXPECT_NEAR (x[i], i < 10 ? 0.1 * (double) (i + 1) : 1.0, 1.0e-5) << "sample " << i;
}

TEST (BufferRamper, RampModeTable)
{
    struct Case
    {
        std::string name;
        float timeMs;
        std::vector<float> input;
        std::vector<double> expected;
    };

    // In the last case a 4-sample ramp towards 1 gives 0.25 and 0.5. The input then turns to -1,
    // so a new ramp covers the 1.5 from 0.5 in steps of 0.375: 0.125, -0.25, -0.625, -1.
    const std::vector<Case> cases {
        { "shorter than a sample passes the input", 0.5f, { 1, 2, 3, -1 }, { 1, 2, 3, -1 } },
        { "a time of 0 passes the input", 0.0f, { 0.5f, 0.25f }, { 0.5, 0.25 } },
        { "2 ms ramps over two samples each change", 2.0f, { 1, 1, 1, 0, 0, 0 }, { 0.5, 1, 1, 0.5, 0, 0 } },
        { "a change mid-ramp restarts from the last output", 4.0f, { 1, 1, -1, -1, -1, -1, -1 }, { 0.25, 0.5, 0.125, -0.25, -0.625, -1, -1 } },
    };

    for (const auto& testCase : cases)
    {
        BufferRamper ramper (BufferRamper::ramp);
        ramper.prepare (1, 1000.0f);

        auto x = testCase.input;
        auto data = rampData (x.data(), testCase.timeMs);
        ramper.processChild (data, x.size());

        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR (x[i], testCase.expected[i], 1.0e-6) << testCase.name << ", sample " << i;
    }
}

/** y[i] = y[i - 1] + (x[i] - y[i - 1]) c, with c = min (1000 / (t x rate), 1), in double precision. */
std::vector<double> onePole (const std::vector<float>& x, double y, const std::vector<double>& timesMs, double sampleRate)
{
    std::vector<double> out;

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        // The last time is repeated if there are fewer times than samples. The list must not be
        // empty.
        const auto t = timesMs[std::min (i, timesMs.size() - 1)];
        // At 1000 Hz, 5 ms gives c = 0.2 and 20 ms gives 0.05. Zero needs its own branch: raised
        // to 0.01 ms it would still give c = 1 at 1000 Hz, but about 0.52 at 192 kHz.
        const auto c = t == 0.0 ? 1.0 : std::min (1.0, 1000.0 / (std::max (t, 0.01) * sampleRate));
        y += (x[i] - y) * c;
        out.push_back (y);
    }

    return out;
}

TEST (BufferRamper, SmoothingModeIsAOnePoleAcrossBlocks)
{
    BufferRamper ramper (BufferRamper::smooth);
    ramper.prepare (2, 1000.0f);

    // Opposite inputs show that each channel keeps its own state.
    std::vector<float> left (32, 1.0f), right (32, -1.0f);
    float* channels[2] { left.data(), right.data() };
    std::vector<float> times (32, 5.0f);

    for (std::size_t i = 16; i < 32; ++i)
        times[i] = 20.0f;

    BufferRamperData data;
    data.inOut.channelBuffers = channels;
    data.time.set (ValueContainer (0.0f, times.data()));

    const auto leftIn = left, rightIn = right;
    ramper.processChild (data, 16);
    // The audio and the time buffer carry separate offsets, and both have to advance. Leaving the
    // time at 0 would smooth the second half with 5 ms instead of 20.
    data.inOut.sampleOffset = 16;
    data.time.sampleOffset = 16;
    ramper.processChild (data, 16);

    std::vector<double> reference (16, 5.0);
    reference.resize (32, 20.0);
    const auto leftExpected = onePole (leftIn, 0.0, reference, 1000.0);
    const auto rightExpected = onePole (rightIn, 0.0, reference, 1000.0);

    for (std::size_t i = 0; i < 32; ++i)
    {
        EXPECT_NEAR (left[i], leftExpected[i], 1.0e-5) << "left " << i;
        EXPECT_NEAR (right[i], rightExpected[i], 1.0e-5) << "right " << i;
    }

    // The state is the last output, which is what the next block continues from.
    EXPECT_NEAR (ramper.getChannelStates()[0].current, leftExpected.back(), 1.0e-5);
}

TEST (BufferRamper, SmoothingWithoutAPoolMakesNoneAndAllocatesNothing)
{
    BufferRamper ramper (BufferRamper::smooth);
    ramper.prepare (1, 1000.0f);

    std::vector<float> samples (64, 1.0f);
    const auto input = samples;
    BufferRamperData data = rampData (samples.data(), 5.0f);

    std::size_t allocations = 0;
    {
        // The inner scope limits the counter to the call under test, as the checks that follow
        // allocate vectors of their own.
        Testing::AllocationCounter counter;
        ramper.processChild (data, samples.size());
        allocations = counter.getCount();
    }

    EXPECT_EQ (allocations, 0u);
    // The ramper must manage without a pool and not create one behind the caller's back.
    EXPECT_EQ (ramper.getBufferPool(), nullptr);

    const auto expected = onePole (input, 0.0, std::vector<double> (64, 5.0), 1000.0);

    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR (samples[i], expected[i], 1.0e-5) << i;
}

TEST (BufferRamper, SmoothingTimesOfZeroFollowAtOnceWithOrWithoutAPoolAtEveryRate)
{
    // With a pool the times are converted as a buffer, without one sample by sample: a time
    // of 0 passes the input through either way, at 192 kHz too.
    for (const auto sampleRate : { 48000.0f, 192000.0f })
    {
        for (const auto withPool : { false, true })
        {
            BufferRamper ramper (BufferRamper::smooth);
            ramper.prepare (1, sampleRate);

            if (withPool)
            {
                auto pool = std::make_shared<BufferPool<float>>();
                ramper.setBufferPool (pool);
                // The ramper states what it needs, and the pool is then sized from that and
                // updated before the first block borrows from it.
                const auto totals = ramper.getTotalBufferRequirements();
                pool->publishSizes (totals.first, totals.second, 1);
                pool->update();
            }

            // The last time differs, so the buffer is not passed by as all 0.
            std::vector<float> samples (64), times (64, 0.0f);
            times.back() = 5.0f;

            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = (float) ((i * 37) % 11) - 5.0f;

            const auto input = samples;
            auto data = rampData (samples.data(), 0.0f);
            data.time.set (ValueContainer (0.0f, times.data()));
            ramper.processChild (data, samples.size());

            // The last sample is left out, because its time is 5 ms and it is really smoothed. The
            // others must match exactly.
            EXPECT_TRUE (std::equal (input.begin(), input.end() - 1, samples.begin()))
                << sampleRate << (withPool ? " with a pool" : " without");
        }
    }
}

TEST (BufferRamper, SmoothingModeLeavesTheBusAloneWhenThereIsNothingToSmooth)
{
    float zeros[4] {};
    float flat[4] { 0.5f, 0.5f, 0.5f, 0.5f };

    struct Case
    {
        std::string name;
        BlockParameter<0> time;
        float stateBefore;
    };

    BlockParameter<0> constantZero;
    constantZero.set (ValueContainer (0.0f));
    BlockParameter<0> bufferOfZeros;
    // The container also holds a plain 3, which must not count while there is a buffer of times.
    bufferOfZeros.set (ValueContainer (3.0f, zeros));
    // Ten milliseconds, but marked as having no value, so no smoothing may take place.
    BlockParameter<0> noValue (10.0f, false);
    BlockParameter<0> tenMs;
    tenMs.set (ValueContainer (10.0f));

    // In the last case smoothing is on, but the state differs from the input by just 0.00002. That
    // counts as arrived, and the samples must stay exactly as they are.
    const std::vector<Case> cases {
        { "a constant time of 0", constantZero, 0.0f },
        { "a flat buffer of times of 0", bufferOfZeros, 0.0f },
        { "a time without a value", noValue, 0.0f },
        { "a flat input at the state already", tenMs, 0.50002f },
    };

    for (const auto& testCase : cases)
    {
        BufferRamper ramper (BufferRamper::smooth);
        ramper.prepare (1, 1000.0f);

        // Bring the state to stateBefore through a pass of the one-pole itself.
        if (testCase.stateBefore != 0.0f)
        {
            std::vector<float> settle (4096, testCase.stateBefore);
            BufferRamperData warmUp;
            warmUp.inOut.buffer = settle.data();
            // At 1000 Hz a time of 0.01 ms gives a coefficient of 1, so the state takes on the
            // input straight away.
            warmUp.time.set (ValueContainer (0.01f));
            ramper.processChild (warmUp, settle.size());
            ASSERT_NEAR (ramper.getChannelStates()[0].current, testCase.stateBefore, 1.0e-6);
        }

        float x[4] { 0.5f, 0.5f, 0.5f, 0.5f };
        BufferRamperData data;
        data.inOut.buffer = x;
        data.time = testCase.time;
        ramper.processChild (data, 4);

        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (x[i], flat[i]) << testCase.name;
    }
}

TEST (BufferRamper, SmoothingTimesOfZeroLeaveTheStateAsItWas)
{
    // A unit that skips its smoother while every time reads 0 relies on it: the blocks at 0
    // change no state, so what follows is what a smoother that never saw them makes.
    float zeros[32] {};
    BlockParameter<0> constantZero;
    constantZero.set (ValueContainer (0.0f));
    BlockParameter<0> bufferOfZeros;
    bufferOfZeros.set (ValueContainer (0.0f, zeros));

    for (const auto& zero : { constantZero, bufferOfZeros })
    {
        BufferRamper skipped (BufferRamper::smooth), ran (BufferRamper::smooth);
        std::vector<float> a (32), b (32), steps (32);

        // A square wave of four samples each way keeps the one-pole moving, so a difference in
        // state would show in the output.
        for (std::size_t i = 0; i < steps.size(); ++i)
            steps[i] = i % 8 < 4 ? 1.0f : -0.5f;

        // Both rampers get the same warm-up and so start from the same state, which is not 0.
        for (auto* ramper : { &skipped, &ran })
        {
            ramper->prepare (1, 1000.0f);
            auto warm = steps;
            auto data = rampData (warm.data(), 5.0f);
            ramper->processChild (data, warm.size());
        }

        auto atZero = steps;
        auto zeroData = rampData (atZero.data(), 0.0f);
        zeroData.time = zero;
        // Only this ramper sees the block at 0; the other stands for a unit that skips its
        // smoother.
        ran.processChild (zeroData, atZero.size());
        EXPECT_EQ (atZero, steps);

        a = steps;
        b = steps;
        auto dataA = rampData (a.data(), 5.0f);
        auto dataB = rampData (b.data(), 5.0f);
        skipped.processChild (dataA, a.size());
        ran.processChild (dataB, b.size());
        // Bit for bit: the block at 0 must not have touched the state, not even by rounding.
        EXPECT_EQ (a, b);
    }
}

TEST (BufferRamper, SmoothingRecoversFromANaNInput)
{
    BufferRamper ramper (BufferRamper::smooth);
    ramper.prepare (1, 1000.0f);

    // A one-pole feeds its output back, so a single NaN left in the state would spoil each later
    // sample.
    float x[4] { 1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f };
    auto data = rampData (x, 5.0f);
    ramper.processChild (data, 4);

    // The state is checked at the end of the block, two good samples after the NaN. What the block
    // itself wrote is left open.
    EXPECT_TRUE (std::isfinite (ramper.getChannelStates()[0].current));

    float next[4] { 1.0f, 1.0f, 1.0f, 1.0f };
    data.inOut.buffer = next;
    ramper.processChild (data, 4);

    for (auto sample : next)
        EXPECT_TRUE (std::isfinite (sample));
}

TEST (BufferRamper, ChannelStatesSurvivePrepare)
{
    BufferRamper ramper (BufferRamper::ramp);
    ramper.prepare (1, 1000.0f);

    float x[2] { 0.75f, 0.75f };
    // A time of 0 passes the input through and leaves 0.75 as the channel's current value.
    auto data = rampData (x, 0.0f);
    ramper.processChild (data, 2);

    // Going from one channel to three at a new rate must keep the first channel's value, or a
    // change of setup would cause a jump. The added channels start at 0 with a step of 1.
    ramper.prepare (3, 48000.0f);

    ASSERT_EQ (ramper.getChannelStates().size(), 3u);
    EXPECT_EQ (ramper.getChannelStates()[0].current, 0.75f);
    EXPECT_EQ (ramper.getChannelStates()[2].current, 0.0f);
    EXPECT_EQ (ramper.getChannelStates()[2].step, 1.0f);
    EXPECT_EQ (ramper.getBufferRequirements(), (BufferRequirements { 2, 0 }));
}

//==============================================================================
TEST (UiValueSmoother, FollowsRisesAndDecaysWithTheDecayTime)
{
    // A decay time of 120 ms and three points; the last argument is 0 for plain values and 1 for
    // decibels.
    UiValueSmoother smoother (120.0f, 3, 0);
    const float rise[3] { 1.0f, 0.5f, 0.0f };
    const float quiet[3] { 0.0f, 0.6f, 0.0f };

    // The arguments after the curve are the milliseconds since the last call, the floor and the
    // number of points.
    auto result = smoother.process (rise, 16.0f, 0.0f, 3);
    EXPECT_TRUE (result.changed);
    EXPECT_EQ (result.curve[0], 1.0f);
    EXPECT_EQ (result.curve[1], 0.5f);

    double held[3] { 1.0, 0.5, 0.0 };

    for (int call = 0; call < 5; ++call)
    {
        result = smoother.process (quiet, 16.0f, 0.0f, 3);
        EXPECT_TRUE (result.changed) << "call " << call;

        for (int i = 0; i < 3; ++i)
        {
            // Each call keeps the larger of the input and the decayed value. With 16 ms of 120 the
            // factor is about 0.875, so point 1 would fall from 0.5 to 0.44 and is lifted to 0.6
            // instead, while point 0 is down to about 0.51 after five calls.
            held[i] = std::max ((double) quiet[i], held[i] * std::exp (-16.0 / 120.0));
            EXPECT_NEAR (result.curve[i], held[i], 1.0e-6) << "call " << call << ", point " << i;
        }
    }

    // Point 1 is held at the incoming 0.6 while point 0 keeps falling.
    EXPECT_NEAR (result.curve[1], 0.6, 1.0e-7);
}

TEST (UiValueSmoother, AStillCurveReportsNoChange)
{
    UiValueSmoother smoother (120.0f, 2, 0);
    const float input[2] { 0.5f, 0.25f };

    EXPECT_TRUE (smoother.process (input, 16.0f, 0.0f, 2).changed);
    // The held 0.5 decays to 0.44 internally, but the input of 0.5 wins again. The curve stays the
    // same, so there is nothing to redraw.
    EXPECT_FALSE (smoother.process (input, 16.0f, 0.0f, 2).changed);
}

TEST (UiValueSmoother, DecibelModeDecaysInGain)
{
    UiValueSmoother smoother (120.0f, 2, 1);
    const float loud[2] { -6.0f, -20.0f };
    const float silent[2] { minusInfinityDecibels, minusInfinityDecibels };

    auto result = smoother.process (loud, 16.0f, minusInfinityDecibels, 2);
    EXPECT_NEAR (result.curve[0], -6.0f, 1.0e-4);
    EXPECT_NEAR (result.curve[1], -20.0f, 1.0e-4);

    result = smoother.process (silent, 16.0f, minusInfinityDecibels, 2);
    // Multiplying the gain by a factor takes off a fixed number of decibels, here about 1.16. Both
    // points drop by the same amount, although one starts at -6 and the other at -20.
    const auto dropDb = 20.0 * std::log10 (std::exp (-16.0 / 120.0));
    EXPECT_TRUE (result.changed);
    EXPECT_NEAR (result.curve[0], -6.0 + dropDb, 1.0e-4);
    EXPECT_NEAR (result.curve[1], -20.0 + dropDb, 1.0e-4);
}

TEST (UiValueSmoother, BelowTheFloorItSettlesAndStopsReporting)
{
    // Decay time and elapsed time are both 10 ms, so one call without input multiplies the value
    // by e^-1.
    UiValueSmoother smoother (10.0f, 1, 0);
    const float one[1] { 1.0f };
    const float zero[1] { 0.0f };

    EXPECT_TRUE (smoother.process (one, 10.0f, 0.5f, 1).changed);  // 1.0
    // The fall below the floor of 0.5 is still reported once, so that the final curve gets shown.
    EXPECT_TRUE (smoother.process (zero, 10.0f, 0.5f, 1).changed); // e^-1 = 0.37: below the floor, settles
    EXPECT_TRUE (smoother.isSettled());
    EXPECT_FALSE (smoother.process (zero, 10.0f, 0.5f, 1).changed);
    // Settling is not final: an input above the floor starts the reports again.
    EXPECT_TRUE (smoother.process (one, 10.0f, 0.5f, 1).changed); // above the floor again
}

} // namespace
} // namespace Zenket::DSP
