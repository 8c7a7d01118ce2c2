/*
 * Checks the attribute records in ParameterAttributesTemplates by building parameters from them. A
 * table holds one row per template with the expected unit, range, texts and one mapped value, and
 * the table test takes each parameter from a normalised position to its plain value and back. The
 * remaining tests cover the ends of the ranges, the switch that ramps, the absence of snapping in
 * the float templates, and the skew functions as inverses of the mappings they belong to.
 */
#include "framework/parameters/AttributeTemplates.h"
#include "framework/parameters/Parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Zenket::DSP
{
namespace
{

// The degree sign as its UTF-8 bytes, so the expected texts do not depend on the encoding of the
// source file.
const std::string degree = "\xC2\xB0";

// One row of the table. The probes are independent of each other: shownValue must print as
// shownText, the typed text must parse to its number, and normalised must map to expectedPlain.
// The percent row, for instance, prints 0.5 but maps 0.25.
struct TemplateCase
{
    const char* name;
    std::function<std::unique_ptr<Parameter> (const ParameterAttributesTemplates&)> make;
    int32_t unit;
    float min;
    float max;
    float shownValue;
    std::string shownText;
    std::optional<std::pair<std::string, float>> typed;   // none: the template has no text-to-value
    float normalised;
    double expectedPlain;                                // closed form of the value at `normalised`
};

// The record is chosen at compile time by a pointer to member, so each instantiation is a plain
// function that fits TemplateCase::make. The 0.0f lies below the frequency and rate minimums; the
// table test calls setValue before it reads the parameter's own value.
template <FloatParameterAttributes ParameterAttributesTemplates::*member>
std::unique_ptr<Parameter> makeFloat (const ParameterAttributesTemplates& t)
{
    return std::make_unique<FloatParameter> (ParameterId::of (0), "Test", 0.0f, t.*member);
}

using T = ParameterAttributesTemplates;

std::vector<TemplateCase> templateCases()
{
    // The rate mapping is a cubic skew, and 0.5 cubed is 0.125, so the middle of the range lies at
    // about 5.0137 rather than near 20.
    const double rateAtHalf = 0.015625 + 0.125 * (40.0 - 0.015625);

    // Rows follow the member order of TemplateCase. Rates are shown as periods: 40 prints as 25ms
    // because 1/40 s is 0.025 s, and 500ms parses to 2. Phases count turns, so 0.25 prints as 90
    // degrees and 180 parses to 0.5. The smooth switch needs its own lambda because makeFloat
    // builds only FloatParameter objects.
    return {
        { "normalised", makeFloat<&T::normalisedTemplate>, 0, 0.0f, 1.0f, 0.5f, "0.5", std::nullopt, 0.5f, 0.5 },
        { "percent range", makeFloat<&T::percentRangeTemplate>, 1, 0.0f, 100.0f, 50.0f, "50%", std::nullopt, 0.5f, 50.0 },
        { "bipolar percent range", makeFloat<&T::bipolarPercentRangeTemplate>, 1, -100.0f, 100.0f, -25.0f, "-25%",
          std::nullopt, 0.25f, -50.0 },
        { "percent", makeFloat<&T::percentTemplate>, 1, 0.0f, 1.0f, 0.5f, "50%", std::pair { std::string ("25%"), 0.25f },
          0.25f, 0.25 },
        { "signed percent", makeFloat<&T::signedPercentTemplate>, 1, -1.0f, 1.0f, -0.5f, "-50%",
          std::pair { std::string ("-50%"), -0.5f }, 0.5f, 0.0 },
        { "phase", makeFloat<&T::phaseTemplate>, 1, 0.0f, 1.0f, 0.25f, "90" + degree,
          std::pair { std::string ("180"), 0.5f }, 0.5f, 0.5 },
        { "signed phase", makeFloat<&T::signedPhaseTemplate>, 1, -0.5f, 0.5f, 0.25f, "90" + degree,
          std::pair { std::string ("45"), 0.125f }, 0.75f, 0.25 },
        { "frequency", makeFloat<&T::frequencyTemplate>, 5, 20.0f, 20000.0f, 12500.0f, "12.5kHz",
          std::pair { std::string ("1.5 kHz"), 1500.0f }, 0.5f, std::sqrt (20.0 * 20000.0) },
        { "smooth switch",
          [] (const T& t) -> std::unique_ptr<Parameter>
          { return std::make_unique<BoolParameter> (ParameterId::of (0), "Test", false, t.smoothSwitchTemplate); },
          0, 0.0f, 1.0f, 1.0f, "On", std::nullopt, 1.0f, 1.0 },
        { "rate", makeFloat<&T::rateTemplate>, 4, 0.015625f, 40.0f, 40.0f, "25ms",
          std::pair { std::string ("500ms"), 2.0f }, 0.5f, rateAtHalf },
        { "shape", makeFloat<&T::shapeTemplate>, 0, -0.99f, 0.99f, 0.99f, ".99", std::nullopt, 0.5f, 0.0 },
    };
}

float fromNormalised (const Parameter& parameter, float n)
{
    if (const auto* f = dynamic_cast<const FloatParameter*> (&parameter); f != nullptr && f->fromNormalised)
    {
        f->fromNormalised (f->minValue, f->maxValue, &n, 1);
        return n;
    }

    return parameter.minValue + n * (parameter.maxValue - parameter.minValue);
}

TEST (AttributeTemplates, TemplateTable)
{
    const ParameterAttributesTemplates templates;

    for (const auto& c : templateCases())
    {
        SCOPED_TRACE (c.name);
        const auto parameter = c.make (templates);

        EXPECT_EQ (parameter->unitType, c.unit);
        EXPECT_FLOAT_EQ (parameter->minValue, c.min);
        EXPECT_FLOAT_EQ (parameter->maxValue, c.max);
        EXPECT_EQ (parameter->valueKind, ValueKind::continuous);
        // This holds for the smooth switch row as well, although its parameter is a BoolParameter.
        EXPECT_NE (dynamic_cast<ContinuousParameterValue*> (parameter->getValueObject()), nullptr);
        EXPECT_FLOAT_EQ (parameter->getRampTime(), 0.02f);
        EXPECT_TRUE (parameter->exposed && parameter->savedInPresets && parameter->modulatable && parameter->randomisable);
        EXPECT_FALSE (parameter->isMeta);

        // An assertion that ends the test, because the next line calls the function.
        ASSERT_TRUE (parameter->valueToText);
        EXPECT_EQ (parameter->valueToText (c.shownValue, -1), c.shownText);

        // Checked in both directions: a row without a typed text demands that the template leaves
        // textToValue empty.
        EXPECT_EQ ((bool) parameter->textToValue, c.typed.has_value());
        if (c.typed)
        {
            EXPECT_FLOAT_EQ (parameter->textToValue (c.typed->first), c.typed->second);
        }

        // The mapping from 0..1, and the parameter's own normalised value of the result.
        const auto plain = fromNormalised (*parameter, c.normalised);
        // The tolerance is absolute up to a magnitude of 1 and relative above it, so the frequency
        // midpoint of about 632.46 may be off by about 0.006.
        EXPECT_NEAR (plain, c.expectedPlain, 1.0e-5 * std::max (1.0, std::fabs (c.expectedPlain)));
        parameter->setValue (plain);
        EXPECT_NEAR (parameter->getNormalisedValue(), c.normalised, 1.0e-5f);
    }
}

TEST (AttributeTemplates, FrequencyAndRateEnds)
{
    const ParameterAttributesTemplates templates;

    for (const auto* record : { &templates.frequencyTemplate, &templates.rateTemplate })
    {
        std::vector<float> values { 0.0f, 1.0f };
        record->fromNormalised (record->minValue, record->maxValue, values.data(), values.size());
        // The tolerance scales with the end itself; a fixed 1.0e-5 would be loose for the rate
        // minimum of 0.015625.
        EXPECT_NEAR (values[0], record->minValue, 1.0e-5f * record->minValue);
        EXPECT_NEAR (values[1], record->maxValue, 1.0e-5f * record->maxValue);
    }

    // The slowest rate has a period of 1 / 0.015625 = 64 seconds.
    EXPECT_EQ (templates.rateTemplate.valueToText (0.015625f, -1), "64.0s");
    EXPECT_EQ (templates.shapeTemplate.valueToText (0.0f, -1), ".00");
    EXPECT_EQ (templates.shapeTemplate.valueToText (-0.25f, -1), "-.25");
    EXPECT_EQ (templates.signedPercentTemplate.valueToText (-1.0f, -1), "-100%");
    EXPECT_EQ (templates.signedPhaseTemplate.valueToText (-0.5f, -1), "-180" + degree);
}

TEST (AttributeTemplates, OnlyTheSmoothSwitchRamps)
{
    const ParameterAttributesTemplates templates;

    const BoolParameter smooth (ParameterId::of (0), "Smooth", false, templates.smoothSwitchTemplate);
    const BoolParameter plain (ParameterId::of (1), "Plain", false, BoolParameterAttributes());

    // The class of the value object tells the two switches apart: continuous for the template's,
    // discrete for one with default attributes.
    EXPECT_NE (dynamic_cast<ContinuousParameterValue*> (smooth.getValueObject()), nullptr);
    EXPECT_NE (dynamic_cast<DiscreteParameterValue*> (plain.getValueObject()), nullptr);

    // Having a continuous value does not loosen the switch: its snap function still turns 0.7 into
    // 1.
    float v = 0.7f;
    smooth.snapToLegalValue (0.0f, 1.0f, &v, 1);
    EXPECT_EQ (v, 1.0f);
}

TEST (AttributeTemplates, FloatTemplatesHaveNoSnap)
{
    const ParameterAttributesTemplates t;

    // The list is written out by hand, so a new float template is covered only once it is added
    // here.
    for (const auto* record : { &t.normalisedTemplate, &t.percentRangeTemplate, &t.bipolarPercentRangeTemplate,
                                &t.percentTemplate, &t.signedPercentTemplate, &t.phaseTemplate, &t.signedPhaseTemplate,
                                &t.frequencyTemplate, &t.rateTemplate, &t.shapeTemplate })
        EXPECT_FALSE (record->snapToLegalValue);
}

TEST (AttributeTemplates, SkewFunctionsInvertTheirPartners)
{
    const ParameterAttributesTemplates templates;

    struct Case
    {
        const char* label;
        float exponent;
        bool bipolar;
        float min;
        float max;
    };

    const std::vector<Case> cases {
        { "skew 3", 3.0f, false, 1.0f, 10000.0f },
        { "skew 1.5", 1.5f, false, 0.0f, 1.0f },
        { "bipolar 3", 3.0f, true, -2000.0f, 2000.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto from = c.bipolar ? bipolarSkewFromNormalised (c.exponent) : skewFromNormalised (c.exponent);
        // Takes the exponent of the mapping it undoes, not the reciprocal. With exponent 3 over
        // 1..10000, from turns 0.5 into 1 + 0.125 * 9999 = 1250.875, and to must bring that back
        // to 0.5.
        const auto to = templates.makeSkewFunction (c.exponent, c.bipolar);

        std::vector<float> values { 0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f };
        // Both mappings overwrite the values in place, so the starting points are kept for the
        // comparison.
        const auto original = values;
        from (c.min, c.max, values.data(), values.size());
        to (c.min, c.max, values.data(), values.size());

        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR (values[i], original[i], 1.0e-5f);
    }
}

} // namespace
} // namespace Zenket::DSP
