/*
 * Checks the records that describe a parameter's range, value kind, flags and conversions, for
 * float, int, bool, choice and fraction parameters. A conversion is a callable member that may be
 * empty, so the tests look at whether it is present as well as at what it returns. Text
 * conversions take or return a single value, while snapping and the stored-value conversions
 * rewrite an array in place, given the range and a count. Fraction records sort their list first,
 * and every position they convert refers to that sorted order.
 */
#include "framework/parameters/ParameterAttributes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace Zenket::DSP
{
namespace
{

TEST (ParameterAttributes, UnitTextTable)
{
    struct Case
    {
        int32_t unit;
        int precision;
        float value;
        const char* expected;   // null: the unit has no value-to-text
    };

    // Precision -1 leaves the number of decimals to the unit. Some units change scale on the way
    // to text: 1500 milliseconds become 1.5s, and a rate of 2 is shown as its period, 1 / 2 s =
    // 500ms.
    const std::vector<Case> cases {
        { UnitType::none, -1, 0.25f, "0.2" },   // 0.25f lies exactly halfway; fixed-point rounding gives even
        { UnitType::none, -1, 0.26f, "0.3" },
        { UnitType::percent, -1, 49.6f, "50%" },
        { UnitType::seconds, -1, 1.26f, "1.3s" },
        { UnitType::milliseconds, -1, 1500.0f, "1.5s" },
        { UnitType::rate, -1, 2.0f, "500ms" },
        { UnitType::frequency, -1, 12500.0f, "12.5kHz" },
        { UnitType::semitones, -1, -12.0f, "-12st" },
        { UnitType::decibels, -1, -3.4f, "-3dB" },
        { UnitType::degrees, -1, 90.0f, "90\xC2\xB0" },
        { UnitType::decibels, 2, -3.4f, "-3.40dB" },
        { UnitType::milliseconds, 3, 250.0f, "250ms" },   // the unit formatters ignore the precision
        { 9, -1, 1.0f, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "unit " << c.unit << " precision " << c.precision);
        const auto toText = makeUnitValueToText (c.unit, c.precision);

        // A unit without a formatter yields an empty callable, so the row ends here instead of
        // calling it.
        if (c.expected == nullptr)
        {
            EXPECT_FALSE (toText);
            continue;
        }

        ASSERT_TRUE (toText);
        EXPECT_EQ (toText (c.value, -1), c.expected);
    }
}

TEST (ParameterAttributes, OnlyTimeRateAndFrequencyUnitsParse)
{
    for (int32_t unit = 0; unit <= 8; ++unit)
    {
        SCOPED_TRACE (unit);
        const bool parses = unit == UnitType::milliseconds || unit == UnitType::rate || unit == UnitType::frequency;
        EXPECT_EQ ((bool) makeUnitTextToValue (unit), parses);
    }

    // The result is in the parameter's unit, not the unit typed: 2s is 2000 milliseconds, and a
    // period of 500ms is a rate of 1 / 0.5 = 2.
    EXPECT_FLOAT_EQ (makeUnitTextToValue (UnitType::milliseconds) ("2s"), 2000.0f);
    EXPECT_FLOAT_EQ (makeUnitTextToValue (UnitType::rate) ("500ms"), 2.0f);
    EXPECT_FLOAT_EQ (makeUnitTextToValue (UnitType::frequency) ("1.5kHz"), 1500.0f);
}

TEST (ParameterAttributes, RecordDefaults)
{
    const FloatParameterAttributes f (-24.0f, 24.0f, UnitType::decibels);
    EXPECT_EQ (f.minValue, -24.0f);
    EXPECT_EQ (f.maxValue, 24.0f);
    EXPECT_EQ (f.valueKind, ValueKind::continuous);
    EXPECT_EQ (f.rampTime, 0.02f);
    EXPECT_TRUE (f.exposed && f.savedInPresets && f.modulatable && f.randomisable);
    EXPECT_FALSE (f.isMeta);
    // A plain linear range carries no mapping callables, so code that uses a record has to test
    // them before calling.
    EXPECT_FALSE (f.fromNormalised || f.toNormalised || f.snapToLegalValue);
    EXPECT_EQ (f.valueToText (-3.4f, -1), "-3dB");
    EXPECT_FALSE (f.textToValue);

    const IntParameterAttributes i (-12, 12, UnitType::semitones);
    EXPECT_EQ (i.valueKind, ValueKind::continuous);
    EXPECT_EQ (i.valueToText (7.4f, -1), "7st");
    ASSERT_TRUE (i.snapToLegalValue);
    float v = 2.5f;
    // Snapping rounds a half upwards here: 2.5 becomes 3, where rounding to even would give 2.
    i.snapToLegalValue (i.minValue, i.maxValue, &v, 1);
    EXPECT_EQ (v, 3.0f);
    EXPECT_FALSE (i.valueToStored || i.storedToValue);

    const BoolParameterAttributes b;
    EXPECT_EQ (b.valueKind, ValueKind::discrete);
    EXPECT_EQ (b.valueToText (1.0f, -1), "On");
    EXPECT_FALSE (b.textToValue);

    const ChoiceParameterAttributes c ({ "Free", "Sync", "Beat" });
    EXPECT_EQ (c.minValue, 0.0f);
    // Positions count from 0, so three choices span 0 to 2.
    EXPECT_EQ (c.maxValue, 2.0f);
    EXPECT_EQ (c.valueKind, ValueKind::discrete);
    // Matching ignores case: "beat" finds "Beat" at position 2.
    EXPECT_FLOAT_EQ (c.textToValue ("beat"), 2.0f);
}

TEST (ParameterAttributes, BuildersChangeOnlyTheirCopy)
{
    const FloatParameterAttributes original (0.0f, 1.0f, UnitType::none);
    // Each step returns a new record, which is why the calls can be chained and why the original
    // is checked again below.
    const auto changed = withToNormalised (original.withRange (-1.0f, 1.0f).withRandomisable (false).withRampTime (0.0f),
                                           skewToNormalised (2.0f));

    EXPECT_EQ (changed.minValue, -1.0f);
    EXPECT_FALSE (changed.randomisable);
    EXPECT_EQ (changed.rampTime, 0.0f);
    EXPECT_TRUE (changed.toNormalised);
    EXPECT_EQ (original.minValue, 0.0f);
    EXPECT_TRUE (original.randomisable);
    EXPECT_FALSE (original.toNormalised);
}

//==============================================================================
std::vector<std::pair<int, int>> termsOf (const std::vector<Fraction>& fractions)
{
    std::vector<std::pair<int, int>> terms;

    for (const auto& f : fractions)
        terms.emplace_back (f.numerator, f.denominator);

    return terms;
}

TEST (ParameterAttributes, FractionListsAreOrderedStably)
{
    using Terms = std::vector<std::pair<int, int>>;
    // 2/4 and 1/2 are equal in value but distinct as terms, so they show whether the sort keeps
    // the given order of ties.
    const std::vector<Fraction> given { { 1, 1 }, { 2, 4 }, { 1, 4 }, { 1, 2 }, { 3, 8 } };

    const FractionParameterAttributes ascending (given, false);
    EXPECT_EQ (termsOf (ascending.fractions), (Terms { { 1, 4 }, { 3, 8 }, { 2, 4 }, { 1, 2 }, { 1, 1 } }));
    EXPECT_EQ (ascending.minValue, 0.0f);
    EXPECT_EQ (ascending.maxValue, 4.0f);
    EXPECT_EQ (ascending.valueKind, ValueKind::continuous);

    // Reversed: the longest first, the exact mirror of the ascending list (equal values too).
    const FractionParameterAttributes descending (given, true);
    EXPECT_EQ (termsOf (descending.fractions), (Terms { { 1, 1 }, { 1, 2 }, { 2, 4 }, { 3, 8 }, { 1, 4 } }));
}

TEST (ParameterAttributes, FractionListWithZeroDenominatorsStaysOrdered)
{
    using Terms = std::vector<std::pair<int, int>>;
    // Entries with a zero denominator go after the finite ones, and 1/0 comes before 0/0 although
    // it was given later.
    const FractionParameterAttributes a ({ { 0, 0 }, { 1, 2 }, { 1, 0 }, { 1, 4 } }, false);
    EXPECT_EQ (termsOf (a.fractions), (Terms { { 1, 4 }, { 1, 2 }, { 1, 0 }, { 0, 0 } }));

    // Every conversion still yields a position or a text.
    EXPECT_FLOAT_EQ (a.textToValue ("1/2"), 1.0f);
    EXPECT_FLOAT_EQ (a.textToValue ("5/0"), 0.0f);
    EXPECT_EQ (a.valueToText (2.0f, -1), "1/0");
}

TEST (ParameterAttributes, FractionRecordConversions)
{
    // Sorted, the positions are 0 for 0/1, 1 for 1/4, 2 for 1/1 and 3 for 2/1.
    const FractionParameterAttributes a ({ { 1, 1 }, { 0, 1 }, { 1, 4 }, { 2, 1 } }, false);

    EXPECT_EQ (a.valueToText (0.0f, -1), "Off");
    EXPECT_EQ (a.valueToText (1.0f, -1), "1/4");
    EXPECT_EQ (a.valueToText (2.0f, -1), "1bar");
    EXPECT_EQ (a.valueToText (3.0f, -1), "2bars");
    EXPECT_FLOAT_EQ (a.textToValue ("1/4"), 1.0f);
    // A number without a denominator is read as whole, so "2" matches 2/1.
    EXPECT_FLOAT_EQ (a.textToValue ("2"), 3.0f);

    float position = 1.0f;
    // The stored form is the fraction's value rather than its position: 1 becomes 0.25, and the
    // way back finds position 1 again.
    a.valueToStored (a.minValue, a.maxValue, &position, 1);
    EXPECT_EQ (position, 0.25f);
    a.storedToValue (a.minValue, a.maxValue, &position, 1);
    EXPECT_EQ (position, 1.0f);
}

} // namespace
} // namespace Zenket::DSP
