#include "framework/dsp/PlayHeadInfo.h"
#include "framework/units/Lfo.h"
#include "framework/units/SlopeCosine.h"
#include "framework/units/Phasor.h"

#include "tests/framework/units/FilterReference.h"
#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

/** One channel of an LFO unit; with neutral set, its record carries an amplitude of 1 and
    an offset of -0 as buffers, which change no value but take the general limit. */
struct LfoUnit
{
    explicit LfoUnit (int waveform, bool neutral, float sampleRate = 48000.0f, float timeOffsetToUse = 0.0f)
        : withNeutral (neutral), timeOffset (timeOffsetToUse)
    {
        lfo->prepare (1, sampleRate);
        attachPool (*lfo);
        lfo->setWaveform (waveform);
    }

    std::vector<float> run (std::size_t n, float frequency)
    {
        std::vector<float> out (n), ones (n, 1.0f), minusZeros (n, -0.0f);
        LfoData data;
        data.output = BlockBus (0.0f, out.data());
        data.freeRate.set (ValueContainer (frequency));
        data.timeOffset.set (ValueContainer (timeOffset));
        data.unitRangeOutput = unitRange;

        if (withNeutral)
        {
            data.amplitude.set (ValueContainer (1.0f, ones.data()));
            data.offset.set (ValueContainer (-0.0f, minusZeros.data()));
        }

        lfo->process (data, n, { 0, 0, false });
        return out;
    }

    /** The blocks of partition with the rate as a buffer read from rates (from offset). */
    std::vector<float> runWithRates (const BlockPartition& partition, const std::vector<float>& rates)
    {
        std::vector<float> out;
        std::size_t offset = 0;

        for (const auto size : partition.sizes)
        {
            std::vector<float> block (size), blockRates (rates.begin() + (long) offset, rates.begin() + (long) (offset + size));
            LfoData data;
            data.output = BlockBus (0.0f, block.data());
            data.freeRate.set (ValueContainer (blockRates[0], blockRates.data()));
            data.timeOffset.set (ValueContainer (timeOffset));
            lfo->process (data, size, { 0, 0, false });
            out.insert (out.end(), block.begin(), block.end());
            offset += size;
        }

        return out;
    }

    /** n samples in the blocks of partition. */
    std::vector<float> runIn (const BlockPartition& partition, float frequency)
    {
        std::vector<float> out;

        for (const auto size : partition.sizes)
        {
            const auto block = run (size, frequency);
            out.insert (out.end(), block.begin(), block.end());
        }

        return out;
    }

    bool withNeutral;
    float timeOffset;
    bool unitRange = false;
    std::shared_ptr<Lfo> lfo = std::make_shared<Lfo>();
};

TEST (Lfo, TheLimitWithoutAmplitudeOrOffsetMatchesTheGeneralOne)
{
    // The anti-click filter rings past -1..1 after each edge of a fast square or saw: the
    // limit must cut it exactly as the general path does with a neutral amplitude and offset.
    struct Case
    {
        int waveform;
        float rate;
        std::size_t blockSize;
    };

    const Case cases[] { { Lfo::square, 40.0f, 256 }, { Lfo::saw, 33.0f, 37 }, { Lfo::inverseSaw, 21.0f, 1 },
                         { Lfo::cosine, 40.0f, 4096 }, { Lfo::triangle, 17.0f, 100 } };

    for (const auto& c : cases)
    {
        LfoUnit fast (c.waveform, false), general (c.waveform, true);
        auto reachedLimit = false;

        for (std::size_t done = 0; done < 12000; done += c.blockSize)
        {
            const auto a = fast.run (c.blockSize, c.rate);
            const auto b = general.run (c.blockSize, c.rate);
            ASSERT_EQ (a, b) << "waveform " << c.waveform << ", sample " << done;

            for (const auto x : a)
            {
                ASSERT_TRUE (x >= -1.0f && x <= 1.0f) << x;
                reachedLimit = reachedLimit || std::fabs (x) == 1.0f;
            }
        }

        if (c.waveform == Lfo::square || c.waveform == Lfo::saw)
        {
            EXPECT_TRUE (reachedLimit) << "waveform " << c.waveform;
        }
    }
}

//==============================================================================
// The cosine takes its values straight from the phasor's slopes: within its bound of the
// exact cosine of the exact phase through the exact filter, and the same to the bit however
// the calls are split, across the points where the slope moves its anchor (every 65536
// samples) too.
constexpr std::size_t slopeRunLength = 140000;

struct CosineCase
{
    float sampleRate;
    float frequency;
    float timeOffset;
};

const CosineCase cosineCases[] { { 48000.0f, 1.0f, 0.0f }, { 48000.0f, 40.0f, 0.3f }, { 44100.0f, 0.015625f, 0.9f },
                                 { 192000.0f, 7.3f, 0.5f }, { 96000.0f, 23.0f, 0.0f } };

TEST (Lfo, TheCosineFollowsTheExactCosineThroughTheFilterWithinItsBound)
{
    for (const auto& c : cosineCases)
    {
        SCOPED_TRACE (std::to_string (c.frequency) + " Hz at " + std::to_string (c.sampleRate));
        LfoUnit unit (Lfo::cosine, false, c.sampleRate, c.timeOffset);
        const auto out = unit.runIn (fixedPartition (256, slopeRunLength), c.frequency);

        // The cycle starts at 0.75 (the rising zero crossing), then the time offset.
        const auto increment = (double) c.frequency / (double) c.sampleRate;
        std::vector<double> exact (slopeRunLength);

        for (std::size_t i = 0; i < slopeRunLength; ++i)
            exact[i] = std::cos (2.0 * std::numbers::pi * ((double) i * increment + 0.75 + (double) c.timeOffset));

        BiquadCoefficients lowPass;
        lowPass.update ({ 1000.0f, -3.0f, 0.0f, (std::int32_t) BiquadType::lowPass, (double) c.sampleRate });
        const auto reference = FilterReference::directForm (lowPass, exact);

        // Once the rate has held for steadyAfter samples: the output's rounding, the filter's
        // look-ahead a fraction of that, and the cosine far below either. Before, from the
        // phases in float and the folded series: up to about 3.3e-7. The filter's gain rises
        // a hair above 1 towards 40 Hz: the output limit cuts it.
        double beforeSteady = 0.0, steady = 0.0;

        for (std::size_t i = 0; i < slopeRunLength; ++i)
        {
            const auto error = std::abs ((double) out[i] - std::clamp (reference[i], -1.0, 1.0));
            auto& largest = i < Phasor::steadyAfter ? beforeSteady : steady;
            largest = std::max (largest, error);
        }

        EXPECT_LE (steady, 1.0e-7);
        EXPECT_LE (beforeSteady, 4.0e-7);
    }
}

TEST (Lfo, TheCosineIsTheSameToTheBitHoweverTheCallsAreSplit)
{
    for (const auto& c : cosineCases)
    {
        SCOPED_TRACE (std::to_string (c.frequency) + " Hz at " + std::to_string (c.sampleRate));
        const auto whole = LfoUnit (Lfo::cosine, false, c.sampleRate, c.timeOffset)
                               .runIn (fixedPartition (4096, slopeRunLength), c.frequency);

        for (const auto& partition : hostPartitions (slopeRunLength))
        {
            const auto split = LfoUnit (Lfo::cosine, false, c.sampleRate, c.timeOffset).runIn (partition, c.frequency);
            ASSERT_EQ (split, whole) << partition.name;
        }
    }
}

TEST (Lfo, TheCosineIsTheSameToTheBitWhereverTheCallsFallAroundARateChange)
{
    // Which samples take the cosine from the slopes depends on how long the rate has held up
    // to each, never on the calls: steps inside calls, in every partition. (A rate that
    // ramps runs as a sum in long calls and as slopes of one sample in short ones, which
    // can round a phase apart: that was so before the slopes' cosine too.)
    std::vector<float> rates (slopeRunLength, 7.0f);

    for (std::size_t i = 30000; i < slopeRunLength; ++i)
        rates[i] = i < 50000 ? 13.0f : 0.5f;

    for (std::size_t i = 90001; i < slopeRunLength; ++i)
        rates[i] = 7.0f;

    const auto whole = LfoUnit (Lfo::cosine, false, 48000.0f, 0.2f).runWithRates (fixedPartition (4096, slopeRunLength), rates);

    for (const auto& partition : hostPartitions (slopeRunLength, 77))
    {
        const auto split = LfoUnit (Lfo::cosine, false, 48000.0f, 0.2f).runWithRates (partition, rates);
        ASSERT_EQ (split, whole) << partition.name;
    }
}

TEST (Lfo, TheSettledCosineInClosedFormFollowsTheFilterRecursionWithinItsBound)
{
    // Where the filter has settled on a cosine its output comes in closed form; the general
    // path runs the recursion over every sample. Over the rates the LFO plays (free 1/64 to
    // 40 Hz, synced faster), the product's sample rates, steps of the rate inside a call and
    // between calls, and jumps of the time offset (which the filter must still smooth), the
    // two stay within a few float roundings of each other.
    constexpr std::size_t length = 40000;
    constexpr double bound = 2.5e-7;

    struct Case
    {
        float sampleRate;
        float firstRate, secondRate;
        std::size_t callLength;
    };

    const Case cases[] { { 44100.0f, 0.015625f, 40.0f, 256 }, { 48000.0f, 1.0f, 7.3f, 64 },   { 48000.0f, 40.0f, 0.5f, 1000 },
                         { 96000.0f, 23.0f, 160.0f, 4096 },   { 192000.0f, 7.3f, 1.0f, 256 }, { 192000.0f, 160.0f, 0.015625f, 333 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.firstRate) + " then " + std::to_string (c.secondRate) + " Hz at "
                      + std::to_string (c.sampleRate) + ", calls of " + std::to_string (c.callLength));

        // The rate steps inside a call at a third of the run, the time offset jumps at the
        // start of the call that holds two thirds of it.
        std::vector<float> rates (length, c.firstRate);
        std::fill (rates.begin() + (long) (length / 3 + 17), rates.end(), c.secondRate);

        const auto run = [&] (bool closedForm)
        {
            LfoUnit unit (Lfo::cosine, false, c.sampleRate, 0.25f);
            unit.lfo->setClosedFormFilter (closedForm);
            std::vector<float> out;

            for (std::size_t done = 0; done < length; done += c.callLength)
            {
                const auto size = std::min (c.callLength, length - done);
                unit.timeOffset = done >= 2 * length / 3 ? 0.75f : 0.25f;
                const auto block = unit.runWithRates (BlockPartition { "one", { size } },
                                                      std::vector<float> (rates.begin() + (long) done, rates.begin() + (long) (done + size)));
                out.insert (out.end(), block.begin(), block.end());
            }

            return out;
        };

        const auto closed = run (true), general = run (false);
        double largest = 0.0;

        for (std::size_t i = 0; i < length; ++i)
            largest = std::max (largest, std::abs ((double) closed[i] - (double) general[i]));

        EXPECT_LE (largest, bound);

        // The closed form took over: its roundings are not the recursion's.
        EXPECT_NE (closed, general);
    }
}

TEST (Lfo, ASmoothingTimeOnASettledCosineRunsTheFilterAfterTheSmoothing)
{
    // The filter settles on the cosine first; then a smoothing time, as one value or read
    // from a buffer, puts the smoother before the filter: the closed form must give way to
    // the recursion there, as on the general path, within the closed form's few roundings.
    constexpr std::size_t blocks = 48, callLength = 256, smoothFrom = 24;
    constexpr double bound = 2.5e-7;

    for (const auto fromBuffer : { false, true })
    {
        SCOPED_TRACE (fromBuffer ? "times from a buffer" : "time as one value");

        const auto run = [&] (bool closedForm)
        {
            Lfo lfo;
            lfo.prepare (1, 48000.0f);
            attachPool (lfo);
            lfo.setWaveform (Lfo::cosine);
            lfo.setClosedFormFilter (closedForm);
            std::vector<float> out;

            for (std::size_t block = 0; block < blocks; ++block)
            {
                std::vector<float> samples (callLength), times (callLength, 20.0f);
                LfoData data;
                data.output = BlockBus (0.0f, samples.data());
                data.freeRate.set (ValueContainer (9.0f));

                if (block >= smoothFrom)
                    data.smooth.set (fromBuffer ? ValueContainer (20.0f, times.data()) : ValueContainer (20.0f));

                lfo.process (data, callLength, { 0, 0, false });
                out.insert (out.end(), samples.begin(), samples.end());
            }

            return out;
        };

        const auto closed = run (true), general = run (false);
        double largest = 0.0;

        for (std::size_t i = smoothFrom * callLength; i < closed.size(); ++i)
            largest = std::max (largest, std::abs ((double) closed[i] - (double) general[i]));

        EXPECT_LE (largest, bound);
    }
}

TEST (Lfo, DecisionsKeptForAnUnchangedRecordMatchThoseMadeAgainEveryCall)
{
    // A caller that keeps its record moves its stamp whenever a member changes; the unit
    // then keeps what it decided from the members and the layout. Through a new spread (the
    // stamp moves), a new waveform, the closed form switched off and on, another call
    // length and two channels written to one buffer (the stamp stands still for those),
    // every call gives, to the bit, what a unit deciding afresh every call gives.
    struct Step
    {
        std::size_t fromCall;
        const char* what;
    };

    const Step steps[] { { 20, "spread" }, { 30, "unspread" }, { 40, "random" }, { 50, "cosine" }, { 60, "general" },
                         { 66, "closed" }, { 70, "short" }, { 80, "one buffer" }, { 90, "two buffers" } };

    const auto run = [&] (bool keepsRecord)
    {
        Lfo lfo;
        lfo.prepare (2, 48000.0f);
        attachPool (lfo);
        lfo.setWaveform (Lfo::cosine);

        LfoData data;
        data.freeRate.set (ValueContainer (3.0f));
        data.phase.set (ValueContainer (0.0f));
        std::uint64_t stamp = 1;
        std::size_t callLength = 256;
        auto oneBuffer = false;
        std::vector<float> out;

        // The same buffers for every call: the decisions are kept only for the buffers they
        // were made for, and new ones each call would leave that to the allocator.
        std::vector<float> left (256), right (256);

        for (std::size_t call = 0; call < 100; ++call)
        {
            for (const auto& step : steps)
            {
                if (step.fromCall != call)
                    continue;

                const std::string what = step.what;

                if (what == "spread" || what == "unspread")
                {
                    data.phase.set (ValueContainer (what == "spread" ? 0.25f : 0.0f));
                    ++stamp;
                }

                if (what == "random") lfo.setWaveform (Lfo::random);
                if (what == "cosine") lfo.setWaveform (Lfo::cosine);
                if (what == "general") lfo.setClosedFormFilter (false);
                if (what == "closed") lfo.setClosedFormFilter (true);
                if (what == "short") callLength = 100;
                if (what == "one buffer") oneBuffer = true;
                if (what == "two buffers") oneBuffer = false;
            }

            float* channels[] { left.data(), oneBuffer ? left.data() : right.data() };
            data.output = BlockBus (0.0f, nullptr, channels);
            data.membersStamp = keepsRecord ? stamp : 0;
            lfo.process (data, callLength, { 0, 1, false });
            out.insert (out.end(), left.begin(), left.begin() + (std::ptrdiff_t) callLength);
            out.insert (out.end(), right.begin(), right.begin() + (std::ptrdiff_t) callLength);
        }

        return out;
    };

    const auto kept = run (true), fresh = run (false);
    ASSERT_EQ (kept.size(), fresh.size());
    EXPECT_TRUE (kept == fresh);

    // The spread and the random steps set the channels apart.
    EXPECT_NE (std::vector<float> (kept.begin() + 20 * 512, kept.begin() + 20 * 512 + 256),
               std::vector<float> (kept.begin() + 20 * 512 + 256, kept.begin() + 21 * 512));
}

/** The stereo cosine the steady shortcut's tests run: a free rate of 3 Hz, the sync rate,
    time offset and phase it keeps, mapped to 0..1, the shortcut on or off. */
void prepareSteadyCosine (Lfo& lfo, LfoData& data, bool shortcut)
{
    lfo.prepare (2, 48000.0f);
    attachPool (lfo);
    lfo.setWaveform (Lfo::cosine);
    lfo.setSteadyShortcut (shortcut);

    data.freeRate.set (ValueContainer (3.0f));
    data.syncRate.set (ValueContainer (0.25f));
    data.timeOffset.set (ValueContainer (0.125f));
    data.phase.set (ValueContainer (0.0f));
    data.unitRangeOutput = true;
}

/** One call of n samples into the pair left and right, both channels then added to out. */
void processPairInto (Lfo& lfo, LfoData& data, std::vector<float>& left, std::vector<float>& right, std::size_t n,
                      std::vector<float>& out)
{
    float* channels[] { left.data(), right.data() };
    data.output = BlockBus (0.0f, nullptr, channels);
    lfo.process (data, n, { 0, 1, false });
    out.insert (out.end(), left.begin(), left.begin() + (std::ptrdiff_t) n);
    out.insert (out.end(), right.begin(), right.begin() + (std::ptrdiff_t) n);
}

/** The shortcut's render against the general steps', to the bit. */
void expectSameBits (const std::vector<float>& shortcut, const std::vector<float>& general, const std::string& what)
{
    ASSERT_EQ (shortcut.size(), general.size()) << what;

    for (std::size_t i = 0; i < shortcut.size(); ++i)
        ASSERT_EQ (std::bit_cast<std::uint32_t> (shortcut[i]), std::bit_cast<std::uint32_t> (general[i]))
            << what << "sample " << i;
}

TEST (Lfo, TheSteadyShortcutMatchesTheGeneralStepsBitForBit)
{
    // A kept record (its stamp moved with each change) on two channels that run alike, each
    // change followed by enough calls for the cosine to settle again (the filter's 4096
    // samples, 41 calls of 100 after "short"): the shortcut for
    // calls that go on as the last one did against the general steps, to the bit, output
    // and the states the later calls start from alike.
    struct Step
    {
        std::size_t fromCall;
        const char* what;
    };

    const Step steps[] { { 40, "rate" }, { 70, "saw" }, { 72, "cosine" }, { 100, "copy" }, { 130, "sync" },
                         { 150, "free" }, { 180, "smooth" }, { 182, "unsmooth" }, { 210, "at once" }, { 240, "later" },
                         { 270, "spread" }, { 300, "unspread" }, { 330, "reset" }, { 360, "short" }, { 400, "general" },
                         { 430, "closed" }, { 480, "prepare" } };

    const auto run = [&] (bool shortcut)
    {
        Lfo lfo, source;
        LfoData data;
        prepareSteadyCosine (lfo, data, shortcut);
        source.prepare (2, 48000.0f);
        std::uint64_t stamp = 1;
        std::size_t callLength = 256;
        std::vector<float> out, left (256), right (256);

        for (std::size_t call = 0; call < 540; ++call)
        {
            for (const auto& step : steps)
            {
                if (step.fromCall != call)
                    continue;

                const std::string what = step.what;

                if (what == "rate") data.freeRate.set (ValueContainer (5.5f));
                if (what == "saw") lfo.setWaveform (Lfo::saw);
                if (what == "cosine") lfo.setWaveform (Lfo::cosine);
                if (what == "copy") lfo.copyPhasesFrom (source);
                if (what == "sync") lfo.setSyncMode (Lfo::sync);
                if (what == "free") lfo.setSyncMode (Lfo::free);
                if (what == "smooth") data.smooth.set (ValueContainer (5.0f));
                if (what == "unsmooth") data.smooth.set (ValueContainer (0.0f));
                if (what == "at once") lfo.setFilterMemoryMovedAtOnce (true);
                if (what == "later") lfo.setFilterMemoryMovedAtOnce (false);
                if (what == "spread") data.phase.set (ValueContainer (0.25f));
                if (what == "unspread") data.phase.set (ValueContainer (0.0f));
                if (what == "reset") lfo.reset();
                if (what == "short") callLength = 100;
                if (what == "general") lfo.setClosedFormFilter (false);
                if (what == "closed") lfo.setClosedFormFilter (true);
                if (what == "prepare") lfo.prepare (2, 48000.0f);

                ++stamp;
            }

            data.membersStamp = stamp;
            processPairInto (lfo, data, left, right, callLength, out);
        }

        return out;
    };

    expectSameBits (run (true), run (false), "");
}

TEST (Lfo, TheSteadyShortcutStepsAsideForTheTransportsLoopJumpsAndStarts)
{
    // The free cosine locks to the song when the transport starts and at each loop jump.
    // Calls of one record that go on steady meet a loop end inside a call, a stop and a new
    // start: the shortcut against the general steps, to the bit.
    constexpr double beatsPerSample = 2.0 / 48000.0; // 120 bpm
    constexpr std::size_t callLength = 256, calls = 900;

    struct Case
    {
        const char* name;
        double loopStart, loopEnd; // quarter notes; no loop where the end is 0
        std::size_t stopFrom, stopUntil; // calls with the transport stopped
    };

    const Case cases[] {
        { "a loop of two beats, its end inside a call", 1.0, 3.0 + 100.5 * beatsPerSample, 0, 0 },
        { "a loop of four beats, its end on a call's boundary", 0.5, 4.5, 0, 0 },
        { "stopped, then playing again", 0.0, 0.0, 300, 320 },
    };

    for (const auto& c : cases)
    {
        const auto run = [&] (bool shortcut)
        {
            Lfo lfo;
            LfoData data;
            prepareSteadyCosine (lfo, data, shortcut);
            PlayHeadInfo info;
            info.bpm = 120.0;
            info.isLooping = c.loopEnd > 0.0;
            info.ppqLoopStart = c.loopStart;
            info.ppqLoopEnd = c.loopEnd;
            lfo.setPlayHeadInfo (&info, nullptr);

            data.membersStamp = 1;
            std::vector<float> out, left (callLength), right (callLength);
            double position = c.loopStart;

            for (std::size_t call = 0; call < calls; ++call)
            {
                info.isPlaying = call < c.stopFrom || call >= c.stopUntil;
                info.ppqPosition = position;
                processPairInto (lfo, data, left, right, callLength, out);

                // The host's position for the next call, back by the loop where it passed its end.
                if (info.isPlaying)
                {
                    position += (double) callLength * beatsPerSample;

                    if (info.isLooping && position >= c.loopEnd)
                        position -= c.loopEnd - c.loopStart;
                }
            }

            return out;
        };

        expectSameBits (run (true), run (false), std::string (c.name) + ", ");
    }
}

TEST (SlopeCosine, TheHoldAndTheMapInTheSamePassGiveTheSeparateStepsBitForBit)
{
    // The cosine rendered as it is, then held to -1..1 (and mapped to 0..1) sample by sample
    // here, against the render that does both in its own pass (and leaves the hold out where
    // no value can leave the range): gains just below, at and just above 1, one far above,
    // a turn that puts the peaks off the stretch starts.
    struct Case
    {
        double gain;
        double turn;
    };

    const Case cases[] { { 1.0, 0.0 }, { 1.0 - 1.0e-9, 0.3 }, { 1.0 + 1.0e-9, -1.1 }, { 1.0 + 1.0e-7, 0.7 },
                         { 1.0 + 2.0e-8, 2.0 }, { 1.5, 0.2 } };

    // A whole cycle at 1 Hz: a sample lies within a few 1e-9 of each peak.
    const Phasor::SteadyPiece piece { 0, 0.1, 1.0 / 48000.0, 37, 48000 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("gain " + std::to_string (c.gain));
        const SlopeCosine::Response response { c.gain * std::cos (c.turn), c.gain * std::sin (c.turn) };
        std::vector<float> plain (piece.length), held (piece.length), mapped (piece.length);
        SlopeCosine renderer;
        renderer.renderPiece (piece, 0.25, 0, piece.length, response, plain.data());
        renderer.renderPiece (piece, 0.25, 0, piece.length, response, held.data(), SlopeCosine::limited);
        renderer.renderPiece (piece, 0.25, 0, piece.length, response, mapped.data(), SlopeCosine::limitedToUnitRange);

        for (std::size_t i = 0; i < plain.size(); ++i)
        {
            const auto expected = std::min (std::max (plain[i], -1.0f), 1.0f);
            ASSERT_EQ (std::bit_cast<std::uint32_t> (held[i]), std::bit_cast<std::uint32_t> (expected)) << "sample " << i;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (mapped[i]), std::bit_cast<std::uint32_t> (expected * 0.5f + 0.5f))
                << "sample " << i;
        }

        // The gains above 1 by more than a float's half step reach beyond the range.
        EXPECT_EQ (*std::max_element (plain.begin(), plain.end()) > 1.0f, c.gain > 1.0 + 6.0e-8);
    }
}

TEST (Lfo, TheMapToTheUnitRangeMatchesTheSeparatePassBitForBit)
{
    // Mapped in the closed form's own pass, or after the limit for the other samples and
    // waveforms: the values a separate x 0.5 + 0.5 gives them.
    struct Case
    {
        int waveform;
        float rate;
        std::size_t blockSize;
    };

    const Case cases[] { { Lfo::cosine, 40.0f, 256 }, { Lfo::cosine, 1.0f, 37 }, { Lfo::square, 40.0f, 256 }, { Lfo::saw, 3.0f, 64 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("waveform " + std::to_string (c.waveform) + ", " + std::to_string (c.rate) + " Hz");
        LfoUnit mapped (c.waveform, false), plain (c.waveform, false);
        mapped.unitRange = true;

        for (std::size_t done = 0; done < 20000; done += c.blockSize)
        {
            auto expected = plain.run (c.blockSize, c.rate);

            for (auto& x : expected)
                x = x * 0.5f + 0.5f;

            ASSERT_EQ (mapped.run (c.blockSize, c.rate), expected) << "sample " << done;
        }
    }
}

TEST (Lfo, ASmoothingTimeOfZeroChangesNothingAndALongerOneSmooths)
{
    // Every waveform, through calls of 256: a time of 0 (on each channel) gives the samples
    // of a record without one, to the bit; 20 ms rounds the square's and the saw's edges.
    for (const auto waveform : { (int) Lfo::cosine, (int) Lfo::saw, (int) Lfo::square })
    {
        SCOPED_TRACE (waveform);
        std::array<std::vector<float>, 3> outs;

        for (std::size_t run = 0; run < outs.size(); ++run)
        {
            Lfo lfo;
            lfo.prepare (2, 48000.0f);
            attachPool (lfo);
            lfo.setWaveform (waveform);

            for (std::size_t block = 0; block < 40; ++block)
            {
                std::vector<float> left (256), right (256), times (256, run == 2 ? 20.0f : 0.0f);
                float* channels[] { left.data(), right.data() };
                LfoData data;
                data.output = BlockBus (0.0f, nullptr, channels);
                data.freeRate.set (ValueContainer (9.0f));
                data.phase.set (ValueContainer (0.25f));

                // Run 1 reads its times of 0 from a buffer, run 2 its 20 ms as one value.
                if (run == 1)
                    data.smooth.set (ValueContainer (0.0f, times.data()));
                else if (run == 2)
                    data.smooth.set (ValueContainer (20.0f));

                lfo.process (data, 256, { 0, 1, false });
                outs[run].insert (outs[run].end(), left.begin(), left.end());
                outs[run].insert (outs[run].end(), right.begin(), right.end());
            }
        }

        EXPECT_EQ (outs[1], outs[0]);
        EXPECT_NE (outs[2], outs[0]);
    }
}

TEST (SlopeCosine, AUnitThatRanOtherCallsFirstRendersAsAFreshOne)
{
    // A unit keeps its last turn's cosine and sine: whatever it ran before (the end of the
    // call before, another channel's piece, another rate), each call comes out as a unit
    // that runs it alone makes it, to the bit.
    struct Call
    {
        Phasor::SteadyPiece piece;
        double offset;
        std::size_t skip;
    };

    const auto piece = [] (double anchor, double increment, std::uint64_t first, std::uint32_t length)
    {
        Phasor::SteadyPiece p;
        p.anchor = anchor;
        p.increment = increment;
        p.first = first;
        p.length = length;
        return p;
    };

    const SlopeCosine::Response through { 0.75, -0.25 };
    const std::vector<Call> calls {
        { piece (0.1, 1.0 / 4800.0, 0, 256), 0.0, 0 },
        { piece (0.1, 1.0 / 4800.0, 256, 256), 0.0, 0 },      // the call after: the same turn
        { piece (0.1, 1.0 / 4800.0, 512, 256), 0.25, 0 },     // another channel's offset
        { piece (0.1, 1.0 / 4800.0, 512, 256), 0.0, 0 },
        { piece (0.3, 1.0 / 1000.0, 768, 300), 0.0, 17 },     // another rate, across a stretch
        { piece (0.1, 1.0 / 4800.0, 768, 256), 0.0, 0 },
    };

    SlopeCosine running;

    for (std::size_t i = 0; i < calls.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& c = calls[i];
        const auto count = c.piece.length - c.skip;
        std::vector<float> kept (c.piece.length), fresh (c.piece.length);
        running.renderPiece (c.piece, c.offset, c.skip, count, through, kept.data());
        SlopeCosine alone;
        alone.renderPiece (c.piece, c.offset, c.skip, count, through, fresh.data());
        ASSERT_EQ (kept, fresh);

        // Where the call ends, as the anti-click filter's memory takes it.
        std::array<double, 4> keptInputs {}, keptOutputs {}, freshInputs {}, freshOutputs {};
        const auto end = c.piece.first + c.piece.length;
        running.valuesBefore (c.piece, c.offset, end, through, 4, keptInputs.data(), keptOutputs.data());
        SlopeCosine().valuesBefore (c.piece, c.offset, end, through, 4, freshInputs.data(), freshOutputs.data());
        ASSERT_EQ (keptInputs, freshInputs);
        ASSERT_EQ (keptOutputs, freshOutputs);
    }
}

TEST (Lfo, PhasesCopiedFromAnotherUnitLetTheFilterSettleAgainBeforeTheClosedForm)
{
    // A copy moves the phase (and the phasor's steady run) from outside: the filter must run
    // on the new cosine before its output comes in closed form again.
    constexpr std::size_t callLength = 256, calls = 80;

    const auto run = [&] (bool closedForm)
    {
        LfoUnit source (Lfo::cosine, false), copy (Lfo::cosine, false);
        copy.lfo->setClosedFormFilter (closedForm);
        std::vector<float> out;

        for (std::size_t call = 0; call < calls; ++call)
        {
            source.run (callLength, 3.0f);

            // Half a cycle apart before the copy.
            if (call == 40)
                copy.lfo->copyPhasesFrom (*source.lfo);

            const auto block = copy.run (callLength, call < 40 ? 4.5f : 3.0f);
            out.insert (out.end(), block.begin(), block.end());
        }

        return out;
    };

    const auto closed = run (true), general = run (false);
    double largest = 0.0;

    for (std::size_t i = 0; i < closed.size(); ++i)
        largest = std::max (largest, std::abs ((double) closed[i] - (double) general[i]));

    EXPECT_LE (largest, 2.5e-7);
    EXPECT_NE (closed, general);
}

TEST (Lfo, TheFilterMemoryMovedWhenNextNeededSoundsAsMovedAfterEveryPiece)
{
    // The closed form leaves the filter's memory to be moved when the recursion runs again
    // or its run ends. Each case lets the filter settle on two channels that run alike, then
    // brings the recursion back: against the memory moved at once, to the bit.
    struct Step
    {
        std::size_t call;
        const char* what;
    };

    struct Case
    {
        const char* name;
        std::size_t callLength;
        std::vector<Step> steps;
    };

    const Case cases[] {
        { "smoothing on for a while", 256, { { 60, "smooth" }, { 62, "unsmooth" } } },
        { "a time offset jump", 333, { { 50, "offset" } } },
        { "the channels spread apart, then together", 256, { { 55, "spread" }, { 90, "unspread" } } },
        { "phases reset", 100, { { 100, "reset phases" } } },
        { "prepared again", 256, { { 60, "prepare" } } },
        { "another waveform and back", 512, { { 40, "triangle" }, { 42, "cosine" } } },
        { "a rate step", 64, { { 250, "rate" } } },
    };

    constexpr std::size_t calls = 140;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        const auto run = [&] (bool atOnce, bool closedForm)
        {
            auto lfo = std::make_shared<Lfo>();
            lfo->prepare (2, 48000.0f);
            attachPool (*lfo);
            lfo->setWaveform (Lfo::cosine);
            lfo->setFilterMemoryMovedAtOnce (atOnce);
            lfo->setClosedFormFilter (closedForm);

            float frequency = 3.0f, offset = 0.25f, phase = 0.5f, smooth = 0.0f;
            std::vector<float> out;

            for (std::size_t call = 0; call < calls; ++call)
            {
                for (const auto& step : c.steps)
                {
                    if (step.call != call)
                        continue;

                    const std::string what = step.what;

                    if (what == "smooth") smooth = 20.0f;
                    if (what == "unsmooth") smooth = 0.0f;
                    if (what == "offset") offset = 0.75f;
                    if (what == "spread") phase = 0.8f;
                    if (what == "unspread") phase = 0.5f;
                    if (what == "reset phases") lfo->resetPhases();
                    if (what == "prepare") lfo->prepare (2, 48000.0f);
                    if (what == "triangle") lfo->setWaveform (Lfo::triangle);
                    if (what == "cosine") lfo->setWaveform (Lfo::cosine);
                    if (what == "rate") frequency = 7.3f;
                }

                ChannelBuffers block (2, c.callLength);
                auto** table = block.table();
                LfoData data;
                data.output = BlockBus (0.0f, nullptr, table);
                data.freeRate.set (ValueContainer (frequency));
                data.timeOffset.set (ValueContainer (offset));
                data.phase.set (ValueContainer (phase));
                data.smooth.set (ValueContainer (smooth));
                lfo->process (data, c.callLength, { 0, 1, false });

                for (std::size_t ch = 0; ch < 2; ++ch)
                {
                    // Alike channels leave the others to the caller: they hold the first's samples.
                    const auto* x = lfo->sharedFirstChannel() ? table[0] : table[ch];
                    out.insert (out.end(), x, x + c.callLength);
                }
            }

            return out;
        };

        const auto later = run (false, true), atOnce = run (true, true);
        EXPECT_EQ (later, atOnce);

        // The closed form took over in this case: its roundings are not the recursion's.
        EXPECT_NE (atOnce, run (true, false));
    }
}

} // namespace
} // namespace Zenket::DSP
