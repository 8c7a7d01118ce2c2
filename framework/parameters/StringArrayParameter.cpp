/*
 * Connects the slot list of the class template to the undo history. A setter either applies the
 * request at once or wraps it in an event that also copies the items about to be replaced. The
 * event writes through the parameter's apply methods, which bypass the history, so replaying a
 * step records nothing new. Filtering happens on application, so the event keeps the request as
 * the caller gave it.
 */
#include "framework/parameters/StringArrayParameter.h"

namespace Zenket::DSP
{

namespace
{
    std::vector<StringArrayParameter::Item> makeEmptySlots (std::size_t slotCount)
    {
        return std::vector<StringArrayParameter::Item> (slotCount, StringArrayParameter::emptyItem());
    }
} // namespace

// The empties are passed as an explicit default, so getTexts starts with one "- None -" per slot.
// Empties that acceptItems adds itself leave no text.
StringArrayParameter::StringArrayParameter (ParameterId idToUse, std::string idString, std::vector<Item> available,
                                            std::size_t slotCount)
    : StringArrayParameter (idToUse, std::move (idString), std::move (available), makeEmptySlots (slotCount), slotCount)
{
}

// With 3 slots and one available default item, the value becomes that item plus two empties, while
// getTexts holds one text.
StringArrayParameter::StringArrayParameter (ParameterId idToUse, std::string idString, std::vector<Item> available,
                                            std::vector<Item> defaults, std::size_t slotCount)
    : ArrayParameter (idToUse, std::move (idString), std::move (available), std::move (defaults), slotCount, true)
{
    // No listener exists yet, so this tells nobody.
    applyItems (getDefaultItems());
}

StringArrayParameter::Item StringArrayParameter::emptyItem()
{
    return { std::nullopt, "- None -" };
}

StringArrayParameter::Item StringArrayParameter::makeEmptyItem() const
{
    return emptyItem();
}

void StringArrayParameter::setItems (std::vector<Item> newItems)
{
    auto* history = getHistoryManager();

    if (isSystem || history == nullptr)
    {
        applyItems (newItems);
        return;
    }

    // The event's constructor copies the current items as the old value, so it has to be built
    // before the new ones are applied.
    history->addEvent (std::make_unique<StringArrayUndoableEvent> (*this, std::move (newItems)));
}

void StringArrayParameter::setItemPositions (std::vector<std::optional<std::size_t>> positions)
{
    auto* history = getHistoryManager();

    if (isSystem || history == nullptr)
    {
        applyItemPositions (positions);
        return;
    }

    // Positions are looked up when the event is applied, so one that is out of range goes
    // unnoticed while the event is built.
    history->addEvent (std::make_unique<StringArrayUndoableEvent> (*this, std::move (positions)));
}

//==============================================================================
StringArrayUndoableEvent::StringArrayUndoableEvent (ArrayParameter<std::string>& parameterToUse,
                                                    std::vector<Item> newItemsToUse)
    : parameter (parameterToUse), newItems (std::move (newItemsToUse)), oldItems (parameterToUse.getItems())
{
}

// An empty position list is a valid request (all slots empty), so redo goes by the flag and not by
// which list has content.
StringArrayUndoableEvent::StringArrayUndoableEvent (ArrayParameter<std::string>& parameterToUse,
                                                    std::vector<std::optional<std::size_t>> newPositionsToUse)
    : parameter (parameterToUse),
      newPositions (std::move (newPositionsToUse)),
      oldItems (parameterToUse.getItems()),
      fromPositions (true)
{
}

bool StringArrayUndoableEvent::redo()
{
    if (fromPositions)
        parameter.applyItemPositions (newPositions);
    else
        parameter.applyItems (newItems);

    // The comparison uses the filtered result, not the request: with A, B in two slots, a request
    // for A, A, B leaves A, B and counts as no change. The verdict is taken once and kept for
    // later redos and undos.
    if (! applied)
    {
        applied = true;
        changed = parameter.getItems() != oldItems;
    }

    return changed;
}

bool StringArrayUndoableEvent::undo()
{
    parameter.applyItems (oldItems);
    return changed;
}

} // namespace Zenket::DSP
