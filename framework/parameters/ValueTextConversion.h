#pragma once

#include "framework/parameters/Fraction.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/*  Turning parameter values into display text and typed text back into values.

    Every conversion here reads and writes numbers in the classic "C" form ("0.5"), whatever
    locale the host process has installed, and none of them throws: text that holds no
    readable number counts as the number 0.
*/

namespace Zenket::DSP
{

/** Display text of a value; no converter here reads maximumLength. */
using ValueToTextFunction = std::function<std::string (float value, int maximumLength)>;

/** Value of a typed text. */
using TextToValueFunction = std::function<float (const std::string& text)>;

//==============================================================================
/** Fixed-point text with `precision` digits after the point. With stripLeadingZero the
    zero before the point goes (0.25 shows .25, -0.25 shows -.25); a value whose integer
    part is not 0 keeps all its digits. A negative precision means 6. */
std::string formatNumber (float value, int precision, bool stripLeadingZero = false);

/** formatNumber (value, precision, stripLeadingZero) followed directly by the suffix. */
ValueToTextFunction makeNumberToText (int precision, std::string suffix, bool stripLeadingZero = false);

/** 1000 and above in seconds with one decimal ("1.5s"), otherwise whole milliseconds. */
std::string formatMilliseconds (float milliseconds);

/** A rate in Hz shown as its period ("500ms" for 2 Hz); 0 shows "0ms". */
std::string formatRate (float hertz);

/** From +-1000 on in kHz with one decimal ("12.5kHz"), otherwise whole Hz. */
std::string formatFrequency (float hertz);

/** "On" unless the value rounds (halves away from zero) to 0; NaN shows "On". */
std::string formatOnOff (float value);

/** 0..1 shown as whole percent. */
std::string formatPercent (float value);

/** 0..1 shown as -100% .. 100%. */
std::string formatBipolarPercent (float value);

/** Cycles shown as whole degrees. */
std::string formatDegrees (float cycles);

/** The fraction at the rounded position, limited to the list: "Off" for a zero numerator,
    "1bar" / "2bars" for whole numbers (with the suffix "bar"), else "3/16". An empty list
    gives an empty text. */
std::string formatFraction (float position, const std::vector<Fraction>& fractions, const std::string& suffix);

ValueToTextFunction makeFractionToText (std::vector<Fraction> fractions, std::string suffix);

//==============================================================================
/** The longest number at the start of the text (after white space), or nothing when
    there is none, when it is out of float range, or when it is NaN. */
std::optional<float> tryParseNumber (std::string_view text) noexcept;

/** tryParseNumber, with 0 for text that holds no number. */
float parseNumber (const std::string& text) noexcept;

/** ASCII-only case folding, so the result does not depend on the process locale. */
bool containsIgnoreCase (std::string_view text, std::string_view word) noexcept;
bool equalsIgnoreCase (std::string_view a, std::string_view b) noexcept;

/** A copy with only the ASCII letters A to Z lowered; other bytes, UTF-8 included, stay. */
std::string toLowerCase (std::string_view text);

/** "ms" is taken as is, "s" as seconds, "Hz" as a rate turned into its period. */
float parseMilliseconds (const std::string& text) noexcept;

/** "ms" and "s" are periods turned into a rate in Hz; plain numbers and "Hz" are rates. */
float parseRate (const std::string& text) noexcept;

/** "kHz" multiplies by 1000. */
float parseFrequency (const std::string& text) noexcept;

/** Percent to 0..1. */
float parsePercent (const std::string& text) noexcept;

/** -100%..100% to 0..1; text without a number gives the centre, 0.5. */
float parseBipolarPercent (const std::string& text) noexcept;

/** Degrees to cycles. */
float parseDegrees (const std::string& text) noexcept;

/** The position of the first choice equal to the text ignoring case, else the number in it. */
float parseChoice (const std::string& text, const std::vector<std::string>& choices) noexcept;

TextToValueFunction makeChoiceParser (std::vector<std::string> choices);

/** The position of the list value nearest to the typed number or "a/b" quotient (ties: the
    first); a zero denominator counts as the number 0; an empty list gives 0. */
float parseFraction (const std::string& text, const std::vector<float>& values) noexcept;

TextToValueFunction makeFractionParser (std::vector<float> values);

/** The position of the value nearest to x (ties: the first); 0 for an empty list. */
std::size_t findNearestPosition (const std::vector<float>& values, float x) noexcept;

} // namespace Zenket::DSP
