/*
 * Fills the attribute records that numeric parameters are built from. The base constructor first
 * chooses text conversions by unit; a derived constructor then sets the range and value kind and
 * replaces the conversions that do not suit its type. Plain number units get a number with a
 * suffix, while milliseconds, rates and frequencies go through formatters of their own. A fraction
 * list is sorted before its conversions are made, because they work by position in the final
 * order.
 */
#include "framework/parameters/ParameterAttributes.h"

#include <algorithm>
#include <cmath>

namespace Zenket::DSP
{

namespace
{
    struct UnitText
    {
        const char* suffix;
        int defaultPrecision;
    };

    // False means the unit has no suffix form, and result is left as it was; makeUnitValueToText
    // then falls back to sharedFormatter.
    bool findNumberUnit (int32_t unitType, UnitText& result) noexcept
    {
        switch (unitType)
        {
            case UnitType::none:      result = { "", 1 };              return true;
            case UnitType::percent:   result = { "%", 0 };             return true;
            case UnitType::seconds:   result = { "s", 1 };             return true;
            case UnitType::semitones: result = { "st", 0 };            return true;
            case UnitType::decibels:  result = { "dB", 0 };            return true;
            case UnitType::degrees:   result = { "\xC2\xB0", 0 };      return true;
            default:                  return false;
        }
    }

    // The unit formatters take no settings, so one function object serves every record.
    const ValueToTextFunction& sharedFormatter (int32_t unitType)
    {
        // Built on the first call and kept for the life of the program, so returning a reference
        // is valid. The precision argument is dropped: these formatters choose their own decimals.
        static const ValueToTextFunction milliseconds = [] (float v, int) { return formatMilliseconds (v); };
        static const ValueToTextFunction rate = [] (float v, int) { return formatRate (v); };
        static const ValueToTextFunction frequency = [] (float v, int) { return formatFrequency (v); };
        static const ValueToTextFunction none;

        switch (unitType)
        {
            case UnitType::milliseconds: return milliseconds;
            case UnitType::rate:         return rate;
            case UnitType::frequency:    return frequency;
            default:                     return none;
        }
    }

    const ValueToTextFunction& sharedOnOffText()
    {
        static const ValueToTextFunction onOff = [] (float v, int) { return formatOnOff (v); };
        return onOff;
    }

    // NaN values (from a zero denominator) go last, so the comparison stays a strict weak
    // order and sorting is well defined.
    // Ascending with NaN entries last, so the sort is always well defined.
    bool isBefore (float a, float b) noexcept
    {
        // A number goes before NaN, NaN never before a number, and two NaNs count as equal. A
        // plain a < b would make NaN equal to both 1 and 2 although 1 is before 2, which breaks
        // the sort's precondition.
        if (std::isnan (a) || std::isnan (b))
            return ! std::isnan (a) && std::isnan (b);

        return a < b;
    }
} // namespace

ValueToTextFunction makeUnitValueToText (int32_t unitType, int precision)
{
    // Percent with precision -1 gives 0 decimals, and with 2 gives 2 decimals. An unknown code
    // fails here and gets the empty function below.
    if (UnitText unit {}; findNumberUnit (unitType, unit))
        return makeNumberToText (precision < 0 ? unit.defaultPrecision : precision, unit.suffix);

    return sharedFormatter (unitType);
}

TextToValueFunction makeUnitTextToValue (int32_t unitType)
{
    switch (unitType)
    {
        case UnitType::milliseconds: return parseMilliseconds;
        case UnitType::rate:         return parseRate;
        case UnitType::frequency:    return parseFrequency;
        default:                     return {};
    }
}

//==============================================================================
FloatParameterAttributes::FloatParameterAttributes (float min, float max, int32_t unitTypeToUse)
    : ParameterAttributes (unitTypeToUse)
{
    // These are members of the base class, so they can only be assigned in the body, over the
    // base's defaults of 0..1 and discrete.
    minValue = min;
    maxValue = max;
    valueKind = ValueKind::continuous;
}

// A free function because the base's builders reach only the shared fields; the record passed in
// stays unchanged.
FloatParameterAttributes withToNormalised (const FloatParameterAttributes& attributes, BlockFunction function)
{
    auto result = attributes;
    result.toNormalised = std::move (function);
    return result;
}

FloatParameterAttributes withFromNormalised (const FloatParameterAttributes& attributes, BlockFunction function)
{
    auto result = attributes;
    result.fromNormalised = std::move (function);
    return result;
}

IntParameterAttributes::IntParameterAttributes (int min, int max, int32_t unitTypeToUse)
    : ParameterAttributes (unitTypeToUse)
{
    minValue = static_cast<float> (min);
    maxValue = static_cast<float> (max);
    valueKind = ValueKind::continuous;
    // Replaces the base's choice of decimals: seconds would show one, an integer shows none.
    valueToText = makeUnitValueToText (unitTypeToUse, 0);
    snapToLegalValue = roundValues;
}

BoolParameterAttributes::BoolParameterAttributes()
    : ParameterAttributes (UnitType::none)
{
    minValue = 0.0f;
    maxValue = 1.0f;
    valueKind = ValueKind::discrete;
    // The base made a plain number text for UnitType::none; a switch shows its state in words
    // instead.
    valueToText = sharedOnOffText();
    snapToLegalValue = roundValues;
}

ChoiceParameterAttributes::ChoiceParameterAttributes (std::vector<std::string> choicesToUse)
    : ParameterAttributes (UnitType::none),
      choices (std::move (choicesToUse))
{
    minValue = 0.0f;
    // Three choices give 0..2. The conversion to float comes before the subtraction, so an empty
    // list gives -1 and not a wrapped unsigned number.
    maxValue = static_cast<float> (choices.size()) - 1.0f;
    valueKind = ValueKind::discrete;
    // Reads the member, since the constructor's argument has already been moved from.
    textToValue = makeChoiceParser (choices);
}

FractionParameterAttributes::FractionParameterAttributes (std::vector<Fraction> fractionsToUse, bool reversed)
    : ParameterAttributes (UnitType::none),
      fractions (std::move (fractionsToUse))
{
    // Ascending first, then reversed when asked: a reversed list is the mirror of the
    // ascending one, equal values included, so positions agree between the two.
    std::stable_sort (fractions.begin(), fractions.end(), [] (const Fraction& a, const Fraction& b)
    {
        return isBefore (a.value, b.value);
    });

    // Given A and B of equal value, the ascending list has A, B and the reversed one B, A.
    // Position i becomes size - 1 - i, and NaN entries come first.
    if (reversed)
        std::reverse (fractions.begin(), fractions.end());

    minValue = 0.0f;
    maxValue = static_cast<float> (fractions.size()) - 1.0f;
    valueKind = ValueKind::continuous;

    // Taken after the ordering, so values[i] belongs to fractions[i]. Sorting later would make
    // positions and texts refer to different entries.
    const auto values = getFractionValues (fractions);
    valueToStored = fractionPositionToValue (fractions);
    storedToValue = fractionValueToPosition (values);
    valueToText = makeFractionToText (fractions, "bar");
    textToValue = makeFractionParser (values);
}

} // namespace Zenket::DSP
