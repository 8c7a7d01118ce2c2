#pragma once

#include "framework/dsp/HistoryManager.h"
#include "framework/parameters/Parameter.h"
#include "framework/dsp/ParameterId.h"

#include <memory>
#include <string>

namespace Zenket::DSP
{

/** A parameter that holds one text. Changes are recorded as undo events (a system
    parameter's are not) and reported to one listener, the DSP core. Message thread only. */
class StringParameter : public ParameterBase,
                        public HistoryUser
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void stringParameterChanged (ParameterId id, std::string text) = 0;
    };

    StringParameter (ParameterId id, std::string idString, std::string defaultText, bool randomisable = true);

    /** Directly for a system parameter (and while no history is attached), otherwise as an
        undoable event. */
    void setValue (std::string newText);

    /** Stores the text without recording and tells the listener, unless the parameter is a
        system parameter. */
    void applyValue (std::string newText);

    const std::string& getValue() const noexcept { return text; }

    void setListener (Listener* listenerToUse) noexcept { listener = listenerToUse; }
    Listener* getListener() const noexcept { return listener; }

    std::string defaultText;

private:
    std::string text;
    Listener* listener = nullptr;
};

//==============================================================================
/** A change of a string parameter's text. */
class StringParameterUndoableEvent : public UndoableEvent
{
public:
    StringParameterUndoableEvent (StringParameter& parameterToUse, std::string newValueToUse, std::string oldValueToUse);

    /** Takes the parameter's current text as the old value. */
    StringParameterUndoableEvent (StringParameter& parameterToUse, std::string newValueToUse);

    bool redo() override;
    bool undo() override;

    /** A later change of the same parameter: one event from this old text to its new one. */
    std::unique_ptr<UndoableEvent> mergeWith (const UndoableEvent& other) const override;

    bool changesNothing() const override { return newValue == oldValue; }

    StringParameter& getParameter() const noexcept { return parameter; }
    const std::string& getNewValue() const noexcept { return newValue; }
    const std::string& getOldValue() const noexcept { return oldValue; }

private:
    StringParameter& parameter;
    std::string newValue;
    std::string oldValue;
};

} // namespace Zenket::DSP
