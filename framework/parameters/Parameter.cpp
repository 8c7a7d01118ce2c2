/*
 * Builds the live parameters from their attribute records: a Parameter joins names, a range and
 * text conversions to a value object that either ramps or jumps. A write is limited and converted
 * by toStoredValue(), then applyValue() either puts it into the value object directly or hands the
 * history an event whose redo() does so. Reads start from the value object's target, and an
 * IntParameter maps that back from stored units to its own. Undo events work on the value object
 * itself, so the numbers they hold are in stored units. A ListParameter starts with one entry, and
 * its range grows as items arrive.
 */
#include "framework/parameters/Parameter.h"

#include "framework/dsp/Conversions.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace Zenket::DSP
{

// Puts a space before a capital that follows a non-capital and before the first digit of a run:
// "osc12Level" becomes "osc 12 Level". A run of capitals stays together, so "LFORate" is
// unchanged.
std::string makeDisplayName (const std::string& name)
{
    std::string result;
    // At most one space is added per character, so twice the length is enough and the loop never
    // reallocates.
    result.reserve (name.size() * 2);

    // Starts as true so that a leading capital gets no space in front of it.
    bool previousWasUpper = true;
    bool previousWasDigit = false;

    for (const char c : name)
    {
        // Plain ASCII tests: bytes outside ASCII are neither letters nor digits, whatever
        // the process locale says.
        const bool isUpper = c >= 'A' && c <= 'Z';
        const bool isDigit = c >= '0' && c <= '9';

        if ((isUpper && ! previousWasUpper) || (isDigit && ! previousWasDigit))
            result += ' ';

        result += c;
        previousWasUpper = isUpper;
        previousWasDigit = isDigit;
    }

    return result;
}

// Drops everything up to and including the first "::", so "Synth::Osc::Gain" gives "Osc::Gain". An
// id without a scope is returned whole.
std::string makeParameterName (const std::string& idString)
{
    const auto scope = idString.find ("::");
    return scope == std::string::npos ? idString : idString.substr (scope + 2);
}

//==============================================================================
ParameterBase::ParameterBase (ParameterId idToUse, std::string idString, bool isRandomisable)
    : id (idToUse),
      name (makeParameterName (idString)),
      displayName (makeDisplayName (name)),
      randomisable (isRandomisable)
{
}

//==============================================================================
namespace
{
    // Only a continuous value ramps; any other kind jumps, so no parameter is left without
    // a value object.
    int32_t checkedValueKind (int valueKind) noexcept
    {
        return valueKind == ValueKind::continuous ? ValueKind::continuous : ValueKind::discrete;
    }

    // The discrete object receives neither the id nor the ramp time, so a ramp time given for a
    // discrete kind has no effect.
    std::unique_ptr<ParameterValue> makeValueObject (ParameterId id, int32_t valueKind, float initialValue, float rampTime)
    {
        if (valueKind == ValueKind::continuous)
            return std::make_unique<ContinuousParameterValue> (id, initialValue, rampTime);

        return std::make_unique<DiscreteParameterValue> (initialValue);
    }
} // namespace

// The value object is made from the checked member valueKind, not from the raw argument, so
// valueKind has to be declared before value: members are initialised in declaration order,
// whatever the order of this list. The default goes into the value object as given, without
// passing through toStoredValue().
Parameter::Parameter (ParameterId idToUse, std::string idString, float defaultValueToUse, float minValueToUse,
                      float maxValueToUse, int valueKindToUse, float rampTime, int unitTypeToUse,
                      ValueToTextFunction valueToTextToUse, TextToValueFunction textToValueToUse, bool isExposed,
                      bool isModulatable, bool isSavedInPresets, bool isMetaParameter, bool isRandomisable)
    : ParameterBase (idToUse, std::move (idString), isRandomisable),
      defaultValue (defaultValueToUse),
      minValue (minValueToUse),
      maxValue (maxValueToUse),
      unitType (unitTypeToUse),
      valueKind (checkedValueKind (valueKindToUse)),
      valueToText (std::move (valueToTextToUse)),
      textToValue (std::move (textToValueToUse)),
      exposed (isExposed),
      modulatable (isModulatable),
      savedInPresets (isSavedInPresets),
      isMeta (isMetaParameter),
      value (makeValueObject (idToUse, valueKind, defaultValueToUse, rampTime))
{
}

void Parameter::setValue (float newValue)
{
    applyValue (toStoredValue (newValue));
}

// Converts exactly as setValue() does but skips applyValue(), so the history gets no event for the
// change.
void Parameter::setValueWithoutRecording (float newValue) noexcept
{
    value->setValue (toStoredValue (newValue));
}

float Parameter::toStoredValue (float newValue) const noexcept
{
    return clampValue (newValue, minValue, maxValue);
}

// Gives the value being ramped towards, so a new setting reads back at once even while a
// continuous value is still moving.
float Parameter::getValue() const
{
    return value->getTargetValue();
}

float Parameter::getNormalisedValue() const
{
    const auto width = maxValue - minValue;

    // A range without width would divide by zero below. Otherwise the position is linear: 6 in a
    // range of -12..12 gives 18 / 24 = 0.75.
    if (width == 0.0f)
        return 0.0f;

    return (getValue() - minValue) / width;
}

// Without a parser the text is ignored and the current value comes back.
float Parameter::getValueForText (const std::string& text) const
{
    return textToValue ? textToValue (text) : getValue();
}

// newValue must already be in stored units, since nothing here limits or converts it again.
void Parameter::applyValue (float newValue)
{
    auto* history = getHistoryManager();

    // System parameters, unexposed ones and those without a history are written on the spot and
    // leave nothing to undo.
    if (isSystem || ! exposed || history == nullptr)
    {
        value->setValue (newValue);
        return;
    }

    // The value is not written here but by the event's redo(). The event keeps a reference to this
    // parameter, which must therefore outlive it.
    history->addEvent (std::make_unique<ParameterUndoableEvent> (*this, newValue));
}

//==============================================================================
FloatParameter::FloatParameter (ParameterId idToUse, std::string idString, float defaultValueToUse,
                                const FloatParameterAttributes& a)
    : Parameter (idToUse, std::move (idString), defaultValueToUse, a.minValue, a.maxValue, a.valueKind, a.rampTime,
                 a.unitType, a.valueToText, a.textToValue, a.exposed, a.modulatable, a.savedInPresets, a.isMeta,
                 a.randomisable),
      fromNormalised (a.fromNormalised),
      toNormalised (a.toNormalised),
      snapToLegalValue (a.snapToLegalValue)
{
}

float FloatParameter::getNormalisedValue() const
{
    if (! toNormalised)
        return Parameter::getNormalisedValue();

    // Block functions rewrite their input in place, so a local copy is mapped as a block of one.
    auto v = getValue();
    toNormalised (minValue, maxValue, &v, 1);
    return v;
}

//==============================================================================
IntParameter::IntParameter (ParameterId idToUse, std::string idString, int defaultValueToUse,
                            const IntParameterAttributes& a)
    : Parameter (idToUse, std::move (idString), static_cast<float> (defaultValueToUse), a.minValue, a.maxValue,
                 a.valueKind, a.rampTime, a.unitType, a.valueToText, a.textToValue, a.exposed, a.modulatable,
                 a.savedInPresets, a.isMeta, a.randomisable),
      valueToStored (a.valueToStored),
      storedToValue (a.storedToValue),
      snapToLegalValue (a.snapToLegalValue)
{
}

// The default is fixed at 0 here. FractionParameter is built this way and sets its own default
// once it can search its list.
IntParameter::IntParameter (ParameterId idToUse, std::string idString, int min, int max, int valueKindToUse,
                            float rampTime, int unitTypeToUse, BlockFunction valueToStoredToUse,
                            BlockFunction storedToValueToUse, BlockFunction snapToUse,
                            ValueToTextFunction valueToTextToUse, TextToValueFunction textToValueToUse,
                            bool isExposed, bool isModulatable, bool isSavedInPresets, bool isMetaParameter,
                            bool isRandomisable)
    : Parameter (idToUse, std::move (idString), 0.0f, static_cast<float> (min), static_cast<float> (max),
                 valueKindToUse, rampTime, unitTypeToUse, std::move (valueToTextToUse), std::move (textToValueToUse),
                 isExposed, isModulatable, isSavedInPresets, isMetaParameter, isRandomisable),
      valueToStored (std::move (valueToStoredToUse)),
      storedToValue (std::move (storedToValueToUse)),
      snapToLegalValue (std::move (snapToUse))
{
}

// Limits first, because minValue and maxValue are in the parameter's own units and not in stored
// ones. With fractionPositionToValue as the conversion and the list 1/4, 1/2, 3/4 over the range
// 0..2, an input of 5 is limited to 2 and stored as 0.75.
float IntParameter::toStoredValue (float newValue) const noexcept
{
    auto stored = clampValue (newValue, minValue, maxValue);

    // Calling an empty std::function throws, which would end the program in a noexcept function.
    if (valueToStored)
        valueToStored (minValue, maxValue, &stored, 1);

    return stored;
}

// The reverse of toStoredValue(): with fractionValueToPosition, a stored 0.75 in that same list
// reads as position 2.
float IntParameter::getValue() const
{
    auto v = Parameter::getValue();

    if (storedToValue)
        storedToValue (minValue, maxValue, &v, 1);

    return v;
}

VisualizerData* IntParameter::getVisualizerData()
{
    auto* data = Parameter::getVisualizerData();

    if (data == nullptr || ! storedToValue)
        return data;

    // The recorded values are in stored units. They are copied and converted in postedValues, so
    // lastValues stays as recorded and a repeated call does not convert twice.
    const auto count = data->getNumValues();
    std::copy (data->lastValues.begin(), data->lastValues.begin() + (std::ptrdiff_t) count, data->postedValues.begin());
    storedToValue (minValue, maxValue, data->postedValues.data(), count);
    return data;
}

//==============================================================================
FractionParameter::FractionParameter (ParameterId idToUse, std::string idString, Fraction defaultFraction,
                                      const FractionParameterAttributes& a)
    : IntParameter (idToUse, std::move (idString), static_cast<int> (a.minValue), static_cast<int> (a.maxValue),
                    a.valueKind, a.rampTime, a.unitType, a.valueToStored, a.storedToValue, {}, a.valueToText,
                    a.textToValue, a.exposed, a.modulatable, a.savedInPresets, a.isMeta, a.randomisable),
      fractions (a.fractions)
{
    // Stands for "not found" until the search below matches an entry; real positions start at 0.
    defaultValue = -1.0f;

    for (std::size_t i = 0; i < fractions.size(); ++i)
    {
        // Compares the two integers rather than the quotient, so a default of 2/8 does not match
        // an entry of 1/4. With duplicates the first one wins.
        if (fractions[i].numerator == defaultFraction.numerator && fractions[i].denominator == defaultFraction.denominator)
        {
            defaultValue = static_cast<float> (i);
            break;
        }
    }

    // The value object was built before the list was known; it starts where the parameter
    // says it does. A default outside the list leaves the first entry.
    if (defaultValue >= 0.0f)
        getValueObject()->setValue (toStoredValue (defaultValue));
}

//==============================================================================
BoolParameter::BoolParameter (ParameterId idToUse, std::string idString, bool defaultValueToUse,
                              const BoolParameterAttributes& a)
    : Parameter (idToUse, std::move (idString), defaultValueToUse ? 1.0f : 0.0f, a.minValue, a.maxValue, a.valueKind,
                 a.rampTime, a.unitType, a.valueToText, a.textToValue, a.exposed, a.modulatable, a.savedInPresets,
                 a.isMeta, a.randomisable),
      snapToLegalValue (a.snapToLegalValue)
{
}

//==============================================================================
ChoiceParameter::ChoiceParameter (ParameterId idToUse, std::string idString, int defaultIndex,
                                  const ChoiceParameterAttributes& a)
    : Parameter (idToUse, std::move (idString), static_cast<float> (defaultIndex), a.minValue, a.maxValue, a.valueKind,
                 a.rampTime, a.unitType, a.valueToText, a.textToValue, a.exposed, a.modulatable, a.savedInPresets,
                 a.isMeta, a.randomisable),
      choices (a.choices)
{
}

namespace
{
    // The range is 0..1 although there is only one entry, and it stays so until itemsAdded()
    // derives it from the list. With no parser set, getValueForText() returns the current value
    // until then.
    ChoiceParameterAttributes makeListAttributes()
    {
        ChoiceParameterAttributes attributes ({ "- None -" });
        attributes.minValue = 0.0f;
        attributes.maxValue = 1.0f;
        attributes.valueKind = ValueKind::discrete;
        attributes.rampTime = 0.0f;
        attributes.unitType = UnitType::none;
        attributes.valueToText = {};
        attributes.textToValue = {};
        attributes.exposed = true;
        attributes.modulatable = true;
        attributes.savedInPresets = true;
        attributes.isMeta = false;
        attributes.randomisable = true;
        return attributes;
    }
} // namespace

ListParameter::ListParameter (ParameterId idToUse, std::string idString)
    : ChoiceParameter (idToUse, std::move (idString), 0, makeListAttributes())
{
}

void ChoiceList::push_back (std::string entry)
{
    // Other lists may hold the same entries, so they are copied before the first change; the new
    // entry then shows up in this list only.
    if (entries.use_count() > 1)
        entries = std::make_shared<Entries> (*entries);

    entries->push_back (std::move (entry));
}

void ListParameter::addItem (std::string itemName)
{
    choices.push_back (std::move (itemName));
    itemsAdded();
}

void ListParameter::shareItems (const ChoiceList& shared)
{
    choices.share (shared);

    // A set holding only the first entry leaves the list as it started.
    if (choices.size() > 1)
        itemsAdded();
}

void ListParameter::itemsAdded()
{
    // The parser reads the entries in place: a new parser over a copy of every entry per
    // addition made registering the destinations quadratic, and even one copy kept beside
    // them cost a string per destination and chooser.
    if (! parsesEntries)
    {
        textToValue = [this] (const std::string& text) { return parseChoice (text, choices); };
        parsesEntries = true;
    }

    // Positions count from 0, so the first entry plus two added items give a maximum of 2.
    // toStoredValue() limits to this, so an item beyond it could not be selected.
    maxValue = static_cast<float> (choices.size()) - 1.0f;
}

static_assert (! std::is_copy_constructible_v<ListParameter> && ! std::is_move_constructible_v<ListParameter>,
               "the parser reads this object's entries");

//==============================================================================
UIParameter::UIParameter (ParameterId idToUse, std::string idString)
    : ParameterBase (idToUse, std::move (idString), true)
{
}

//==============================================================================
ParameterUndoableEvent::ParameterUndoableEvent (Parameter& parameterToUse, float newValueToUse, float oldValueToUse) noexcept
    : parameter (parameterToUse), newValue (newValueToUse), oldValue (oldValueToUse)
{
}

// Leaves the old value to the first redo(), so that it is the one in force when the event runs,
// not when it was built. Until then oldValue only repeats newValue.
ParameterUndoableEvent::ParameterUndoableEvent (Parameter& parameterToUse, float newValueToUse) noexcept
    : parameter (parameterToUse), newValue (newValueToUse), oldValue (newValueToUse), oldValueTaken (false)
{
}

bool ParameterUndoableEvent::redo()
{
    // Only the first run takes the old value; a redo after an undo keeps it. It is read from the
    // value object because getValue() may convert to other units, while undo() writes stored ones.
    if (! std::exchange (oldValueTaken, true))
        oldValue = parameter.getValueObject()->getTargetValue();

    parameter.getValueObject()->setValue (newValue);
    // False means the event changed nothing, as when 0.5 is set over 0.5.
    return newValue != oldValue;
}

bool ParameterUndoableEvent::undo()
{
    parameter.getValueObject()->setValue (oldValue);
    return newValue != oldValue;
}

// This event is the earlier of the two. Merging 0.2 to 0.4 with a later 0.4 to 0.7 gives 0.2 to
// 0.7, so one undo returns to 0.2. An event of another type or for another parameter gives null.
std::unique_ptr<UndoableEvent> ParameterUndoableEvent::mergeWith (const UndoableEvent& other) const
{
    const auto* later = dynamic_cast<const ParameterUndoableEvent*> (&other);

    if (later == nullptr || later->parameter.id != parameter.id)
        return nullptr;

    return std::make_unique<ParameterUndoableEvent> (parameter, later->newValue, oldValue);
}

} // namespace Zenket::DSP
