/*
 * Checks each parameter template in two ways: as the attribute record it is, and through a
 * parameter built from it. One table, templateCases, lists the expected range, unit, kind, ramp
 * time, flags and texts for each template; three tests walk it, building a new parameter per row
 * through the row's make function. The remaining tests read the records directly: skewed mappings
 * against closed forms, linear templates for having no mapping, and switches and downsample for
 * snapping. The last one runs a single shared mapping from two threads, each with its own buffer.
 */
#include "product/dsp/ParameterTemplates.h"

#include "framework/parameters/Parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Zenket::DSP;

namespace
{

using T = ParameterTemplates;

// The parameter class a template must build; the first table test confirms it with a dynamic_cast.
enum class Record
{
    Float,
    Int,
    Bool
};

// Single bits, so one number holds a whole set of flags and one comparison checks them all. No row
// expects Meta, which means every row also checks that isMeta is false.
constexpr unsigned E = 1, S = 2, M = 4, R = 8, Meta = 16;
constexpr unsigned ESMR = E | S | M | R;
constexpr int32_t disc = 0, cont = 1;

// One template as the parameter list sees it. A template is reached through a function
// that builds a parameter from it, so that each case also checks what a parameter copies.
struct TemplateCase
{
    const char* name;
    std::function<std::unique_ptr<Parameter> (const T&)> make;
    Record record;
    float min;
    float max;
    int32_t unit;
    int32_t valueKind;
    float rampTime;
    unsigned flags;
    // Values chosen to show rounding and unit changes too: -6.4 must read "-6dB", and 1000 and
    // above in a frequency reads in kHz.
    std::vector<std::pair<float, std::string>> shown;     // value -> display text
    std::optional<std::vector<std::pair<std::string, float>>> typed;   // none: no text-to-value
};

// The template to use is a compile-time argument, so each instantiation is an ordinary function
// that fits TemplateCase::make without a capture.
template <FloatParameterAttributes T::*member>
std::unique_ptr<Parameter> makeFloat (const T& t)
{
    return std::make_unique<FloatParameter> (ParameterId::of (0), "Test", 0.0f, t.*member);
}

template <BoolParameterAttributes T::*member>
std::unique_ptr<Parameter> makeBool (const T& t)
{
    return std::make_unique<BoolParameter> (ParameterId::of (0), "Test", false, t.*member);
}

// Not a template like its neighbours, as only one record builds an IntParameter. The default of 1
// is the lowest value of its range.
std::unique_ptr<Parameter> makeDownsample (const T& t)
{
    return std::make_unique<IntParameter> (ParameterId::of (0), "Test", 1, t.downsampleTemplate);
}

using Shown = std::vector<std::pair<float, std::string>>;
using Typed = std::vector<std::pair<std::string, float>>;

// A new template needs a row here and a higher count in the first test. Rows with std::nullopt
// state that the parameter must have no text parser at all, not that parsing is left untested.
std::vector<TemplateCase> templateCases()
{
    // Kept in float because the range is compared with EXPECT_EQ: a third rounded in any other way
    // would fail.
    const auto third = 1.0f / 3.0f;

    // Some texts are not the plain value. unitPercent shows 2v - 1, so 0.9 reads "80%" and 0.5
    // reads "0%". lfoRate holds Hz but shows a period: 2 Hz is 1000 / 2 = "500ms", 1/64 Hz is
    // "64.0s", and a typed "4 s" becomes 0.25 Hz.
    return {
        { "timeOffset", makeFloat<&T::timeOffsetTemplate>, Record::Float, -third, third, 1, cont, 0.0f, ESMR,
          Shown { { 0.25f, "25%" }, { -third, "-33%" }, { 0.0f, "0%" } },
          Typed { { "25", 0.25f }, { "-10%", -0.1f } } },
        { "unitPercent", makeFloat<&T::unitPercentTemplate>, Record::Float, 0.0f, 1.0f, 1, cont, 0.02f, ESMR,
          Shown { { 0.9f, "80%" }, { 0.5f, "0%" }, { 0.0f, "-100%" }, { 1.0f, "100%" } },
          Typed { { "80", 0.9f }, { "0", 0.5f }, { "-100%", 0.0f } } },
        // Display and entry agree: the typed "0%" is the centre, not half right.
        { "bipolarPercent", makeFloat<&T::bipolarPercentTemplate>, Record::Float, -1.0f, 1.0f, 1, cont, 0.02f, ESMR,
          Shown { { -1.0f, "-100%" }, { 0.0f, "0%" }, { 0.5f, "50%" } },
          Typed { { "0", 0.0f }, { "100", 1.0f }, { "-50%", -0.5f } } },
        { "lfoRate", makeFloat<&T::lfoRateTemplate>, Record::Float, 0.015625f, 40.0f, 4, cont, 0.02f, ESMR,
          Shown { { 40.0f, "25ms" }, { 0.015625f, "64.0s" }, { 2.0f, "500ms" } },
          Typed { { "500ms", 2.0f }, { "4 s", 0.25f }, { "3Hz", 3.0f } } },
        { "curve", makeFloat<&T::curveTemplate>, Record::Float, -0.99f, 0.99f, 0, cont, 0.02f, ESMR,
          Shown { { 0.5f, ".50" }, { -0.25f, "-.25" }, { 0.0f, ".00" }, { 0.99f, ".99" } }, std::nullopt },
        { "shifterFrequency", makeFloat<&T::shifterFrequencyTemplate>, Record::Float, -1000.0f, 1000.0f, 5, cont, 0.02f,
          ESMR, Shown { { 440.0f, "440Hz" }, { -1000.0f, "-1.0kHz" } }, Typed { { "1.5kHz", 1500.0f }, { "-20", -20.0f } } },
        { "cascadeShifter", makeFloat<&T::cascadeShifterTemplate>, Record::Float, -2000.0f, 2000.0f, 5, cont, 0.02f, E | S,
          Shown { { 2000.0f, "2.0kHz" }, { -250.0f, "-250Hz" } }, Typed { { "-250", -250.0f }, { "2 kHz", 2000.0f } } },
        { "cascadeShifterSwitch", makeBool<&T::cascadeShifterSwitchTemplate>, Record::Bool, 0.0f, 1.0f, 0, cont, 0.02f,
          E | S, Shown { { 1.0f, "On" }, { 0.0f, "Off" } }, std::nullopt },
        { "dustDensity", makeFloat<&T::dustDensityTemplate>, Record::Float, 0.0f, 1.0f, 0, cont, 0.02f, ESMR,
          Shown { { 0.5f, "50%" }, { 1.0f, "100%" } }, Typed { { "25", 0.25f } } },
        { "dustGain", makeFloat<&T::dustGainTemplate>, Record::Float, -50.0f, 0.0f, 7, cont, 0.02f, ESMR,
          Shown { { -50.0f, "-50dB" }, { -6.4f, "-6dB" } }, std::nullopt },
        { "downsample", makeDownsample, Record::Int, 1.0f, 64.0f, 0, cont, 0.02f, ESMR,
          Shown { { 8.0f, "8x" }, { 64.0f, "64x" }, { 1.0f, "1x" } }, std::nullopt },
        { "ringFrequency", makeFloat<&T::ringFrequencyTemplate>, Record::Float, 1.0f, 10000.0f, 5, cont, 0.02f, ESMR,
          Shown { { 1.0f, "1Hz" }, { 10000.0f, "10.0kHz" } }, Typed { { "2kHz", 2000.0f }, { "50", 50.0f } } },
        { "distortionAmount", makeFloat<&T::distortionAmountTemplate>, Record::Float, 0.0f, 1.0f, 1, cont, 0.02f, ESMR,
          Shown { { 0.5f, "50%" }, { 0.0f, "0%" } }, Typed { { "50", 0.5f } } },
        { "continuousSwitch", makeBool<&T::continuousSwitchTemplate>, Record::Bool, 0.0f, 1.0f, 0, cont, 0.02f, E | S | M,
          Shown { { 1.0f, "On" }, { 0.0f, "Off" } }, std::nullopt },
        { "filterSwitch", makeBool<&T::filterSwitchTemplate>, Record::Bool, 0.0f, 1.0f, 0, disc, 0.0f, E | S | M,
          Shown { { 1.0f, "On" }, { 0.0f, "Off" } }, std::nullopt },
        { "feedback", makeFloat<&T::feedbackTemplate>, Record::Float, 0.0f, 1.25f, 1, cont, 0.02f, ESMR,
          Shown { { 1.25f, "125%" }, { 0.3f, "30%" } }, Typed { { "110", 1.1f } } },
        { "feedbackDelayFeedback", makeFloat<&T::feedbackDelayFeedbackTemplate>, Record::Float, 0.0f, 0.75f, 1, cont,
          0.02f, ESMR, Shown { { 0.75f, "75%" }, { 0.3f, "30%" } }, Typed { { "30", 0.3f } } },
    };
}

// Packs the parameter's five booleans into the bits used by the table, so a flag that is set
// unexpectedly fails just as a missing one does.
unsigned flagsOf (const Parameter& p)
{
    return (p.exposed ? E : 0u) | (p.savedInPresets ? S : 0u) | (p.modulatable ? M : 0u)
         | (p.randomisable ? R : 0u) | (p.isMeta ? Meta : 0u);
}

TEST (ParameterTemplates, RangesUnitsKindsAndFlags)
{
    const T templates;
    const auto cases = templateCases();
    // Guards the table itself: a row dropped by mistake would otherwise pass unnoticed.
    ASSERT_EQ (cases.size(), 17u);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto parameter = c.make (templates);

        switch (c.record)
        {
            case Record::Float: EXPECT_NE (dynamic_cast<FloatParameter*> (parameter.get()), nullptr); break;
            case Record::Int:   EXPECT_NE (dynamic_cast<IntParameter*> (parameter.get()), nullptr); break;
            case Record::Bool:  EXPECT_NE (dynamic_cast<BoolParameter*> (parameter.get()), nullptr); break;
        }

        // Limits are compared exactly, so a table entry must round to the same float as the
        // template's.
        EXPECT_EQ (parameter->minValue, c.min);
        EXPECT_EQ (parameter->maxValue, c.max);
        EXPECT_EQ (parameter->unitType, c.unit);
        EXPECT_EQ (parameter->valueKind, c.valueKind);
        EXPECT_FLOAT_EQ (parameter->getRampTime(), c.rampTime);
        EXPECT_EQ (flagsOf (*parameter), c.flags);
    }
}

TEST (ParameterTemplates, TextsBothWays)
{
    const T templates;

    for (const auto& c : templateCases())
    {
        SCOPED_TRACE (c.name);
        const auto parameter = c.make (templates);

        // Stops the test here when the function is empty, since calling an empty std::function
        // throws.
        ASSERT_TRUE (parameter->valueToText);
        for (const auto& [value, text] : c.shown)
            EXPECT_EQ (parameter->valueToText (value, 100), text) << "value " << value;

        // Checked in both directions: a parser must exist where the row lists typed texts and must
        // be absent where it lists none.
        EXPECT_EQ ((bool) parameter->textToValue, c.typed.has_value());
        if (c.typed)
        {
            for (const auto& [text, value] : *c.typed)
                EXPECT_FLOAT_EQ (parameter->textToValue (text), value) << "text " << text;
        }
    }
}

TEST (ParameterTemplates, TextEntryNeverThrows)
{
    const T templates;

    for (const auto& c : templateCases())
    {
        SCOPED_TRACE (c.name);
        const auto parameter = c.make (templates);
        // Moves the value away from the 0.1 typed below. Every row without a parser has a maximum
        // other than 0.1, so a result of 0.1 would show that the text was taken.
        parameter->setValue (parameter->maxValue);

        // Covers empty, blank and non-numeric text, numbers beyond float's range, and "nan", which
        // standard parsers accept as a number.
        for (const std::string text : { "", "abc", "%", "1e99", "-1e99", "nan", "  " })
        {
            float value = 0.0f;
            EXPECT_NO_THROW (value = parameter->getValueForText (text)) << "text '" << text << "'";
            EXPECT_TRUE (std::isfinite (value)) << "text '" << text << "'";
        }

        // Without a parse, typed text leaves the value where it is.
        if (! c.typed)
        {
            EXPECT_EQ (parameter->getValueForText ("0.1"), parameter->getValue());
        }
    }
}

// The skew templates against their closed forms, computed in double precision.
struct SkewCase
{
    const char* name;
    const FloatParameterAttributes T::*member;
    // The power applied to the normalised position. For dustGain, 2.0 puts position 0.5 at -50 +
    // 50 * 0.25 = -37.5.
    double exponent;
    // True where the curve is mirrored around the centre, so that position 0.5 gives 0.
    bool bipolar;
};

TEST (ParameterTemplates, SkewRoundTrips)
{
    const T templates;

    const std::vector<SkewCase> cases {
        { "lfoRate", &T::lfoRateTemplate, 3.0, false },
        { "shifterFrequency", &T::shifterFrequencyTemplate, 3.0, true },
        { "cascadeShifter", &T::cascadeShifterTemplate, 3.0, true },
        { "dustDensity", &T::dustDensityTemplate, 3.0, false },
        { "dustGain", &T::dustGainTemplate, 2.0, false },
        { "ringFrequency", &T::ringFrequencyTemplate, 5.0, false },
        { "distortionAmount", &T::distortionAmountTemplate, 1.5, false },
    };

    for (const auto& c : cases)
    {
        const auto& record = templates.*(c.member);
        const double min = record.minValue, max = record.maxValue;
        // Both mappings are called below, and a missing one would throw instead of naming the
        // template.
        ASSERT_TRUE (record.fromNormalised && record.toNormalised) << c.name;

        for (const double n : { 0.0, 0.25, 0.5, 0.75, 1.0 })
        {
            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string (n));

            // The bipolar form scales by max alone, so it needs a range with min = -max. Its base
            // is negative below the centre, where std::pow gives NaN unless the exponent is whole.
            // For shifterFrequency, position 0.25 gives 1000 * (-0.5)^3 = -125.
            const double expected = c.bipolar ? max * std::pow (2.0 * n - 1.0, c.exponent)
                                              : min + (max - min) * std::pow (n, c.exponent);
            // Scaled to the range, as float error grows with the values: 0.02 for
            // shifterFrequency's span of 2000.
            const double tolerance = 1.0e-5 * (max - min);

            auto value = static_cast<float> (n);
            // Mappings work in place on a block, here one sample long, so value now holds the
            // mapped result.
            record.fromNormalised (record.minValue, record.maxValue, &value, 1);
            EXPECT_NEAR (value, expected, tolerance);

            // Takes the output of the call above, which makes this a true round trip back to n.
            record.toNormalised (record.minValue, record.maxValue, &value, 1);
            EXPECT_NEAR (value, n, 1.0e-5);

            // What a parameter reports for the same value.
            FloatParameter parameter (ParameterId::of (0), "Test", 0.0f, record);
            // Uses the closed form's value, not the mapping's, so this check does not depend on
            // fromNormalised.
            parameter.setValue (static_cast<float> (expected));
            EXPECT_NEAR (parameter.getNormalisedValue(), n, 1.0e-5);
        }
    }
}

TEST (ParameterTemplates, LinearTemplatesHaveNoMapping)
{
    const T t;

    for (const auto* record : { &t.timeOffsetTemplate, &t.unitPercentTemplate, &t.bipolarPercentTemplate,
                                &t.curveTemplate, &t.feedbackTemplate, &t.feedbackDelayFeedbackTemplate })
    {
        // An empty function is how a record says it has no mapping of its own.
        EXPECT_FALSE (record->fromNormalised);
        EXPECT_FALSE (record->toNormalised);
        EXPECT_FALSE (record->snapToLegalValue);
    }
}

TEST (ParameterTemplates, SwitchesAndDownsampleSnapToWholeNumbers)
{
    const T t;

    for (const auto* record : { &t.cascadeShifterSwitchTemplate, &t.continuousSwitchTemplate, &t.filterSwitchTemplate })
    {
        // Nearer to 1 than to 0, so a snap that truncates would give 0 and fail.
        float v = 0.6f;
        ASSERT_TRUE (record->snapToLegalValue);
        record->snapToLegalValue (0.0f, 1.0f, &v, 1);
        EXPECT_EQ (v, 1.0f);
    }

    float v = 7.5f;
    ASSERT_TRUE (t.downsampleTemplate.snapToLegalValue);
    // 7.5 is halfway: truncation would give 7, while rounding half up and rounding half to even
    // both give 8.
    t.downsampleTemplate.snapToLegalValue (1.0f, 64.0f, &v, 1);
    EXPECT_EQ (v, 8.0f);
}

// The editor maps on the message thread while modulation maps on the audio thread: the
// bipolar mappings must give each caller its own result, for blocks of any length.
TEST (ParameterTemplates, BipolarMappingsServeConcurrentCallers)
{
    const T templates;
    const auto& record = templates.shifterFrequencyTemplate;
    constexpr std::size_t length = 8192;

    // The body of each thread. It reports through ok and leaves the expectations to the main
    // thread; the sign gives the threads opposite results, so values mixed between them show up.
    auto run = [&record] (float sign, bool& ok)
    {
        std::vector<float> values (length);
        ok = true;

        // Repeated to give the two threads many chances to overlap, and ended at the first wrong
        // sample.
        for (int round = 0; round < 50 && ok; ++round)
        {
            // Refilled in every round because the mapping overwrites its input. The values run
            // from 0 towards the range's end, for example 500 at i = 4096.
            for (std::size_t i = 0; i < length; ++i)
                values[i] = sign * 1000.0f * static_cast<float> (i) / static_cast<float> (length);

            record.toNormalised (record.minValue, record.maxValue, values.data(), values.size());

            for (std::size_t i = 0; i < length && ok; ++i)
            {
                const double magnitude = static_cast<double> (i) / static_cast<double> (length);
                // The inverse of the cubic curve, moved to a centre of 0.5. At i = 1024 the
                // magnitude is 0.125 and its cube root 0.5, giving 0.75 for the positive thread
                // and 0.25 for the negative one.
                const double expected = 0.5 + 0.5 * sign * std::cbrt (magnitude);
                ok = std::fabs (values[i] - expected) < 1.0e-5;
            }
        }
    };

    bool positiveOk = false, negativeOk = false;
    // std::thread copies its arguments, so std::ref is needed for run to write to these variables.
    // Each thread has its own, and they are read only after both joins.
    std::thread a (run, 1.0f, std::ref (positiveOk));
    std::thread b (run, -1.0f, std::ref (negativeOk));
    a.join();
    b.join();

    EXPECT_TRUE (positiveOk);
    EXPECT_TRUE (negativeOk);
}

} // namespace
