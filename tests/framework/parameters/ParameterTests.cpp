/*
 * Tests parameters from construction to undo: names and ids, limiting, text, normalising, and the
 * choice of value object. A change enters through setValue, which limits it to the range; with a
 * history manager attached, an exposed parameter that is not a system one makes the change as a
 * ParameterUndoableEvent, and other parameters write directly. RecordingHistory performs such
 * events and keeps them for inspection. The fraction and list tests at the end cover parameters
 * whose value is a position in a list, where the stored form or the range depends on the entries.
 */
#include "framework/parameters/Parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace Zenket::DSP
{
namespace
{

// Performs each event and keeps it, so a test can see what a change recorded.
class RecordingHistory : public HistoryManager
{
public:
    // An event takes effect through its redo(), so it has to run here for the new value to arrive.
    // Null events and those whose redo() reports no change are refused, which makes the size of
    // events the number of real changes.
    bool addEvent (std::unique_ptr<UndoableEvent> event) override
    {
        if (event == nullptr || ! event->redo())
            return false;

        events.push_back (std::move (event));
        return true;
    }

    void beginNewTransaction() override { ++transactionsBegun; }

    // Events refer to their parameter without owning it, so undo() or redo() may be called only
    // while that parameter lives.
    std::vector<std::unique_ptr<UndoableEvent>> events;
    int transactionsBegun = 0;
};

// A bad index or another event type throws here, so the test fails instead of reading something
// invalid.
const ParameterUndoableEvent& eventAt (const RecordingHistory& history, std::size_t i)
{
    return dynamic_cast<const ParameterUndoableEvent&> (*history.events.at (i));
}

// The index also forms the name, so 7 gives "Test7". Pass false for exposed to get a parameter
// whose changes bypass the history.
FloatParameter makeFloat (int64_t index, float defaultValue, float min, float max, bool exposed = true)
{
    return FloatParameter (ParameterId::of (index), "Test" + std::to_string (index), defaultValue,
                           FloatParameterAttributes (min, max, UnitType::none).withExposed (exposed));
}

//==============================================================================
TEST (Parameter, DisplayNameTable)
{
    struct Case
    {
        const char* name;
        const char* expected;
    };

    // A space goes before a capital that follows a small letter or digit, and before the first
    // digit of a number: "Lfo12Rate" keeps 12 together, and "ABC" stays whole. The number rule
    // also applies at the start, hence " 1x". In the last row the literal is split because a hex
    // escape takes as many hex digits as follow, and the B and a of "Bar" would be read as part of
    // it.
    const std::vector<Case> cases {
        { "FeedbackDelayFreeTime", "Feedback Delay Free Time" },
        { "InputHighPassFrequency", "Input High Pass Frequency" },
        { "Lfo2Rate", "Lfo 2 Rate" },
        { "Macro1Amount1", "Macro 1 Amount 1" },
        { "Lfo12Rate", "Lfo 12 Rate" },
        { "ABC", "ABC" },
        { "A1B", "A 1 B" },
        { "1x", " 1x" },
        { "", "" },
        { "caf\xC3\xA9" "Bar", "caf\xC3\xA9 Bar" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (makeDisplayName (c.name), c.expected);
    }
}

TEST (Parameter, NameIsTheIdStringAfterItsScope)
{
    const UIParameter scoped (ParameterId::of (20), "VarneParamEnum::DryWet");
    EXPECT_EQ (scoped.name, "DryWet");
    EXPECT_EQ (scoped.displayName, "Dry Wet");

    const UIParameter plain (ParameterId::of (61), "FeedbackGateVisualizer");
    EXPECT_EQ (plain.name, "FeedbackGateVisualizer");
    EXPECT_EQ (plain.id, ParameterId::of (61));
    EXPECT_TRUE (plain.randomisable);
    EXPECT_FALSE (plain.isSystem);
}

TEST (Parameter, IdsCompareIndexAndFlag)
{
    EXPECT_EQ (ParameterId::of (3), (ParameterId { 3, 1 }));
    EXPECT_NE (ParameterId::of (3), ParameterId::of (4));
    // Index 0 is a usable id, so it must not compare equal to a default, invalid ParameterId.
    EXPECT_NE (ParameterId::of (0), ParameterId {});
    EXPECT_FALSE (ParameterId {}.isValid());
}

TEST (Parameter, SetValueLimitsToTheRange)
{
    struct Case
    {
        float in;
        float expected;
    };

    // NaN compares false with both bounds, so the limiting has to settle it explicitly; it comes
    // out as the maximum, 1. The rows run on one parameter, so the infinity row after it asks for
    // the 1 that is already set.
    const std::vector<Case> cases {
        { 5.0f, 1.0f },
        { -5.0f, -1.0f },
        { 0.25f, 0.25f },
        { std::numeric_limits<float>::quiet_NaN(), 1.0f },
        { std::numeric_limits<float>::infinity(), 1.0f },
        { -std::numeric_limits<float>::infinity(), -1.0f },
    };

    // Covers both routes of setValue: hidden parameters write directly, exposed ones go through an
    // event. The limits must hold on each.
    for (bool exposed : { false, true })
    {
        // Declared before the parameter, which keeps a pointer to it, so that the history is
        // destroyed last.
        RecordingHistory history;
        auto parameter = makeFloat (0, 0.0f, -1.0f, 1.0f, exposed);
        parameter.setHistoryManager (&history);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "exposed " << exposed << " value " << c.in);
            parameter.setValue (c.in);
            EXPECT_EQ (parameter.getValue(), c.expected);
            EXPECT_EQ (parameter.getValueObject()->getTargetValue(), c.expected);
        }
    }
}

TEST (Parameter, ExposedChangeRecordsOneEventWithTheOldTarget)
{
    RecordingHistory history;
    auto parameter = makeFloat (7, 0.5f, 0.0f, 1.0f);
    parameter.setHistoryManager (&history);

    parameter.setValue (0.8f);
    ASSERT_EQ (history.events.size(), 1u);
    EXPECT_EQ (&eventAt (history, 0).getParameter(), &parameter);
    EXPECT_EQ (eventAt (history, 0).getOldValue(), 0.5f);
    EXPECT_EQ (eventAt (history, 0).getNewValue(), 0.8f);
    EXPECT_EQ (parameter.getValue(), 0.8f);

    history.events[0]->undo();
    EXPECT_EQ (parameter.getValue(), 0.5f);
}

TEST (Parameter, HiddenSystemAndUnattachedParametersSetDirectly)
{
    RecordingHistory history;

    auto hidden = makeFloat (1, 0.0f, 0.0f, 1.0f, false);
    hidden.setHistoryManager (&history);
    hidden.setValue (0.3f);

    // Exposed by default, so isSystem alone keeps this change out of the history.
    auto system = makeFloat (2, 0.0f, 0.0f, 1.0f);
    system.isSystem = true;
    system.setHistoryManager (&history);
    system.setValue (0.4f);

    // Would be recorded if it had a history manager; without one the value must still be set.
    auto unattached = makeFloat (3, 0.0f, 0.0f, 1.0f);
    unattached.setValue (0.6f);

    EXPECT_TRUE (history.events.empty());
    EXPECT_EQ (hidden.getValue(), 0.3f);
    EXPECT_EQ (system.getValue(), 0.4f);
    EXPECT_EQ (unattached.getValue(), 0.6f);
}

TEST (Parameter, HistoryManagerReachesChildren)
{
    RecordingHistory history;
    HistoryUser list;
    auto parameter = makeFloat (4, 0.0f, 0.0f, 1.0f);

    // Linking comes before the manager exists, so the parameter has none yet. Setting it on the
    // list then passes it down, and the parameter's beginNewTransaction reaches that same manager.
    list.addHistoryUser (&parameter);
    EXPECT_EQ (parameter.getHistoryManager(), nullptr);

    list.setHistoryManager (&history);
    EXPECT_EQ (parameter.getHistoryManager(), &history);

    parameter.beginNewTransaction();
    EXPECT_EQ (history.transactionsBegun, 1);
}

TEST (Parameter, EventsOfOneParameterMerge)
{
    auto a = makeFloat (1, 0.0f, 0.0f, 3.0f);
    auto b = makeFloat (2, 0.0f, 0.0f, 3.0f);

    // The new value comes before the old one: first goes from 0 to 1 and second from 1 to 3.
    // Merging keeps the earlier start and the later end, which gives 0 to 3.
    const ParameterUndoableEvent first (a, 1.0f, 0.0f);
    const ParameterUndoableEvent second (a, 3.0f, 1.0f);
    const ParameterUndoableEvent other (b, 2.0f, 0.0f);

    auto merged = first.mergeWith (second);
    ASSERT_NE (merged, nullptr);
    const auto& m = dynamic_cast<const ParameterUndoableEvent&> (*merged);
    EXPECT_EQ (&m.getParameter(), &a);
    EXPECT_EQ (m.getOldValue(), 0.0f);
    EXPECT_EQ (m.getNewValue(), 3.0f);

    // Events of different parameters cannot be merged, and a null result says so.
    EXPECT_EQ (first.mergeWith (other), nullptr);

    // Back to where it started: the event reports no change.
    ParameterUndoableEvent roundTrip (a, 0.0f, 0.0f);
    EXPECT_FALSE (roundTrip.redo());
}

TEST (Parameter, ZeroWidthRangeNormalisesToZero)
{
    // Minimum and maximum are both 5, so a plain (value - min) / (max - min) would be 0 / 0 and
    // give NaN.
    auto parameter = makeFloat (0, 5.0f, 5.0f, 5.0f);
    EXPECT_EQ (parameter.getNormalisedValue(), 0.0f);

    const IntParameter integer (ParameterId::of (1), "Int", 3, IntParameterAttributes (3, 3, UnitType::none));
    EXPECT_EQ (integer.getNormalisedValue(), 0.0f);
}

TEST (Parameter, NormalisedValueUsesTheParametersMapping)
{
    auto linear = makeFloat (0, 0.0f, -24.0f, 24.0f);
    // (12 + 24) / 48 = 0.75.
    linear.setValue (12.0f);
    EXPECT_FLOAT_EQ (linear.getNormalisedValue(), 0.75f);

    const auto attributes = withToNormalised (FloatParameterAttributes (20.0f, 20000.0f, UnitType::frequency),
                                              frequencyToNormalised);
    FloatParameter frequency (ParameterId::of (1), "Frequency", 1000.0f, attributes);
    // The geometric mean of the limits, about 632 Hz, lies halfway on a logarithmic scale, whereas
    // a linear mapping would put it near 0.03. Rounding in the logarithms calls for a tolerance.
    frequency.setValue ((float) std::sqrt (20.0 * 20000.0));
    EXPECT_NEAR (frequency.getNormalisedValue(), 0.5f, 1.0e-5f);
}

TEST (Parameter, ValueKindChoosesTheValueObject)
{
    const auto continuous = makeFloat (0, 0.25f, 0.0f, 1.0f);
    ASSERT_NE (dynamic_cast<ContinuousParameterValue*> (continuous.getValueObject()), nullptr);
    EXPECT_EQ (continuous.getRampTime(), 0.02f);
    EXPECT_EQ (continuous.getValue(), 0.25f);

    const BoolParameter discrete (ParameterId::of (1), "Switch", true, BoolParameterAttributes());
    ASSERT_NE (dynamic_cast<DiscreteParameterValue*> (discrete.getValueObject()), nullptr);
    EXPECT_EQ (discrete.getRampTime(), 0.0f);
    EXPECT_EQ (discrete.defaultValue, 1.0f);
    EXPECT_EQ (discrete.getValue(), 1.0f);

    // The kind 7 is not one the parameter treats as continuous, so it gets the discrete object and
    // still has a value object to work with.
    const FloatParameter unknownKind (ParameterId::of (2), "Odd", 0.0f,
                                      FloatParameterAttributes (0.0f, 1.0f, UnitType::none).withValueKind (7));
    EXPECT_NE (dynamic_cast<DiscreteParameterValue*> (unknownKind.getValueObject()), nullptr);
}

TEST (Parameter, TextEntryNeverCallsAnEmptyParse)
{
    auto parameter = makeFloat (0, 0.5f, 0.0f, 1.0f);
    // UnitType::none brings no parser here. Calling an empty std::function throws, so
    // getValueForText has to check first and answer with the parameter's 0.5 instead.
    ASSERT_FALSE (parameter.textToValue);
    EXPECT_EQ (parameter.getValueForText ("0.9"), 0.5f);

    const FloatParameter frequency (ParameterId::of (1), "Frequency", 1000.0f,
                                    FloatParameterAttributes (20.0f, 20000.0f, UnitType::frequency));
    EXPECT_FLOAT_EQ (frequency.getValueForText ("1.5 kHz"), 1500.0f);
}

//==============================================================================
TEST (Parameter, FractionDefaultAndPositions)
{
    // Given out of order on purpose. The entries are sorted by value to 1/4, 1/2, 1, so the
    // default 1/2 is at position 1 and the range runs from 0 to 2.
    const FractionParameterAttributes attributes ({ { 1, 1 }, { 1, 4 }, { 1, 2 } }, false);
    FractionParameter parameter (ParameterId::of (9), "SyncTime", Fraction (1, 2), attributes);

    EXPECT_EQ (parameter.defaultValue, 1.0f);
    EXPECT_EQ (parameter.minValue, 0.0f);
    EXPECT_EQ (parameter.maxValue, 2.0f);
    EXPECT_EQ (parameter.fractions.size(), 3u);

    // The value object starts at the default position, without anyone setting it.
    EXPECT_EQ (parameter.getValueObject()->getTargetValue(), 0.5f);
    EXPECT_EQ (parameter.getValue(), 1.0f);

    struct Case
    {
        float position;
        float stored;
        float seen;
    };

    // Callers use positions, while the value object stores the fraction's own value. 0.6 rounds to
    // position 1 and is stored as 0.5; 7 is limited to position 2 and stored as 1. NaN again ends
    // at the maximum.
    const std::vector<Case> cases {
        { 2.0f, 1.0f, 2.0f },
        { 0.0f, 0.25f, 0.0f },
        { 0.6f, 0.5f, 1.0f },
        { 7.0f, 1.0f, 2.0f },
        { -1.0f, 0.25f, 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), 1.0f, 2.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.position);
        parameter.setValue (c.position);
        EXPECT_EQ (parameter.getValueObject()->getTargetValue(), c.stored);
        EXPECT_EQ (parameter.getValue(), c.seen);
    }

    parameter.setValue (1.0f);
    // Normalising works on the position, 1 of 0 to 2, and not on the stored fraction; both happen
    // to be 0.5 here.
    EXPECT_FLOAT_EQ (parameter.getNormalisedValue(), 0.5f);
    EXPECT_EQ (parameter.valueToText (parameter.getValue(), -1), "1/2");
}

TEST (Parameter, FractionDefaultMissingFromTheList)
{
    const FractionParameterAttributes attributes ({ { 1, 4 }, { 1, 2 } }, false);
    FractionParameter parameter (ParameterId::of (9), "SyncTime", Fraction (2, 4), attributes);

    // 2/4 has the value of 1/2 but is not that entry.
    EXPECT_EQ (parameter.defaultValue, -1.0f);
    // The -1 for "not found" lies below the range, so setting it lands on the first entry,
    // position 0.
    parameter.setValue (parameter.defaultValue);
    EXPECT_EQ (parameter.getValue(), 0.0f);
}

TEST (Parameter, ReversedFractionListPutsTheLongestFirst)
{
    // Reversed order is 2, 1, 1/2, 1/4, which puts the default 1/2 at position 2 and makes
    // position 0 store 2.
    const FractionParameterAttributes attributes ({ { 1, 4 }, { 2, 1 }, { 1, 2 }, { 1, 1 } }, true);
    FractionParameter parameter (ParameterId::of (126), "Lfo1SyncRate", Fraction (1, 2), attributes);

    EXPECT_EQ (parameter.defaultValue, 2.0f);
    parameter.setValue (0.0f);
    EXPECT_EQ (parameter.getValueObject()->getTargetValue(), 2.0f);
    EXPECT_EQ (parameter.valueToText (0.0f, -1), "2bars");
}

//==============================================================================
TEST (Parameter, IntParameterFromAttributes)
{
    IntParameter parameter (ParameterId::of (28), "PitchShifterPitch", 0, IntParameterAttributes (-12, 12, UnitType::semitones));

    EXPECT_EQ (parameter.defaultValue, 0.0f);
    EXPECT_EQ (parameter.valueKind, ValueKind::continuous);
    EXPECT_TRUE (parameter.snapToLegalValue);
    parameter.setValue (20.0f);
    EXPECT_EQ (parameter.getValue(), 12.0f);
    EXPECT_EQ (parameter.valueToText (parameter.getValue(), -1), "12st");
}

TEST (Parameter, ChoiceParameter)
{
    ChoiceParameter parameter (ParameterId::of (6), "SyncMode", 1, ChoiceParameterAttributes ({ "Free", "Sync" }));

    EXPECT_EQ (parameter.defaultValue, 1.0f);
    EXPECT_EQ (parameter.getValue(), 1.0f);
    EXPECT_EQ (parameter.maxValue, 1.0f);
    EXPECT_EQ (parameter.choices, (std::vector<std::string> { "Free", "Sync" }));
    // Matching ignores case: "free" finds "Free" at position 0.
    EXPECT_FLOAT_EQ (parameter.getValueForText ("free"), 0.0f);
}

TEST (Parameter, ListParameterRangeGrowsWithItsEntries)
{
    DestinationParameter parameter (ParameterId::of (73), "Macro1Destination1");

    EXPECT_EQ (parameter.choices, (std::vector<std::string> { "- None -" }));
    EXPECT_EQ (parameter.minValue, 0.0f);
    // The range ends at 1 even with a single entry, which keeps it from having zero width. The
    // maximum is the larger of 1 and the last position: one or two entries give 1, three give 2.
    EXPECT_EQ (parameter.maxValue, 1.0f);
    EXPECT_EQ (parameter.valueKind, ValueKind::discrete);
    EXPECT_EQ (parameter.getRampTime(), 0.0f);
    EXPECT_FALSE (parameter.valueToText);
    EXPECT_FALSE (parameter.textToValue);
    EXPECT_TRUE (parameter.exposed && parameter.modulatable && parameter.savedInPresets && parameter.randomisable);
    EXPECT_FALSE (parameter.isMeta);

    parameter.addItem ("InputGain");
    EXPECT_EQ (parameter.choices.size(), 2u);
    EXPECT_EQ (parameter.maxValue, 1.0f);

    parameter.addItem ("Feedback");
    EXPECT_EQ (parameter.choices.size(), 3u);
    EXPECT_EQ (parameter.maxValue, 2.0f);

    // The parser was empty before entries were added; text now resolves to the position of an
    // entry, again ignoring case.
    ASSERT_TRUE (parameter.textToValue);
    EXPECT_FLOAT_EQ (parameter.getValueForText ("feedback"), 2.0f);
    EXPECT_FLOAT_EQ (parameter.getValueForText ("- None -"), 0.0f);

    // Limited to the grown range, so the last added entry, position 2, can be reached and nothing
    // beyond it.
    parameter.setValue (5.0f);
    EXPECT_EQ (parameter.getValue(), 2.0f);
}

} // namespace
} // namespace Zenket::DSP
