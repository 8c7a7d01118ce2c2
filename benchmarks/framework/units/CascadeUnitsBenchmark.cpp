/*
 * Times audio units on short blocks against hand-written loops. A unit first goes through
 * prepared, which readies it for two channels and gives it a buffer pool; the timed loop then
 * fills a new data record on each iteration and hands it to process. Units and the plain loops'
 * phases, filter memories and held values live outside the timed loop, so they run on from one
 * iteration to the next as in continuous audio. Units that work in place get their input restored
 * at the top of each iteration.
 */
#include "framework/dsp/BufferPool.h"
#include "framework/dsp/Random.h"
#include "framework/units/Bitcrush.h"
#include "framework/units/CosOscillator.h"
#include "framework/units/Dust.h"
#include "framework/units/FrequencyShifter.h"
#include "framework/units/Gate.h"
#include "framework/units/Phasor.h"
#include "framework/units/RingModulator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

/*  One 64-sample pass of each phase, crush, dust and gate unit on one channel at 48 kHz,
    the way the feedback cascade calls them (one buffer, one channel of a stereo unit,
    settled single-value parameters), each beside a plain scalar version of the same
    arithmetic written the obvious way, so the ratio is read from one run.
*/

namespace
{

using namespace Zenket::DSP;

constexpr float sampleRate = 48000.0f;
// Samples per iteration in the benchmarks that report through finish; the 256-sample ones declare
// their own length and count their items themselves.
constexpr std::size_t pass = 64;
// Units are prepared as stereo even where the process call covers channel 0 alone.
constexpr std::size_t channels = 2;
constexpr double twoPi = 6.283185307179586476925;

// Makes a unit ready to process, outside the timed loop. Settings that should be in place
// beforehand, such as the dust mode, are made before this call.
template <typename Unit>
std::shared_ptr<Unit> prepared (std::shared_ptr<Unit> unit)
{
    unit->prepare (channels, sampleRate);

    auto pool = std::make_shared<BufferPool<float>>();
    unit->setBufferPool (pool);
    // The totals are read from the unit itself, so the pool is sized for what this unit asks for.
    // They are published before update, which is the call that takes up published sizes, and both
    // come before the first process call borrows a buffer.
    const auto totals = unit->getTotalBufferRequirements();
    pool->publishSizes (totals.first, totals.second, channels);
    pool->update();
    return unit;
}

// A sine of peak 0.5 that advances 0.131 radians a sample, about 1 kHz at 48 kHz, so one pass
// holds roughly one and a third cycles. Unit and plain benchmarks both take it, which keeps their
// inputs identical.
std::vector<float> signal()
{
    std::vector<float> x (pass);

    for (std::size_t i = 0; i < pass; ++i)
        x[i] = (float) (0.5 * std::sin ((double) i * 0.131));

    return x;
}

// Counts samples rather than iterations, so the reported rate is samples per second. It fits only
// loops that handle one pass per iteration.
void finish (benchmark::State& state)
{
    state.SetItemsProcessed (state.iterations() * (benchmark::IterationCount) pass);
}

//==============================================================================
// Phasor and cosine oscillator

void phasorUnit (benchmark::State& state)
{
    auto phasor = prepared (std::make_shared<Phasor>());
    std::vector<float> out (pass);

    for (auto _ : state)
    {
        PhasorData data;
        data.output = BlockBus (0.0f, out.data());
        // A lone number gives one frequency for the whole pass; phasorModulated passes a buffer
        // instead to give one per sample.
        data.frequency.set (ValueContainer (440.0f));
        // The first two values are the first and last channel, both included, so 0, 0 runs channel
        // 0 alone.
        phasor->process (data, pass, { 0, 0, false });
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

void phasorPlain (benchmark::State& state)
{
    std::vector<float> out (pass);
    double phase = 0.0;

    for (auto _ : state)
    {
        for (std::size_t i = 0; i < pass; ++i)
        {
            // Written before the phase advances, so the first sample out is phase 0.
            out[i] = (float) phase;
            phase += 440.0 / (double) sampleRate;
            // Subtracting the floor keeps the phase in 0 to 1 for steps of either sign. At 440 /
            // 48000, about 0.00917 a sample, it wraps roughly every 109 samples.
            phase -= std::floor (phase);
        }

        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

/** A modulated rate: a frequency that moves every sample (an LFO sweep through 0 Hz, as a
    routed shifter frequency plays), so the phase runs sample by sample. */
void phasorModulated (benchmark::State& state)
{
    // Two seconds of the sweep, taken a pass at a time (a whole number of passes).
    constexpr std::size_t length = 96000;
    auto phasor = prepared (std::make_shared<Phasor>());
    std::vector<float> out (pass), frequency (length);

    // One full sine cycle over the table, from -300 to 500 Hz around 100 Hz, so the jump from the
    // last entry back to the first is no larger than a normal step.
    for (std::size_t i = 0; i < length; ++i)
        frequency[i] = (float) (100.0 + 400.0 * std::sin ((double) i * twoPi / (double) length));

    std::size_t position = 0;

    for (auto _ : state)
    {
        PhasorData data;
        data.output = BlockBus (0.0f, out.data());
        data.frequency.set (ValueContainer (0.0f, frequency.data() + position));
        phasor->process (data, pass, { 0, 0, false });
        // The 96000 values make 1500 passes, so the position goes no higher than 95936 before it
        // returns to 0, and the 64 values read from there end exactly at the table's end.
        position = (position + pass) % length;
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

void cosOscillatorUnit (benchmark::State& state)
{
    auto oscillator = prepared (CosOscillator::create());
    std::vector<float> out (pass);

    for (auto _ : state)
    {
        CosOscillatorData data;
        data.output = BlockBus (0.0f, out.data());
        data.frequency.set (ValueContainer (440.0f));
        oscillator->process (data, pass, { 0, 0, false });
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

void cosOscillatorPlain (benchmark::State& state)
{
    std::vector<float> out (pass);
    double phase = 0.0;

    for (auto _ : state)
    {
        for (std::size_t i = 0; i < pass; ++i)
        {
            // The phase is kept in cycles and in double; the angle is cast to float first, which
            // selects the float cosine.
            out[i] = std::cos ((float) (twoPi * phase));
            phase += 440.0 / (double) sampleRate;
            phase -= std::floor (phase);
        }

        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

//==============================================================================
// Ring modulator and frequency shifter

void ringModulatorUnit (benchmark::State& state)
{
    auto modulator = prepared (std::make_shared<RingModulator>());
    const auto input = signal();
    // A working copy, because the unit overwrites its buffer and the input has to survive for the
    // next iteration.
    auto x = input;

    for (auto _ : state)
    {
        // Without this, each iteration would modulate the output of the one before. The sizes
        // match, so the assignment copies without allocating, and the plain version pays for the
        // same copy.
        x = input;
        RingModulatorData data;
        data.inOut = BlockBus (0.0f, x.data());
        data.frequency.set (ValueContainer (300.0f));
        modulator->process (data, pass, { 0, 0, false });
        benchmark::DoNotOptimize (x.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

void ringModulatorPlain (benchmark::State& state)
{
    const auto input = signal();
    auto x = input;
    double phase = 0.0;

    for (auto _ : state)
    {
        x = input;

        for (std::size_t i = 0; i < pass; ++i)
        {
            // The carrier multiplies the sample before the phase moves on, so the first sample is
            // multiplied by cos 0 = 1.
            x[i] *= std::cos ((float) (twoPi * phase));
            phase += 300.0 / (double) sampleRate;
            phase -= std::floor (phase);
        }

        benchmark::DoNotOptimize (x.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

void frequencyShifterUnit (benchmark::State& state)
{
    auto shifter = prepared (std::make_shared<FrequencyShifter>());
    const auto input = signal();
    auto x = input;

    for (auto _ : state)
    {
        x = input;
        FrequencyShifterData data;
        data.inOut = BlockBus (0.0f, x.data());
        data.shift.set (ValueContainer (150.0f));
        shifter->process (data, pass, { 0, 0, false });
        benchmark::DoNotOptimize (x.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

/** Both channels of a stereo signal, 256 samples a call as the delay's passes come: in one
    call (argument 0, the channels shifted side by side) or one call per channel (1). */
void frequencyShifterStereo (benchmark::State& state)
{
    constexpr std::size_t length = 256;
    auto shifter = prepared (std::make_shared<FrequencyShifter>());
    std::vector<float> left (length), right (length);
    float* channelsTable[] { left.data(), right.data() };
    // Chooses the call pattern once, before timing starts.
    const auto together = state.range (0) == 0;

    for (auto _ : state)
    {
        // Both buffers are shifted in place, so they are refilled each time. The sines count
        // towards the time, but equally for both arguments, so the gap between the two still comes
        // from the process calls.
        for (std::size_t i = 0; i < length; ++i)
            left[i] = right[i] = (float) (0.5 * std::sin ((double) i * 0.131));

        FrequencyShifterData data;
        data.shift.set (ValueContainer (150.0f));

        if (together)
        {
            // One bus carries the table of both channel pointers, and the range 0 to 1 covers them
            // in a single call.
            data.inOut = BlockBus (0.0f, nullptr, channelsTable);
            shifter->process (data, length, { 0, 1, false });
        }
        else
        {
            for (std::size_t c = 0; c < 2; ++c)
            {
                // Here the bus holds just this channel's buffer, while the range below names the
                // channel, so the second call runs as channel 1 rather than running channel 0
                // twice. The shift set above serves both calls.
                data.inOut = BlockBus (0.0f, channelsTable[c]);
                shifter->process (data, length, { c, c, false });
            }
        }

        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }

    // Counts 256 per iteration although two channels are processed, so the rate is in stereo
    // frames, the same for both arguments.
    state.SetItemsProcessed (state.iterations() * (benchmark::IterationCount) length);
}

/** Four direct form I sections in double and a library sine and cosine per sample. */
void frequencyShifterPlain (benchmark::State& state)
{
    // The plain version reads the unit's own coefficients, so the two can't drift apart when the
    // filter design changes.
    const auto& sections = FrequencyShifter::sections;

    struct Memory
    {
        // The last two inputs and the last two outputs of one section. Each section needs its own
        // set, as the sections see different signals.
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        double run (const float (&c)[5], double x0)
        {
            // The first three coefficients weight the current and past inputs; the last two weight
            // past outputs and are subtracted.
            const auto y0 = (double) c[0] * x0 + (double) c[1] * x1 + (double) c[2] * x2 - (double) c[3] * y1 - (double) c[4] * y2;
            // The older value is overwritten first: moving x0 into x1 before this line would leave
            // both delays holding the same sample. The outputs below follow the same order.
            x2 = x1;
            x1 = x0;
            y2 = y1;
            y1 = y0;
            return y0;
        }
    };

    const auto input = signal();
    auto x = input;
    Memory memory[4];
    double phase = 0.0;

    for (auto _ : state)
    {
        x = input;

        for (std::size_t i = 0; i < pass; ++i)
        {
            // Two chains run on the same input, sections 0 then 1 here and 2 then 3 below. x[i]
            // must stay unwritten until both have read it.
            const auto first = memory[1].run (sections[1], memory[0].run (sections[0], x[i]));
            const auto second = memory[3].run (sections[3], memory[2].run (sections[2], x[i]));
            const auto angle = (float) (twoPi * phase);
            // Where the chains are a quarter cycle apart, as cos w and sin w, this gives cos (w +
            // angle): a single tone moved up by 150 Hz, without the mirrored one that a plain ring
            // modulation adds.
            x[i] = (float) (first * std::cos (angle) - second * std::sin (angle));
            phase += 150.0 / (double) sampleRate;
            phase -= std::floor (phase);
        }

        benchmark::DoNotOptimize (x.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

//==============================================================================
// Bitcrush, dust and gate

/** Argument: the downsample factor (1 takes every sample, 4 holds). */
void bitcrushUnit (benchmark::State& state)
{
    auto crusher = prepared (std::make_shared<Bitcrush>());
    const auto input = signal();
    auto x = input;
    // The argument becomes a float for the unit's parameter, while the plain version keeps it
    // whole to compare with its counter.
    const auto factor = (float) state.range (0);

    for (auto _ : state)
    {
        x = input;
        BitcrushData data;
        data.inOut = BlockBus (0.0f, x.data());
        data.bitDepth.set (ValueContainer (6.0f));
        data.downsampleFactor.set (ValueContainer (factor));
        crusher->process (data, pass, { 0, 0, false });
        benchmark::DoNotOptimize (x.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

void bitcrushPlain (benchmark::State& state)
{
    const auto input = signal();
    auto x = input;
    const auto factor = (std::uint32_t) state.range (0);
    std::uint32_t counter = 0;
    float held = 0.0f;

    for (auto _ : state)
    {
        x = input;

        for (std::size_t i = 0; i < pass; ++i)
        {
            // Six bits give a scale of 2 to the power 5 = 32. Truncation goes towards zero, so
            // 0.49 becomes 15 / 32 = 0.46875 and -0.49 becomes -0.46875.
            const auto scale = std::pow (2.0f, 6.0f - 1.0f);

            // The counter goes up before the test, so factor 1 takes every sample, while factor 4
            // takes samples 3, 7, 11 and so on. Until the first one is taken the output is the
            // initial 0; in later passes samples 0 to 2 repeat the value held from sample 63 of
            // the pass before.
            if (++counter >= factor)
            {
                held = x[i];
                counter = 0;
            }

            x[i] = std::trunc (held * scale) / scale;
        }

        benchmark::DoNotOptimize (x.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

void dustUnit (benchmark::State& state)
{
    // The benchmark library may call this function several times to settle its iteration count;
    // seeding here starts each of those calls from the same point.
    Random::seed (1);
    auto dust = std::make_shared<Dust>();
    dust->setDustMode (Dust::modulateInput);
    dust = prepared (dust);
    const auto input = signal();
    auto x = input;

    for (auto _ : state)
    {
        x = input;
        DustData data;
        data.inOut = BlockBus (0.0f, x.data());
        data.density.set (ValueContainer (0.5f));
        data.gain.set (ValueContainer (-6.0f));
        dust->process (data, pass, { 0, 0, false });
        benchmark::DoNotOptimize (x.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

void dustPlain (benchmark::State& state)
{
    const auto input = signal();
    auto x = input;
    // Made once, so each pass draws new numbers instead of repeating the first 64.
    RandomSequence sequence (1);

    for (auto _ : state)
    {
        x = input;

        for (std::size_t i = 0; i < pass; ++i)
        {
            // Density 0.5 gives a threshold of 0.125; a draw at or above it leaves the sample as
            // it is.
            const auto e = 0.5f * 0.25f;
            const auto g = (float) sequence.next() / 32767.0f;

            // The whole right-hand side is one factor around 1, with -6 dB as a depth of about
            // 0.501. A draw of 0 gives 1.501, a draw of 0.0625 gives exactly 1, and draws close to
            // 0.125 approach 0.499.
            if (e > g)
                x[i] *= std::pow (10.0f, -6.0f / 20.0f) * (0.5f - g / e) * 2.0f + 1.0f;
        }

        benchmark::DoNotOptimize (x.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

void gateUnit (benchmark::State& state)
{
    auto gate = prepared (std::make_shared<Gate> (false));
    const auto input = signal();
    auto x = input;

    for (auto _ : state)
    {
        x = input;
        GateData data;
        // Detector and audio share one buffer, so the signal gates itself and is rewritten in
        // place, which is why it is restored above.
        data.detector = BlockBus (0.0f, x.data());
        data.audio = BlockBus (0.0f, x.data());
        data.threshold.set (ValueContainer (-20.0f));
        data.attack.set (ValueContainer (10.0f));
        data.release.set (ValueContainer (100.0f));
        gate->process (data, pass, { 0, 0, false });
        benchmark::DoNotOptimize (x.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

/** A gate whose threshold the signal crosses every few samples (noise about it, as in a
    feedback loop), 256 samples a call: its times as single values (argument 0, the slew
    compares the gain with turns found beforehand) or as buffers of the same value (1, the
    slew works out each sample's test). */
void gateNearThreshold (benchmark::State& state)
{
    constexpr std::size_t length = 256;
    auto gate = prepared (std::make_shared<Gate> (true));
    std::vector<float> input (length), out (length);
    std::vector<float> attacks (length, 2.0f), releases (length, 40.0f);
    std::uint32_t seed = 7;

    for (auto& x : input)
    {
        // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The fixed start
        // gives the same noise on every run and for both arguments.
        seed = seed * 1664525u + 1013904223u;
        // Dividing by 2 to the power 32 and subtracting a half spreads the noise over -0.5 to 0.5,
        // on both sides of the 0.1 amplitude that -20 dB stands for.
        x = (float) seed / 4294967296.0f - 0.5f;
    }

    const auto asBuffers = state.range (0) == 1;

    for (auto _ : state)
    {
        GateData data;
        data.detector = BlockBus (0.0f, input.data());
        data.audio = BlockBus (0.0f, out.data());
        data.threshold.set (ValueContainer (-20.0f));
        // Both forms carry the same times, 2 and 40, so the arguments differ only in how the
        // values arrive.
        data.attack.set (asBuffers ? ValueContainer (0.0f, attacks.data()) : ValueContainer (2.0f));
        data.release.set (asBuffers ? ValueContainer (0.0f, releases.data()) : ValueContainer (40.0f));
        gate->process (data, length, { 0, 0, false });
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * (benchmark::IterationCount) length);
}

/** The gate step by step: the peak in dB, the target back to a gain, a linear slew. */
void gatePlain (benchmark::State& state)
{
    const auto input = signal();
    auto x = input;
    // The gain starts at 0 and carries over between passes; at the attack step it can rise by no
    // more than about 0.133 in one pass of 64.
    float gain = 0.0f;
    bool closed = false;

    for (auto _ : state)
    {
        x = input;
        // Gain change per sample for a full 0 to 1 move in 10 ms: 1000 / 480000, about 0.00208, or
        // 480 samples. The 100 ms release below takes 4800.
        const auto up = 1000.0f / (10.0f * sampleRate);
        const auto down = 1000.0f / (100.0f * sampleRate);

        for (std::size_t i = 0; i < pass; ++i)
        {
            // The tiny offset keeps the logarithm finite on silence: a sample of 0 reads as -600
            // dB instead of minus infinity.
            const auto peak = 20.0f * std::log10 (std::fabs (x[i]) + 1.0e-30f);
            // A peak of exactly -20 dB keeps the current state, open or closed; only a value past
            // it on the other side switches.
            closed = closed ? peak <= -20.0f : peak < -20.0f;
            // Closed means -90 dB, a gain of about 0.00003, not zero.
            const auto target = closed ? std::pow (10.0f, -90.0f / 20.0f) : 1.0f;
            const auto d = target - gain;
            const auto step = d > 0.0f ? up : -down;
            // Lands on the target when a full step would overshoot: from 0.999 the distance 0.001
            // is less than 0.00208, so the gain becomes 1. At the target the distance is 0, so the
            // gain holds there instead of stepping down.
            gain = std::fabs (step) > std::fabs (d) ? target : gain + step;
            x[i] *= gain;
        }

        benchmark::DoNotOptimize (x.data());
        benchmark::ClobberMemory();
    }

    finish (state);
}

// Names and arguments are what the results are told apart by, so a unit and its plain version are
// registered with the same arguments, as the two bitcrush lines are with factors 1 and 4.
BENCHMARK (phasorUnit);
BENCHMARK (phasorPlain);
BENCHMARK (phasorModulated);
BENCHMARK (cosOscillatorUnit);
BENCHMARK (cosOscillatorPlain);
BENCHMARK (ringModulatorUnit);
BENCHMARK (ringModulatorPlain);
BENCHMARK (frequencyShifterUnit);
BENCHMARK (frequencyShifterPlain);
BENCHMARK (frequencyShifterStereo)->ArgName ("apart")->Arg (0)->Arg (1);
BENCHMARK (bitcrushUnit)->ArgName ("factor")->Arg (1)->Arg (4);
BENCHMARK (bitcrushPlain)->ArgName ("factor")->Arg (1)->Arg (4);
BENCHMARK (dustUnit);
BENCHMARK (dustPlain);
BENCHMARK (gateUnit);
BENCHMARK (gatePlain);
BENCHMARK (gateNearThreshold)->ArgName ("buffers")->Arg (0)->Arg (1);

} // namespace
