/*
 * Holds one text and describes a recorded change as the pair of texts before and after it.
 * setValue either stores directly or hands such an event to the history, and the event's redo and
 * undo go through applyValue, which records nothing.
 */
#include "framework/parameters/StringParameter.h"

namespace Zenket::DSP
{

// The text is copied from the member because the argument has been moved from by then. This relies
// on defaultText being declared before text in the class, as members are initialised in
// declaration order.
StringParameter::StringParameter (ParameterId idToUse, std::string idString, std::string defaultTextToUse,
                                  bool isRandomisable)
    : ParameterBase (idToUse, std::move (idString), isRandomisable),
      defaultText (std::move (defaultTextToUse)),
      text (defaultText)
{
}

void StringParameter::setValue (std::string newText)
{
    auto* history = getHistoryManager();

    if (isSystem || history == nullptr)
    {
        applyValue (std::move (newText));
        return;
    }

    history->addEvent (std::make_unique<StringParameterUndoableEvent> (*this, std::move (newText), text));
}

void StringParameter::applyValue (std::string newText)
{
    // Stored before the listener is told, so a listener that calls getValue already sees the new
    // text.
    text = std::move (newText);

    if (! isSystem && listener != nullptr)
        listener->stringParameterChanged (id, text);
}

//==============================================================================
StringParameterUndoableEvent::StringParameterUndoableEvent (StringParameter& parameterToUse, std::string newValueToUse,
                                                            std::string oldValueToUse)
    : parameter (parameterToUse), newValue (std::move (newValueToUse)), oldValue (std::move (oldValueToUse))
{
}

StringParameterUndoableEvent::StringParameterUndoableEvent (StringParameter& parameterToUse, std::string newValueToUse)
    : StringParameterUndoableEvent (parameterToUse, std::move (newValueToUse), parameterToUse.getValue())
{
}

bool StringParameterUndoableEvent::redo()
{
    parameter.applyValue (newValue);
    return newValue != oldValue;
}

bool StringParameterUndoableEvent::undo()
{
    parameter.applyValue (oldValue);
    return newValue != oldValue;
}

std::unique_ptr<UndoableEvent> StringParameterUndoableEvent::mergeWith (const UndoableEvent& other) const
{
    const auto* later = dynamic_cast<const StringParameterUndoableEvent*> (&other);

    if (later == nullptr || later->parameter.id != parameter.id)
        return nullptr;

    // "a" to "ab" followed by "ab" to "abc" becomes "a" to "abc". If the later change leads back
    // to "a", the merged event reports that it changes nothing. The parameter's text is not
    // touched here.
    return std::make_unique<StringParameterUndoableEvent> (parameter, later->newValue, oldValue);
}

} // namespace Zenket::DSP
