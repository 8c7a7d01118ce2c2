/*
 * Converts between parameter values and the texts shown and typed for them. The numeric formatters
 * scale a value and leave the digits to formatNumber or formatInteger; the parsers read the number
 * at the start with tryParseNumber, and those that know units then search the whole text for them
 * to choose a scale. The make functions wrap these conversions in closures, with lists held in
 * shared constant storage so that copying a closure does not copy its list.
 */
#include "framework/parameters/ValueTextConversion.h"

#include "framework/dsp/Conversions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

namespace Zenket::DSP
{

namespace
{
    // Two UTF-8 bytes for one visible character, so the byte length of a degree text is one more
    // than its character count.
    const std::string degreeSign = "\xC2\xB0";

    // The "C" locale's white space; isspace would follow the process locale.
    constexpr bool isSpace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    constexpr char toLowerAscii (char c) noexcept
    {
        return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c;
    }

    std::string formatInteger (int32_t value)
    {
        // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of
        // room and its error code needs no check.
        std::array<char, 16> text {};
        const auto result = std::to_chars (text.data(), text.data() + text.size(), value);
        return std::string (text.data(), result.ptr);
    }
} // namespace

//==============================================================================
std::string formatNumber (float value, int precision, bool stripLeadingZero)
{
    // std::to_chars never consults the locale, and rounds the exact binary value as the
    // stream formatting of the C library does.
    if (precision < 0)
        precision = 6;

    // The limit keeps the longest text at 1 + 39 + 1 + 45 = 86 characters, within the buffer
    // below. Raising it means enlarging the buffer too, because the result's error code is not
    // read.
    precision = std::min (precision, 45);

    // Sign, 39 integer digits of the largest float, the point and the decimals.
    std::array<char, 96> buffer {};
    const auto result = std::to_chars (buffer.data(), buffer.data() + buffer.size(),
                                       value, std::chars_format::fixed, precision);
    std::string text (buffer.data(), result.ptr);

    if (stripLeadingZero)
    {
        const std::size_t zeroAt = (! text.empty() && text[0] == '-') ? 1 : 0;

        // The zero goes only when the point follows it directly, so "0" without decimals and
        // "10.5" stay whole.
        if (zeroAt + 1 < text.size() && text[zeroAt] == '0' && text[zeroAt + 1] == '.')
            text.erase (zeroAt, 1);
    }

    return text;
}

ValueToTextFunction makeNumberToText (int precision, std::string suffix, bool stripLeadingZero)
{
    return [precision, suffix = std::move (suffix), stripLeadingZero] (float value, int)
    {
        return formatNumber (value, precision, stripLeadingZero) + suffix;
    };
}

std::string formatMilliseconds (float milliseconds)
{
    // The unit is chosen before rounding: 999.6 shows "1000ms", while 1000 shows "1.0s".
    if (milliseconds >= 1000.0f)
        return formatNumber (milliseconds / 1000.0f, 1) + "s";

    return formatNumber (milliseconds, 0) + "ms";
}

std::string formatRate (float hertz)
{
    // From here on the variable holds the period in milliseconds: 0.5 Hz becomes 2000 and shows
    // "2.0s". Zero skips the division, which would give infinity.
    if (hertz != 0.0f)
        hertz = 1000.0f / hertz;

    return formatMilliseconds (hertz);
}

std::string formatFrequency (float hertz)
{
    if (hertz >= 1000.0f || hertz <= -1000.0f)
        return formatNumber (hertz / 1000.0f, 1) + "kHz";

    return formatNumber (hertz, 0) + "Hz";
}

std::string formatOnOff (float value)
{
    return roundToBool (value) ? "On" : "Off";
}

std::string formatPercent (float value)
{
    return formatNumber (value * 100.0f, 0) + "%";
}

std::string formatBipolarPercent (float value)
{
    // 0.25 gives (0.5 - 1) * 100 and shows "-50%". parseBipolarPercent is the inverse, so a change
    // to one needs the same change in the other.
    return formatNumber ((value * 2.0f - 1.0f) * 100.0f, 0) + "%";
}

std::string formatDegrees (float cycles)
{
    return formatNumber (cycles * 360.0f, 0) + degreeSign;
}

std::string formatFraction (float position, const std::vector<Fraction>& fractions, const std::string& suffix)
{
    // Must come before the last index is computed: size() - 1 is unsigned and would wrap around
    // for an empty list.
    if (fractions.empty())
        return {};

    const auto last = static_cast<float> (fractions.size() - 1);
    const auto p = clampValue (std::round (position), 0.0f, last);
    const auto& fraction = fractions[static_cast<std::size_t> (p)];

    // Tested before the denominator, so 0/1 reads "Off" and not as a zero count with the suffix.
    if (fraction.numerator == 0)
        return "Off";

    if (fraction.denominator == 1)
    {
        auto text = formatInteger (fraction.numerator) + suffix;

        // Without a suffix a whole number stays bare: 4/1 shows "4", not "4s".
        if (! suffix.empty() && fraction.numerator > 1)
            text += "s";

        return text;
    }

    return formatInteger (fraction.numerator) + "/" + formatInteger (fraction.denominator);
}

ValueToTextFunction makeFractionToText (std::vector<Fraction> fractions, std::string suffix)
{
    auto list = std::make_shared<const std::vector<Fraction>> (std::move (fractions));

    return [list, suffix = std::move (suffix)] (float position, int)
    {
        return formatFraction (position, *list, suffix);
    };
}

//==============================================================================
std::optional<float> tryParseNumber (std::string_view text) noexcept
{
    const char* position = text.data();
    const char* const end = text.data() + text.size();

    while (position != end && isSpace (*position))
        ++position;

    // from_chars takes neither a plus sign nor a hexadecimal prefix; the float parse that
    // users know from other software takes both.
    bool negative = false;

    if (position != end && (*position == '+' || *position == '-'))
    {
        negative = (*position == '-');
        ++position;
    }

    // A second sign is refused here because from_chars accepts a minus itself and would read "+-5"
    // as a number.
    if (position == end || *position == '+' || *position == '-')
        return std::nullopt;

    float value = 0.0f;
    std::from_chars_result result;

    if (end - position >= 2 && position[0] == '0' && (position[1] == 'x' || position[1] == 'X'))
    {
        // The hex format expects the digits without their prefix, so "0x1A" is read from the 1 on
        // and gives 26.
        result = std::from_chars (position + 2, end, value, std::chars_format::hex);

        // "0x" without hexadecimal digits reads as the 0 before the x.
        if (result.ec == std::errc::invalid_argument)
        {
            value = 0.0f;
            result.ec = std::errc();
        }
    }
    else
    {
        result = std::from_chars (position, end, value, std::chars_format::general);
    }

    // A number too large for a float, such as 1e50, sets the error code and gives nothing. "nan"
    // parses without an error and needs its own test; "inf" passes. Characters after the number
    // are not checked, which lets "12.5kHz" read as 12.5.
    if (result.ec != std::errc() || std::isnan (value))
        return std::nullopt;

    return negative ? -value : value;
}

float parseNumber (const std::string& text) noexcept
{
    return tryParseNumber (text).value_or (0.0f);
}

bool containsIgnoreCase (std::string_view text, std::string_view word) noexcept
{
    const auto found = std::search (text.begin(), text.end(), word.begin(), word.end(),
                                    [] (char a, char b) { return toLowerAscii (a) == toLowerAscii (b); });
    // For an empty word std::search returns the start, which in an empty text is also the end. The
    // second test makes an empty word count as contained there as well.
    return found != text.end() || word.empty();
}

bool equalsIgnoreCase (std::string_view a, std::string_view b) noexcept
{
    // The form with both end iterators also compares lengths, so a mere prefix is not equal.
    return std::equal (a.begin(), a.end(), b.begin(), b.end(),
                       [] (char x, char y) { return toLowerAscii (x) == toLowerAscii (y); });
}

std::string toLowerCase (std::string_view text)
{
    std::string result (text);
    std::transform (result.begin(), result.end(), result.begin(), toLowerAscii);
    return result;
}

float parseMilliseconds (const std::string& text) noexcept
{
    const auto x = parseNumber (text);

    // "ms" has to be tested before "s", which it contains; otherwise "500ms" would give 500000.
    if (containsIgnoreCase (text, "ms"))
        return x;

    if (containsIgnoreCase (text, "s"))
        return x * 1000.0f;

    // "2 Hz" gives 1000 / 2 = 500. A rate of 0 gives 0 instead of an infinite period.
    if (containsIgnoreCase (text, "Hz"))
        return x != 0.0f ? 1000.0f / x : 0.0f;

    return x;
}

float parseRate (const std::string& text) noexcept
{
    const auto x = parseNumber (text);

    // "500ms" gives 1000 / 500 = 2 Hz, and "ms" again goes before "s". A zero period gives 0, so
    // the "0ms" that formatRate shows for 0 reads back as 0.
    if (containsIgnoreCase (text, "ms"))
        return x != 0.0f ? 1000.0f / x : 0.0f;

    if (containsIgnoreCase (text, "s"))
        return x != 0.0f ? 1.0f / x : 0.0f;

    return x;
}

float parseFrequency (const std::string& text) noexcept
{
    const auto x = parseNumber (text);

    if (containsIgnoreCase (text, "kHz"))
        return x * 1000.0f;

    return x;
}

float parsePercent (const std::string& text) noexcept
{
    return parseNumber (text) * 0.01f;
}

float parseBipolarPercent (const std::string& text) noexcept
{
    return parseNumber (text) * 0.01f * 0.5f + 0.5f;
}

float parseDegrees (const std::string& text) noexcept
{
    return parseNumber (text) / 360.0f;
}

float parseChoice (const std::string& text, const std::vector<std::string>& choices) noexcept
{
    // Names win over numbers: a choice called "8" at position 0 gives 0 for the text "8". The
    // fallback number is not limited to the list, so with three choices an unlisted "7" gives 7.
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (equalsIgnoreCase (choices[i], text))
            return static_cast<float> (i);

    return parseNumber (text);
}

TextToValueFunction makeChoiceParser (std::vector<std::string> choices)
{
    auto list = std::make_shared<const std::vector<std::string>> (std::move (choices));
    return [list] (const std::string& text) { return parseChoice (text, *list); };
}

std::size_t findNearestPosition (const std::vector<float>& values, float x) noexcept
{
    std::size_t nearest = 0;
    auto nearestDistance = std::numeric_limits<float>::infinity();

    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const auto distance = std::fabs (values[i] - x);

        // The strict comparison keeps the first of equal distances. A NaN distance never passes
        // it, so a NaN x gives position 0.
        if (distance < nearestDistance)
        {
            nearest = i;
            nearestDistance = distance;
        }
    }

    return nearest;
}

float parseFraction (const std::string& text, const std::vector<float>& values) noexcept
{
    float number = 0.0f;
    const auto slash = text.find ('/');

    if (slash == std::string::npos)
    {
        number = parseNumber (text);
    }
    else
    {
        // Both sides are read on their own, so "3/16 bar" works. With a slash at the very end,
        // substr still accepts the start position and gives an empty view, which makes the
        // denominator 0.
        const auto numerator = tryParseNumber (std::string_view (text).substr (0, slash)).value_or (0.0f);
        const auto denominator = tryParseNumber (std::string_view (text).substr (slash + 1)).value_or (0.0f);

        // "x/0" has no value; like any other text without a number it counts as 0.
        number = denominator != 0.0f ? numerator / denominator : 0.0f;
    }

    // The result is a position, not the quotient: "1/4" with the values 0, 0.25, 0.5 gives 1.
    return static_cast<float> (findNearestPosition (values, number));
}

TextToValueFunction makeFractionParser (std::vector<float> values)
{
    // For a shown text to lead back to its position, the values need the same order as the
    // fractions given to makeFractionToText.
    auto list = std::make_shared<const std::vector<float>> (std::move (values));
    return [list] (const std::string& text) { return parseFraction (text, *list); };
}

} // namespace Zenket::DSP
