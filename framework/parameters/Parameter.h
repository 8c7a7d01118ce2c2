#pragma once

#include "framework/dsp/HistoryManager.h"
#include "framework/parameters/ParameterAttributes.h"
#include "framework/dsp/ParameterId.h"
#include "framework/parameters/ParameterValue.h"

#include <memory>
#include <string>
#include <vector>

namespace Zenket::DSP
{

/** "InputHighPassFrequency" becomes "Input High Pass Frequency": a space before an upper-case
    letter that follows a non-capital and before a digit that follows a non-digit, so runs of
    capitals and of digits stay together. */
std::string makeDisplayName (const std::string& name);

/** The part of an id string after its first "::", or the whole string. */
std::string makeParameterName (const std::string& idString);

//==============================================================================
/** Root of every parameter: the id it is registered by and its names. */
class ParameterBase
{
public:
    ParameterBase (ParameterId idToUse, std::string idString, bool isRandomisable);
    virtual ~ParameterBase() = default;

    ParameterBase (const ParameterBase&) = delete;
    ParameterBase& operator= (const ParameterBase&) = delete;

    const ParameterId id;
    const std::string name;            // key of lookups by name and in presets
    const std::string displayName;     // the host-facing name
    bool isSystem = false;             // set by the list; bypasses undo and notifications
    const bool randomisable;
};

//==============================================================================
/** A numeric parameter: a range, a unit, text conversions and a value object.

    setValue limits the value to the range and, for an exposed parameter, performs the
    change through the history so that it can be undone. setValueWithoutRecording makes the
    same change without an undo event: the path of host automation, which may arrive on the
    audio thread and must neither allocate nor touch the user's undo history.
*/
class Parameter : public ParameterBase,
                  public HistoryUser
{
public:
    Parameter (ParameterId id, std::string idString, float defaultValue, float minValue, float maxValue,
               int valueKind, float rampTime, int unitType, ValueToTextFunction valueToText,
               TextToValueFunction textToValue, bool exposed, bool modulatable, bool savedInPresets,
               bool isMeta, bool randomisable);

    /** Limited to [minValue, maxValue]; NaN gives maxValue. */
    virtual void setValue (float newValue);

    /** The same change, written straight to the value object: no undo event, no allocation,
        no lock. Any thread. */
    void setValueWithoutRecording (float newValue) noexcept;

    /** newValue limited to the range and converted to the form the value object holds. */
    virtual float toStoredValue (float newValue) const noexcept;

    /** The last value set, not the smoothed one. */
    virtual float getValue() const;

    /** 0..1 across the range; a range without width gives 0. */
    virtual float getNormalisedValue() const;

    ParameterValue* getValueObject() const noexcept { return value.get(); }

    /** The value object's display record; null for a value that has none. */
    virtual VisualizerData* getVisualizerData() { return value->getVisualizerData(); }

    /** What the blocks read in the current sub-block; runs on the audio thread. */
    void getBlockValue (ValueContainer& out, VoiceKey voice) { value->readBlockValue (out, voice); }

    /** Seconds; 0 for a value that jumps. */
    float getRampTime() const { return value->getRampTime(); }

    /** The value of a typed text; without a text-to-value function, the current value. */
    float getValueForText (const std::string& text) const;

    float defaultValue;
    float minValue;
    float maxValue;
    int32_t unitType;
    int32_t valueKind;
    ValueToTextFunction valueToText;
    TextToValueFunction textToValue;
    bool exposed;
    bool modulatable;
    bool savedInPresets;
    bool isMeta;

protected:
    /** Sets an already limited value: directly for system and hidden parameters (and while
        no history is attached), otherwise as an undoable event. */
    void applyValue (float newValue);

private:
    std::unique_ptr<ParameterValue> value;
};

//==============================================================================
class FloatParameter : public Parameter
{
public:
    FloatParameter (ParameterId id, std::string idString, float defaultValue, const FloatParameterAttributes& attributes);

    /** Through toNormalised when the parameter has one. */
    float getNormalisedValue() const override;

    BlockFunction fromNormalised;
    BlockFunction toNormalised;
    BlockFunction snapToLegalValue;
};

//==============================================================================
/** A parameter whose value object may hold a stored form of its value (for a fraction
    parameter, the fraction's value) while it is seen as the plain value. */
class IntParameter : public Parameter
{
public:
    IntParameter (ParameterId id, std::string idString, int defaultValue, const IntParameterAttributes& attributes);

    /** Default 0; the fraction parameter sets its own. */
    IntParameter (ParameterId id, std::string idString, int min, int max, int valueKind, float rampTime,
                  int unitType, BlockFunction valueToStored, BlockFunction storedToValue,
                  BlockFunction snapToLegalValue, ValueToTextFunction valueToText, TextToValueFunction textToValue,
                  bool exposed, bool modulatable, bool savedInPresets, bool isMeta, bool randomisable);

    /** Limited, then converted to the stored form. */
    float toStoredValue (float newValue) const noexcept override;

    /** The stored value converted back. */
    float getValue() const override;

    /** The display shows values in the parameter's own terms: the last values are
        converted back from the stored form. */
    VisualizerData* getVisualizerData() override;

    BlockFunction valueToStored;
    BlockFunction storedToValue;
    BlockFunction snapToLegalValue;
};

//==============================================================================
/** A position in a tempo-sync list; the value object holds the fraction's value, starting
    at the default position's. */
class FractionParameter : public IntParameter
{
public:
    /** defaultValue becomes the position of the default in the list, or -1 when absent. */
    FractionParameter (ParameterId id, std::string idString, Fraction defaultFraction,
                       const FractionParameterAttributes& attributes);

    std::vector<Fraction> fractions;
};

//==============================================================================
class BoolParameter : public Parameter
{
public:
    BoolParameter (ParameterId id, std::string idString, bool defaultValue, const BoolParameterAttributes& attributes);

    BlockFunction snapToLegalValue;
};

//==============================================================================
/** The entries of a choice, read as a vector. Every destination chooser of an instance lists
    the same long set of names, so they hold one set between them: appending through one
    list copies a shared set first, and only appendToAllSharers changes it for every holder. */
class ChoiceList
{
public:
    using Entries = std::vector<std::string>;
    using const_iterator = Entries::const_iterator;
    using iterator = const_iterator;

    ChoiceList() : entries (std::make_shared<Entries>()) {}
    explicit ChoiceList (Entries entriesToUse) : entries (std::make_shared<Entries> (std::move (entriesToUse))) {}

    const Entries& get() const noexcept { return *entries; }
    operator const Entries&() const noexcept { return *entries; }

    std::size_t size() const noexcept { return entries->size(); }
    bool empty() const noexcept { return entries->empty(); }
    const_iterator begin() const noexcept { return entries->begin(); }
    const_iterator end() const noexcept { return entries->end(); }
    const std::string& operator[] (std::size_t index) const { return (*entries)[index]; }

    /** Appends to this list alone. */
    void push_back (std::string entry);

    /** Appends to the set this list shares, for every list sharing it. */
    void appendToAllSharers (std::string entry) { entries->push_back (std::move (entry)); }

    /** From now on this list holds other's set. */
    void share (const ChoiceList& other) noexcept { entries = other.entries; }
    bool sharesWith (const ChoiceList& other) const noexcept { return entries == other.entries; }

    friend bool operator== (const ChoiceList& a, const Entries& b) { return a.get() == b; }
    friend bool operator== (const Entries& a, const ChoiceList& b) { return a == b.get(); }
    friend bool operator== (const ChoiceList& a, const ChoiceList& b) { return a.get() == b.get(); }

private:
    std::shared_ptr<Entries> entries;
};

/** The value is the index of a choice. */
class ChoiceParameter : public Parameter
{
public:
    ChoiceParameter (ParameterId id, std::string idString, int defaultIndex, const ChoiceParameterAttributes& attributes);

    ChoiceList choices;
};

/** A choice whose entries arrive one by one; it starts with "- None -" and the range 0..1. */
class ListParameter : public ChoiceParameter
{
public:
    ListParameter (ParameterId id, std::string idString);

    /** Appends an entry; the range then ends at the last entry. */
    void addItem (std::string itemName);

    /** Takes a set of entries shared with other lists (its own first entry among them). */
    void shareItems (const ChoiceList& shared);

    /** After the shared set grew: the range ends at its last entry. */
    void itemsAdded();

private:
    bool parsesEntries = false; // textToValue reads choices, once there are entries
};

/** Its entries are the names of the modulation destinations. */
class DestinationParameter : public ListParameter
{
public:
    using ListParameter::ListParameter;
};

/** Its entries are the names of the modulation sources. */
class SourceParameter : public ListParameter
{
public:
    using ListParameter::ListParameter;
};

/** No value: an id for editor-only purposes such as a visualiser display. */
class UIParameter : public ParameterBase
{
public:
    UIParameter (ParameterId id, std::string idString);
};

//==============================================================================
/** A change of a numeric parameter's value, performed on its value object. */
class ParameterUndoableEvent : public UndoableEvent
{
public:
    ParameterUndoableEvent (Parameter& parameterToUse, float newValueToUse, float oldValueToUse) noexcept;

    /** Takes the parameter's target as the old value when the event is first performed, so
        that the history, which performs and records under one lock, records what it replaced. */
    ParameterUndoableEvent (Parameter& parameterToUse, float newValueToUse) noexcept;

    bool redo() override;
    bool undo() override;

    /** A later change of the same parameter: one event from this old value to its new one. */
    std::unique_ptr<UndoableEvent> mergeWith (const UndoableEvent& other) const override;

    bool changesNothing() const override { return newValue == oldValue; }

    Parameter& getParameter() const noexcept { return parameter; }
    float getNewValue() const noexcept { return newValue; }
    float getOldValue() const noexcept { return oldValue; }

private:
    Parameter& parameter;
    float newValue;
    float oldValue;
    bool oldValueTaken = true;
};

} // namespace Zenket::DSP
