/*
 * Feeds NaN, infinities and denormals to a table of units and checks that each recovers. Every
 * unit is wrapped by a factory function into a Runner, and unitRows() lists the factories with a
 * nominal parameter value. The one test builds a new Runner for each pairing of unit, bad value
 * and place, then sends six blocks through it with the bad value in the second. The lambdas share
 * ownership of the unit, so its state carries from block to block and the state check looks at the
 * same instance that did the processing.
 */
#include "framework/dsp/Random.h"
#include "framework/units/Bitcrush.h"
#include "framework/units/CosOscillator.h"
#include "framework/units/Dust.h"
#include "framework/units/FrequencyShifter.h"
#include "framework/units/Gate.h"
#include "framework/units/Phasor.h"
#include "framework/units/RingModulator.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

/*  NaN, infinities and denormals, in the audio and in a per-sample
    parameter of every unit: the unit's state stays finite, so the blocks after the bad one
    come out finite.
*/

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

// The test writes bad values at fixed positions up to 63, so a shorter block would put those
// writes past the end of the buffers.
constexpr std::size_t blockSize = 64;
constexpr float sampleRate = 48000.0f;

/** One unit, ready to run block after block: audio in place (or the output, for the
    generators) and one parameter as a per-sample buffer. */
struct Runner
{
    std::shared_ptr<ProcessBlock> unit;
    // Both vectors need the same length, because process() is given only the size of the audio.
    // The audio is overwritten, so the caller passes a new copy for each block.
    std::function<void (std::vector<float>& audio, std::vector<float>& control)> block;
    // Where a factory has no state to look at, this returns true and the finite output of the
    // later blocks is the only evidence.
    std::function<bool()> stateIsFinite;

    /** Generators write their output whatever their input: it must be finite even in the
        bad block. */
    bool outputAlwaysFinite = false;
};

struct UnitRow
{
    std::string name;
    float nominalControl;
    // A factory instead of a finished Runner: each call gives a unit with new state, so nothing
    // left by one bad value reaches the next combination.
    std::function<Runner()> make;
};

// One channel is prepared, which matches the channel range 0 to 0 that the runners below pass to
// process().
template <typename Unit>
std::shared_ptr<Unit> prepared (std::shared_ptr<Unit> unit)
{
    unit->prepare (1, sampleRate);
    attachPool (*unit, 1);
    return unit;
}

Runner phasorRunner()
{
    auto phasor = prepared (std::make_shared<Phasor>());

    // A bad value planted in the audio of a generator only sits in the buffer about to be written,
    // so it must be gone after the call. That is why the last field is true here.
    return { phasor,
             [phasor] (std::vector<float>& out, std::vector<float>& frequency)
             {
                 PhasorData data;
                 data.output = BlockBus (0.0f, out.data());
                 data.frequency.set (ValueContainer (0.0f, frequency.data()));
                 phasor->process (data, out.size(), { 0, 0, false });
             },
             [phasor] { return std::isfinite (phasor->getPhase (0)); },
             true };
}

Runner cosOscillatorRunner()
{
    auto oscillator = prepared (CosOscillator::create());

    return { oscillator,
             [oscillator] (std::vector<float>& out, std::vector<float>& frequency)
             {
                 CosOscillatorData data;
                 data.output = BlockBus (0.0f, out.data());
                 data.frequency.set (ValueContainer (0.0f, frequency.data()));
                 // The same buffer drives the frequency and the phase offset, so one bad sample
                 // reaches both inputs at once. The nominal 0.3 in the table therefore has to suit
                 // both.
                 data.firstPhaseOffset.set (ValueContainer (0.0f, frequency.data()));
                 oscillator->process (data, out.size(), { 0, 0, false });
             },
             [oscillator] { return std::isfinite (oscillator->getPhasor().getPhase (0)); },
             true };
}

Runner ringModulatorRunner()
{
    auto modulator = prepared (std::make_shared<RingModulator>());

    // The audio is processed in place, so a bad sample may come through in its own block. The list
    // leaves out the last field, which keeps its default of false and exempts that block from the
    // output check.
    return { modulator,
             [modulator] (std::vector<float>& audio, std::vector<float>& frequency)
             {
                 RingModulatorData data;
                 data.inOut = BlockBus (0.0f, audio.data());
                 data.frequency.set (ValueContainer (0.0f, frequency.data()));
                 modulator->process (data, audio.size(), { 0, 0, false });
             },
             [modulator] { return std::isfinite (modulator->getOscillator().getPhasor().getPhase (0)); } };
}

Runner frequencyShifterRunner()
{
    auto shifter = prepared (std::make_shared<FrequencyShifter>());

    return { shifter,
             [shifter] (std::vector<float>& audio, std::vector<float>& amount)
             {
                 FrequencyShifterData data;
                 data.inOut = BlockBus (0.0f, audio.data());
                 data.shift.set (ValueContainer (0.0f, amount.data()));
                 shifter->process (data, audio.size(), { 0, 0, false });
             },
             [] { return true; } };   // the filter memories show in the blocks that follow
}

Runner bitcrushRunner (bool controlIsFactor)
{
    auto crusher = prepared (std::make_shared<Bitcrush>());

    return { crusher,
             [crusher, controlIsFactor] (std::vector<float>& audio, std::vector<float>& control)
             {
                 BitcrushData data;
                 data.inOut = BlockBus (0.0f, audio.data());
                 // Only the parameter under test reads the control buffer, the other stays
                 // constant. With controlIsFactor the depth is fixed at 6 and the factor varies;
                 // without it the depth varies and the factor is fixed at 3.
                 data.bitDepth.set (controlIsFactor ? ValueContainer (6.0f) : ValueContainer (0.0f, control.data()));
                 data.downsampleFactor.set (controlIsFactor ? ValueContainer (0.0f, control.data()) : ValueContainer (3.0f));
                 crusher->process (data, audio.size(), { 0, 0, false });
             },
             [crusher] { return std::isfinite (crusher->getChannelState (0).held); } };
}

Runner dustRunner (bool controlIsGain)
{
    // Seeding before the unit is built gives each run the same random sequence, so a failure can
    // be repeated.
    Random::seed (5);
    auto dust = std::make_shared<Dust>();
    dust->setDustMode (Dust::modulateInput);
    dust = prepared (dust);

    return { dust,
             [dust, controlIsGain] (std::vector<float>& audio, std::vector<float>& control)
             {
                 DustData data;
                 data.inOut = BlockBus (0.0f, audio.data());
                 data.density.set (controlIsGain ? ValueContainer (1.0f) : ValueContainer (0.0f, control.data()));
                 data.gain.set (controlIsGain ? ValueContainer (0.0f, control.data()) : ValueContainer (-6.0f));
                 dust->process (data, audio.size(), { 0, 0, false });
             },
             [] { return true; } };   // dust keeps only its random sequences
}

Runner gateRunner (bool envelopeOnly)
{
    auto gate = prepared (std::make_shared<Gate> (envelopeOnly));
    // The detector needs its own copy of the input, since the gate writes over the audio in place.
    // It is held by shared pointer because a lambda that is not mutable can't change a vector
    // captured by value, but can change one it points to.
    auto detector = std::make_shared<std::vector<float>>();

    return { gate,
             [gate, detector] (std::vector<float>& audio, std::vector<float>& threshold)
             {
                 *detector = audio;

                 GateData data;
                 data.detector = BlockBus (0.0f, detector->data());
                 data.audio = BlockBus (0.0f, audio.data());
                 data.threshold.set (ValueContainer (0.0f, threshold.data()));
                 data.attack.set (ValueContainer (1.0f));
                 data.release.set (ValueContainer (10.0f));
                 data.lookAhead = 16;
                 gate->process (data, audio.size(), { 0, 0, false });
             },
             [gate] { return std::isfinite (gate->getChannelGain (0)); },
             true };   // samples that are not finite are gated to 0
}

const std::vector<UnitRow>& unitRows()
{
    // Two-parameter units appear twice, with a lambda that fixes the flag choosing which parameter
    // reads the control buffer.
    static const std::vector<UnitRow> rows {
        { "Phasor (frequency)", 440.0f, phasorRunner },
        { "CosOscillator (frequency and offset)", 0.3f, cosOscillatorRunner },
        { "RingModulator (frequency)", 300.0f, ringModulatorRunner },
        { "FrequencyShifter (shift)", 250.0f, frequencyShifterRunner },
        { "Bitcrush (bit depth)", 8.0f, [] { return bitcrushRunner (false); } },
        { "Bitcrush (factor)", 3.0f, [] { return bitcrushRunner (true); } },
        { "Dust (density)", 0.5f, [] { return dustRunner (false); } },
        { "Dust (gain)", -3.0f, [] { return dustRunner (true); } },
        { "Gate (threshold)", -20.0f, [] { return gateRunner (false); } },
        { "Gate, envelope only (threshold)", -20.0f, [] { return gateRunner (true); } },
    };

    return rows;
}

// Denormals count as finite here, so in those cases the check looks for infinities or NaN that the
// unit itself produces.
bool allFiniteValues (const std::vector<float>& x)
{
    for (auto v : x)
        if (! std::isfinite (v))
            return false;

    return true;
}

// Ten rows, five bad values and two places give 100 runs of six blocks. ASSERT leaves the whole
// test at the first failure, so the label has to name the combination that broke.
TEST (NonFiniteInput, NeverMakesAUnitStateNonFinite)
{
    struct Bad
    {
        std::string name;
        float value;
    };

    // The smallest normal float is about 1.18e-38, so 1.0e-40 and -3.0e-39 are both stored as
    // denormals.
    const Bad bads[] {
        { "NaN", std::numeric_limits<float>::quiet_NaN() },
        { "+inf", std::numeric_limits<float>::infinity() },
        { "-inf", -std::numeric_limits<float>::infinity() },
        { "denormal", 1.0e-40f },
        { "negative denormal", -3.0e-39f },
    };

    for (const auto& row : unitRows())
    {
        for (const auto& bad : bads)
        {
            for (const auto* where : { "audio", "parameter" })
            {
                const auto label = row.name + ", " + bad.name + " in the " + where;
                auto runner = row.make();

                const auto clean = makeSine (blockSize, 1000.0, sampleRate, 0.5);
                const std::vector<float> nominal (blockSize, row.nominalControl);

                // A clean block, the bad one, then clean blocks.
                for (int b = 0; b < 6; ++b)
                {
                    auto audio = clean;
                    auto control = nominal;

                    if (b == 1)
                    {
                        // The conversion to std::string makes this a comparison of text; two plain
                        // character pointers would compare addresses.
                        auto& target = std::string (where) == "audio" ? audio : control;
                        // Inside the block and on its last samples, where held values and
                        // filter memories are carried to the next block.
                        for (auto i : { 3, 17, 60, 61, 62, 63 })
                            target[(std::size_t) i] = bad.value;
                    }

                    runner.block (audio, control);

                    // Checked after the bad block too, since a state that went bad there could
                    // otherwise be hidden by a later recovery.
                    ASSERT_TRUE (runner.stateIsFinite()) << label << ", block " << b;

                    if (b != 1 || runner.outputAlwaysFinite)
                    {
                        ASSERT_TRUE (allFiniteValues (audio)) << label << ", block " << b;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace Zenket::DSP
