/*
 * Runs two tables of cases, one from values to text and one from text to values, and repeats them
 * under locales that use a decimal comma. The tables are rebuilt for each run and their
 * conversions are called inside the loop, so they see the locale that is installed at that moment.
 * Each locale test first saves the old locales and then proves that the comma is in force, as the
 * tables would otherwise pass without testing anything. The last tests cover case folding and
 * silence on standard output.
 */
#include "framework/parameters/ValueTextConversion.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

// The two UTF-8 bytes of the degree sign, spelled out so that the source file's encoding does not
// matter.
const std::string degree = "\xC2\xB0";

struct FormatCase
{
    const char* label;
    // Deferred, so that the conversion runs under the case's trace label.
    std::function<std::string()> format;
    std::string expected;
};

std::vector<FormatCase> formatCases()
{
    // The value to format is a position in this list, and 0/1 at position 0 reads "Off". The
    // lambdas copy the list because they run after this function has returned; a reference would
    // dangle.
    const std::vector<Fraction> bars { { 0, 1 }, { 1, 4 }, { 1, 1 }, { 2, 1 } };
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    // The unit is chosen before rounding: 999.7 is below 1000, so it stays in ms and then rounds
    // to 1000ms. A rate is shown as its period, so 2 Hz is 1000 / 2 = 500ms, and 0 Hz gives 0ms
    // instead of a division by zero. A bipolar percent is 2x - 1, so 0.9 reads 80%; degrees are
    // 360x. A fraction position is rounded and then limited to the list: 1.5 becomes 2, "1bar",
    // and 7 becomes 3, "2bars".
    return {
        { "ms 250", [] { return formatMilliseconds (250.0f); }, "250ms" },
        { "ms 1500", [] { return formatMilliseconds (1500.0f); }, "1.5s" },
        { "ms 999.7 compares unrounded", [] { return formatMilliseconds (999.7f); }, "1000ms" },
        { "rate 2 Hz", [] { return formatRate (2.0f); }, "500ms" },
        { "rate 0.25 Hz", [] { return formatRate (0.25f); }, "4.0s" },
        { "rate 0", [] { return formatRate (0.0f); }, "0ms" },
        { "rate 40 Hz", [] { return formatRate (40.0f); }, "25ms" },
        { "rate 1/64 Hz", [] { return formatRate (0.015625f); }, "64.0s" },
        { "frequency 440", [] { return formatFrequency (440.0f); }, "440Hz" },
        { "frequency 12500", [] { return formatFrequency (12500.0f); }, "12.5kHz" },
        { "frequency 1000", [] { return formatFrequency (1000.0f); }, "1.0kHz" },
        { "frequency -1500", [] { return formatFrequency (-1500.0f); }, "-1.5kHz" },
        { "on/off 0.49", [] { return formatOnOff (0.49f); }, "Off" },
        { "on/off 0.5", [] { return formatOnOff (0.5f); }, "On" },
        { "on/off -0.5", [] { return formatOnOff (-0.5f); }, "On" },
        { "on/off NaN", [nan] { return formatOnOff (nan); }, "On" },
        { "percent 0.5", [] { return formatPercent (0.5f); }, "50%" },
        { "percent -1", [] { return formatPercent (-1.0f); }, "-100%" },
        { "bipolar percent 0.9", [] { return formatBipolarPercent (0.9f); }, "80%" },
        { "bipolar percent 0.5", [] { return formatBipolarPercent (0.5f); }, "0%" },
        { "bipolar percent 0", [] { return formatBipolarPercent (0.0f); }, "-100%" },
        { "degrees 0.25", [] { return formatDegrees (0.25f); }, "90" + degree },
        { "degrees -0.5", [] { return formatDegrees (-0.5f); }, "-180" + degree },
        { "number 2 decimals", [] { return formatNumber (3.14159f, 2); }, "3.14" },
        { "number stripped .50", [] { return formatNumber (0.5f, 2, true); }, ".50" },
        { "number stripped -.25", [] { return formatNumber (-0.25f, 2, true); }, "-.25" },
        { "number stripped .00", [] { return formatNumber (0.0f, 2, true); }, ".00" },
        { "number stripped keeps a whole part", [] { return formatNumber (1.5f, 2, true); }, "1.50" },
        { "number text with suffix", [] { return makeNumberToText (0, "dB") (-3.4f, -1); }, "-3dB" },
        { "fraction Off", [bars] { return formatFraction (0.0f, bars, "bar"); }, "Off" },
        { "fraction 1/4", [bars] { return formatFraction (1.0f, bars, "bar"); }, "1/4" },
        { "fraction 1bar", [bars] { return formatFraction (2.0f, bars, "bar"); }, "1bar" },
        { "fraction 2bars", [bars] { return formatFraction (3.0f, bars, "bar"); }, "2bars" },
        { "fraction position limited", [bars] { return formatFraction (7.0f, bars, "bar"); }, "2bars" },
        { "fraction rounds", [bars] { return formatFraction (1.5f, bars, "bar"); }, "1bar" },
        { "fraction without suffix", [bars] { return formatFraction (3.0f, bars, ""); }, "2" },
        { "fraction empty list", [] { return formatFraction (0.0f, {}, "bar"); }, "" },
    };
}

struct ParseCase
{
    const char* label;
    std::function<float()> parse;
    float expected;
};

std::vector<ParseCase> parseCases()
{
    // Captured by copy below for the same reason as in the format table: the lambdas outlive these
    // locals.
    const std::vector<std::string> choices { "Mono", "Stereo" };
    // A parsed fraction is returned as a position here, not as its value: "1/2" is 0.5, which is
    // position 1.
    const std::vector<float> fractions { 0.25f, 0.5f, 1.0f };

    // Unreadable or out-of-range numbers count as 0, and 1e39 is beyond a float. That 0 is then
    // converted like any other number, so bipolar junk gives (0 / 100 + 1) / 2 = 0.5. "1.5 msec"
    // contains both "ms" and "s", so "ms" has to be tested first. Converting between a rate and a
    // time divides 1000 by the number, "10 Hz" giving 100, with 0 kept as 0. The nearest fraction
    // wins, and 0.375, equally far from 0.25 and 0.5, takes the first.
    return {
        { "number with trailing text", [] { return parseNumber ("  0.5xyz"); }, 0.5f },
        { "number with plus sign", [] { return parseNumber ("+2"); }, 2.0f },
        { "number with exponent", [] { return parseNumber ("-1e3"); }, -1000.0f },
        { "number with broken exponent", [] { return parseNumber ("1e"); }, 1.0f },
        { "number hexadecimal", [] { return parseNumber ("0x10"); }, 16.0f },
        { "number leading point", [] { return parseNumber (".5"); }, 0.5f },
        { "number comma is no decimal point", [] { return parseNumber ("0,5"); }, 0.0f },
        { "number junk", [] { return parseNumber ("junk"); }, 0.0f },
        { "number empty", [] { return parseNumber (""); }, 0.0f },
        { "number two signs", [] { return parseNumber ("--1"); }, 0.0f },
        { "number NaN", [] { return parseNumber ("nan"); }, 0.0f },
        { "number out of range", [] { return parseNumber ("1e39"); }, 0.0f },
        { "ms seconds", [] { return parseMilliseconds ("2s"); }, 2000.0f },
        { "ms from Hz", [] { return parseMilliseconds ("10 Hz"); }, 100.0f },
        { "ms from 0 Hz", [] { return parseMilliseconds ("0 Hz"); }, 0.0f },
        { "ms wins over s", [] { return parseMilliseconds ("1.5 msec"); }, 1.5f },
        { "ms plain", [] { return parseMilliseconds ("250"); }, 250.0f },
        { "ms junk", [] { return parseMilliseconds ("junk"); }, 0.0f },
        { "rate from ms", [] { return parseRate ("500ms"); }, 2.0f },
        { "rate from s", [] { return parseRate ("4 s"); }, 0.25f },
        { "rate Hz", [] { return parseRate ("3Hz"); }, 3.0f },
        { "rate from 0 ms", [] { return parseRate ("0ms"); }, 0.0f },
        { "frequency kHz", [] { return parseFrequency ("1.5kHz"); }, 1500.0f },
        { "frequency KHZ ignores case", [] { return parseFrequency ("1.5 KHZ"); }, 1500.0f },
        { "frequency plain", [] { return parseFrequency ("10 Hz"); }, 10.0f },
        { "frequency junk", [] { return parseFrequency ("junk"); }, 0.0f },
        { "percent", [] { return parsePercent ("25%"); }, 0.25f },
        { "percent junk", [] { return parsePercent ("junk"); }, 0.0f },
        { "bipolar percent 80", [] { return parseBipolarPercent ("80"); }, 0.9f },
        { "bipolar percent -100", [] { return parseBipolarPercent ("-100%"); }, 0.0f },
        { "bipolar percent junk is the centre", [] { return parseBipolarPercent ("junk"); }, 0.5f },
        { "degrees", [] { return parseDegrees ("45"); }, 0.125f },
        { "degrees with sign", [] { return parseDegrees ("90" + degree); }, 0.25f },
        { "degrees junk", [] { return parseDegrees (""); }, 0.0f },
        { "choice by name", [choices] { return parseChoice ("stereo", choices); }, 1.0f },
        { "choice by number", [choices] { return parseChoice ("1", choices); }, 1.0f },
        { "choice unknown word", [choices] { return parseChoice ("Surround", choices); }, 0.0f },
        { "fraction a/b", [fractions] { return parseFraction ("1/2", fractions); }, 1.0f },
        { "fraction nearest", [fractions] { return parseFraction ("0.3", fractions); }, 0.0f },
        { "fraction beyond the list", [fractions] { return parseFraction ("3", fractions); }, 2.0f },
        { "fraction decimal equals a/b", [fractions] { return parseFraction ("0.25", fractions); }, 0.0f },
        { "fraction tie goes to the first", [fractions] { return parseFraction ("0.375", fractions); }, 0.0f },
        { "fraction zero denominator", [fractions] { return parseFraction ("3/0", fractions); }, 0.0f },
        { "fraction junk", [fractions] { return parseFraction ("junk", fractions); }, 0.0f },
        { "fraction empty list", [] { return parseFraction ("1/2", {}); }, 0.0f },
    };
}

void expectFormatTable()
{
    // Compares exact text, so a changed decimal separator fails at once.
    for (const auto& c : formatCases())
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (c.format(), c.expected);
    }
}

void expectParseTable()
{
    for (const auto& c : parseCases())
    {
        SCOPED_TRACE (c.label);
        // Allows a few units in the last place, because values such as 0.9 are the result of a
        // calculation. NaN equals nothing here, so the "nan" case really demands 0.
        EXPECT_FLOAT_EQ (c.parse(), c.expected);
    }
}

//==============================================================================
// A host may install a locale whose decimal point is a comma, in C++ or in the C library.
struct CommaDecimalPoint : std::numpunct<char>
{
    // Called by numpunct's public decimal_point(), which streams use when they write a
    // floating-point number.
    char do_decimal_point() const override { return ','; }
};

// Puts both locales back when the scope ends, also when an ASSERT returns early. It must be
// created before a test changes either one, since it saves what it finds at that moment.
class ScopedLocales
{
public:
    // A null name only queries the C locale. The result is copied into a string because a later
    // setlocale call may overwrite the buffer it points to.
    ScopedLocales() : previousGlobal (std::locale()), previousC (std::setlocale (LC_ALL, nullptr)) {}

    ~ScopedLocales()
    {
        // Goes first, because installing a named C++ locale also sets the C locale; the next line
        // then has the last word on it.
        std::locale::global (previousGlobal);
        std::setlocale (LC_ALL, previousC.c_str());
    }

private:
    std::locale previousGlobal;
    std::string previousC;
};

std::string streamText (double value)
{
    // A new stream takes the global C++ locale at construction, so its output shows which decimal
    // point is installed.
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

TEST (ValueTextConversion, FormatTable)
{
    expectFormatTable();
}

TEST (ValueTextConversion, ParseTable)
{
    expectParseTable();
}

TEST (ValueTextConversion, TablesHoldUnderCommaDecimalCppLocale)
{
    ScopedLocales restore;
    // The locale takes ownership of the facet, so there is no delete. A locale built from a loose
    // facet has no name, so the C library's locale is left to the next test.
    std::locale::global (std::locale (std::locale::classic(), new CommaDecimalPoint));
    // Without the comma in force, the tables below would only repeat the plain run.
    ASSERT_EQ (streamText (0.5), "0,5");

    expectFormatTable();
    expectParseTable();
}

TEST (ValueTextConversion, TablesHoldUnderCommaDecimalCLocale)
{
    ScopedLocales restore;

    // On failure setlocale returns null and leaves the locale as it was, so there would be no
    // comma to test with.
    if (std::setlocale (LC_ALL, "de_DE.UTF-8") == nullptr)
        ZENKET_SKIP_OR_FAIL() << "the de_DE.UTF-8 locale is not installed";

    // Asks the C library itself, since a stream would only show the C++ locale.
    ASSERT_EQ (std::string (std::localeconv()->decimal_point), ",");

    expectFormatTable();
    expectParseTable();
}

TEST (ValueTextConversion, CaseFoldingIsAsciiOnly)
{
    EXPECT_TRUE (containsIgnoreCase ("10 KHZ", "kHz"));
    // An empty search text is contained in any text.
    EXPECT_TRUE (containsIgnoreCase ("anything", ""));
    EXPECT_FALSE (containsIgnoreCase ("Hz", "kHz"));
    EXPECT_TRUE (equalsIgnoreCase ("STEREO", "stereo"));
    EXPECT_FALSE (equalsIgnoreCase ("Stereo", "Stereos"));
    // The second bytes, 84 and A4, differ by hex 20 just as ASCII letters of different case do, so
    // folding that ignored the ASCII range would call them equal.
    EXPECT_FALSE (equalsIgnoreCase ("\xC3\x84", "\xC3\xA4")); // upper and lower A-umlaut stay different
}

TEST (ValueTextConversion, ParseNumberWritesNothingToStandardOutput)
{
    testing::internal::CaptureStdout();
    parseNumber ("junk");
    // Out of range rather than unreadable, so both ways to fail are covered.
    parseNumber ("1e99");
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
}

} // namespace
} // namespace Zenket::DSP
