/*
 * Checks the product's randomiser on a bare core that holds the real parameter list but processes
 * no audio. The first test randomises one core 2000 times, holds every run to fixed ranges, and
 * compares how often chosen parameters were drawn with their expected shares. The second follows a
 * single run through the undo history. Both seed Random before the first draw, so their results
 * repeat.
 */
#include "product/dsp/VarneRandomManager.h"

#include "framework/core/DSPCore.h"
#include "framework/dsp/HistoryManager.h"
#include "framework/dsp/Random.h"
#include "product/dsp/VarneParamEnum.h"
#include "product/dsp/VarneParameterList.h"
#include "product/dsp/VarneProperties.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace Zenket::DSP;
namespace P = VarneParamEnum;

namespace
{

/** The DSP core with the product's list and randomiser and no signal chain. */
class RandomisingCore final : public DSPCore
{
public:
    RandomisingCore() : DSPCore (std::make_shared<VarneParameterList>(), VarneProperties())
    {
        // Set in the body because getParameterList here is the getter below: it returns the
        // parameterList member, which is filled only once the base constructor is done.
        setRandomManager (std::make_unique<VarneRandomManager> (getParameterList()));
    }

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }
    void processCore (std::size_t, std::size_t) override {}
    void discreteParameterChanged (ParameterId, float) override {}
    void stringArrayParameterChanged (ParameterId, std::vector<StringArrayItem>) override {}

    // The index must belong to the list, as the pointer is dereferenced unchecked.
    Parameter& parameter (std::int64_t index) const { return *getParameterList()->getParameter (ParameterId::of (index)); }

    // Keyed by index, so comparing two snapshots compares every parameter's value exactly, with no
    // tolerance.
    std::map<std::int64_t, float> snapshot() const
    {
        std::map<std::int64_t, float> values;

        for (auto* p : getParameterList()->getParameters())
            values[p->id.index] = p->getValue();

        return values;
    }

    std::shared_ptr<ParameterList> getParameterList() const { return parameterList; }

private:
    // The qualified call reaches the base getter, which the one above hides. The cast shares
    // ownership with the core, so edits made through this pointer are edits to the core's own
    // list.
    std::shared_ptr<ParameterList> parameterList = std::dynamic_pointer_cast<ParameterList> (DSPCore::getParameterList());
};

// Switches that must read 1 after every run. The utility's switch is left out: it is on in about
// half of the runs and is counted separately.
const std::int64_t effectStates[] { P::DustState, P::ShifterFrequencyState, P::PitchShifterState, P::RingModulatorState,
                                    P::DistortionState, P::BitcrushState, P::FeedbackDelayState, P::HighPassState,
                                    P::LowPassState, P::BandPassState, P::PeakFilterState, P::FeedbackGateState };

TEST (VarneRandomManager, RunsFollowTheProductRules)
{
    RandomisingCore core;
    Random::seed (2024);

    // Read once before the first run and compared once after the last.
    const auto freezeBefore = core.parameter (P::Freeze).getValue();
    const auto killBefore = core.parameter (P::Kill).getValue();
    const auto inputFilterBefore = core.parameter (P::InputFilterState).getValue();
    const auto shifterBefore = core.parameter (P::CascadeShifterOnOff).getValue();

    // The share of runs that draw a parameter rather than leave it at its default: for a
    // destination slot, that give it a destination.
    struct Share
    {
        std::int64_t index;
        double expected;
    };

    // For destinations the share falls by 0.125 from slot to slot: 0.375, 0.25, 0.125 and 0 for
    // the fourth. Different sources stand in for one another here.
    const Share shares[] {
        { P::Lfo1Destination1, 0.375 }, { P::Lfo2Destination2, 0.25 }, { P::Macro1Destination3, 0.125 },
        { P::GateModulatorDestination1, 0.375 }, { P::EnvelopeFollower2Destination3, 0.125 },
        { P::EnvelopeFollower1Destination4, 0.0 },
        { P::TimeOffset, 0.2 }, { P::Lfo1Phase, 0.2 }, { P::Lfo2TimeOffset, 0.2 }, { P::Lfo3Smooth, 0.2 },
        { P::BitcrushBitDepth, 0.5 },
        { P::Macro1Curve1, 0.2 }, { P::Lfo2Curve, 0.2 }, { P::EnvelopeFollower2Curve4, 0.2 }, { P::GateModulatorCurve1, 1.0 },
        { P::Lfo1FreeRate, 1.0 },
    };

    constexpr int runs = 2000;
    std::map<std::int64_t, int> drawn;
    int utilityOn = 0;

    for (int run = 0; run < runs; ++run)
    {
        core.randomise();

        for (auto index : effectStates)
            ASSERT_EQ (core.parameter (index).getValue(), 1.0f) << index;

        // The input low-pass must stay 0.1 of the normalised range above the input high-pass: with
        // h at 0.5, l may not go below 0.6, less the tolerance.
        const auto h = core.parameter (P::InputHighPassFrequency).getNormalisedValue();
        const auto l = core.parameter (P::InputLowPassFrequency).getNormalisedValue();
        ASSERT_LE (h, 0.7f + 1e-5f);
        ASSERT_GE (l, std::min (1.0f, h + 0.1f) - 1e-4f);
        ASSERT_LE (core.parameter (P::HighPassFrequency).getNormalisedValue(), 0.5f + 1e-5f);
        ASSERT_GE (core.parameter (P::LowPassFrequency).getNormalisedValue(), 0.5f - 1e-5f);

        // Uses EXPECT, so one run reports every range it breaks instead of ending at the first.
        const auto within = [&] (std::int64_t index, float low, float high)
        {
            const auto value = core.parameter (index).getValue();
            EXPECT_GE (value, low) << index;
            EXPECT_LE (value, high) << index;
        };

        within (P::Feedback, 0.05f, 0.8f);
        within (P::DryWet, 0.3f, 0.7f);
        within (P::FeedbackDelayFeedback, 0.05f, 0.5f);
        within (P::FreeTime, 1.0f, 1000.0f);
        within (P::BandPassResonance, -12.0f, -6.0f);
        within (P::PeakFilterGain, -6.0f, 6.0f);

        // The fourth slot of every source never gets a destination.
        for (auto* p : core.getParameterList()->getParameters())
        {
            // The slot is read from the last character of the name, and only for destination
            // parameters, since the cast is tested first.
            if (dynamic_cast<DestinationParameter*> (p) != nullptr && p->name.back() == '4')
            {
                ASSERT_EQ (p->getValue(), 0.0f) << p->name;
            }
        }

        // A draw that lands exactly on the default counts as not drawn.
        for (const auto& share : shares)
            drawn[share.index] += core.parameter (share.index).getValue() != core.parameter (share.index).defaultValue ? 1 : 0;

        utilityOn += core.parameter (P::FeedbackUtilityState).getValue() != 0.0f ? 1 : 0;
    }

    // About four standard deviations of a share over the runs.
    for (const auto& share : shares)
        EXPECT_NEAR ((double) drawn[share.index] / runs, share.expected, 0.04) << core.parameter (share.index).name;

    // At a share of 0.5, one standard deviation over 2000 runs is sqrt (0.25 / 2000), about 0.011,
    // so 0.06 allows more than five of them.
    EXPECT_NEAR ((double) utilityOn / runs, 0.5, 0.06);

    // Switches a musician sets by hand are never thrown by the dice.
    EXPECT_EQ (core.parameter (P::Freeze).getValue(), freezeBefore);
    EXPECT_EQ (core.parameter (P::Kill).getValue(), killBefore);
    EXPECT_EQ (core.parameter (P::InputFilterState).getValue(), inputFilterBefore);
    EXPECT_EQ (core.parameter (P::CascadeShifterOnOff).getValue(), shifterBefore);
}

TEST (VarneRandomManager, OneUndoTakesBackARunAndRedoBringsItBack)
{
    RandomisingCore core;
    Random::seed (99);

    const auto before = core.snapshot();
    core.randomise();
    const auto after = core.snapshot();
    // Without a change to take back, the comparisons after undo would prove nothing.
    ASSERT_NE (before, after);

    // An edit after the run is a step of its own.
    core.parameter (P::Feedback).setValue (0.123f);
    // Takes back the Feedback edit alone; had it been merged into the run's step, the snapshot
    // would be the one from before the run.
    ASSERT_TRUE (core.getHistoryManager()->undo());
    EXPECT_EQ (core.snapshot(), after);

    ASSERT_TRUE (core.getHistoryManager()->undo());
    EXPECT_EQ (core.snapshot(), before);

    // Brings back the run but not the later edit, so Feedback returns to the value the run gave
    // it, not to 0.123.
    ASSERT_TRUE (core.getHistoryManager()->redo());
    EXPECT_EQ (core.snapshot(), after);
}

} // namespace
