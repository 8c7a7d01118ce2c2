#pragma once

#include "framework/parameters/Fraction.h"
#include "framework/parameters/NormalisedMapping.h"
#include "framework/parameters/ValueTextConversion.h"

#include <cstdint>
#include <string>
#include <vector>

/*  Attribute records: everything about a numeric parameter except its id and default.
    A parameter copies the record when it is built and does not keep it.
*/

namespace Zenket::DSP
{

/** Unit codes of a parameter; the editor's controls read them too. */
namespace UnitType
{
    enum : int32_t
    {
        none = 0,
        percent = 1,
        seconds = 2,
        milliseconds = 3,
        rate = 4,          // a rate in Hz, shown as its period
        frequency = 5,
        semitones = 6,
        decibels = 7,
        degrees = 8
    };
}

/** Whether a parameter's value jumps or is smoothed by a ramp. */
namespace ValueKind
{
    enum : int32_t
    {
        discrete = 0,
        continuous = 1
    };
}

/** The display text of a unit: a number with the unit's suffix (with `precision` decimals,
    or the unit's own number when it is negative), or the unit's formatter for
    milliseconds, rates and frequencies. Unknown codes give an empty function. */
ValueToTextFunction makeUnitValueToText (int32_t unitType, int precision);

/** The parse of milliseconds, rates and frequencies; an empty function for other units. */
TextToValueFunction makeUnitTextToValue (int32_t unitType);

//==============================================================================
/** The fields every record shares. Derived records name themselves as T so that the
    `with...` builders return the derived record, each a changed copy. */
template <typename T>
class ParameterAttributes
{
public:
    explicit ParameterAttributes (int32_t unitTypeToUse = UnitType::none)
        : unitType (unitTypeToUse),
          valueToText (makeUnitValueToText (unitTypeToUse, -1)),
          textToValue (makeUnitTextToValue (unitTypeToUse))
    {
    }

    virtual ~ParameterAttributes() = default;

    ParameterAttributes (const ParameterAttributes&) = default;
    ParameterAttributes& operator= (const ParameterAttributes&) = default;

    T withRange (float newMin, float newMax) const      { auto r = self(); r.minValue = newMin; r.maxValue = newMax; return r; }
    T withValueKind (int32_t kind) const                { auto r = self(); r.valueKind = kind; return r; }
    T withRampTime (float seconds) const                { auto r = self(); r.rampTime = seconds; return r; }
    T withValueToText (ValueToTextFunction f) const     { auto r = self(); r.valueToText = std::move (f); return r; }
    T withTextToValue (TextToValueFunction f) const     { auto r = self(); r.textToValue = std::move (f); return r; }
    T withExposed (bool shouldBe) const                 { auto r = self(); r.exposed = shouldBe; return r; }
    T withSavedInPresets (bool shouldBe) const          { auto r = self(); r.savedInPresets = shouldBe; return r; }
    T withModulatable (bool shouldBe) const             { auto r = self(); r.modulatable = shouldBe; return r; }
    T withMeta (bool shouldBe) const                    { auto r = self(); r.isMeta = shouldBe; return r; }
    T withRandomisable (bool shouldBe) const            { auto r = self(); r.randomisable = shouldBe; return r; }

    float minValue = 0.0f;
    float maxValue = 1.0f;
    int32_t valueKind = ValueKind::discrete;
    int32_t unitType = UnitType::none;
    float rampTime = 0.02f;     // seconds; read only by continuous values
    ValueToTextFunction valueToText;
    TextToValueFunction textToValue;
    bool exposed = true;
    bool savedInPresets = true;
    bool modulatable = true;
    bool isMeta = false;
    bool randomisable = true;

private:
    T self() const { return static_cast<const T&> (*this); }
};

//==============================================================================
class FloatParameterAttributes : public ParameterAttributes<FloatParameterAttributes>
{
public:
    FloatParameterAttributes (float min, float max, int32_t unitTypeToUse);

    /** Empty mappings mean linear. */
    BlockFunction fromNormalised;
    BlockFunction toNormalised;
    BlockFunction snapToLegalValue;
};

/** Copies of a record with one mapping replaced. */
FloatParameterAttributes withToNormalised (const FloatParameterAttributes& attributes, BlockFunction function);
FloatParameterAttributes withFromNormalised (const FloatParameterAttributes& attributes, BlockFunction function);

class IntParameterAttributes : public ParameterAttributes<IntParameterAttributes>
{
public:
    IntParameterAttributes (int min, int max, int32_t unitTypeToUse);

    BlockFunction valueToStored;
    BlockFunction storedToValue;
    BlockFunction snapToLegalValue;
};

class BoolParameterAttributes : public ParameterAttributes<BoolParameterAttributes>
{
public:
    BoolParameterAttributes();

    BlockFunction snapToLegalValue;
};

class ChoiceParameterAttributes : public ParameterAttributes<ChoiceParameterAttributes>
{
public:
    explicit ChoiceParameterAttributes (std::vector<std::string> choicesToUse);

    std::vector<std::string> choices;
};

/** A tempo-sync list. The value object of a fraction parameter holds the fraction's value
    (what the DSP reads); hosts, presets and the editor see positions in the list. */
class FractionParameterAttributes : public ParameterAttributes<FractionParameterAttributes>
{
public:
    /** The list is ordered by value, smallest first, or largest first when reversed; the
        order is stable, so entries of equal value keep the order they were given in. */
    FractionParameterAttributes (std::vector<Fraction> fractionsToUse, bool reversed);

    BlockFunction valueToStored;     // position to fraction value
    BlockFunction storedToValue;     // fraction value to position
    std::vector<Fraction> fractions;
};

} // namespace Zenket::DSP
