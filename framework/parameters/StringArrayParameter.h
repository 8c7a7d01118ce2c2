#pragma once

#include "framework/dsp/HistoryManager.h"
#include "framework/parameters/Parameter.h"
#include "framework/dsp/ParameterId.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Zenket::DSP
{

/** A fixed number of slots, each empty or one of the available items, no item twice.

    The value always has exactly the slot count of items; tagged items are unique and
    available; empty slots sit wherever the caller put them and fill the end. The default
    is a list like any other value (by default all slots empty) and is applied the same
    way, so a default longer than the slot count keeps its first items. Message thread only.
*/
template <typename T>
class ArrayParameter : public ParameterBase,
                       public HistoryUser
{
public:
    /** A tagged item is a real choice; an untagged one is an empty slot. */
    struct Item
    {
        std::optional<std::int64_t> tag;
        T text;

        friend bool operator== (const Item&, const Item&) = default;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void stringArrayParameterChanged (ParameterId id, std::vector<Item> items) = 0;
    };

    ~ArrayParameter() override = default;

    /** Replaces the value, through the history unless the parameter is a system one. */
    virtual void setItems (std::vector<Item> newItems) = 0;

    /** The same from positions into getItemsWithNewItem; no position means an empty slot. */
    virtual void setItemPositions (std::vector<std::optional<std::size_t>> positions) = 0;

    virtual Item makeEmptyItem() const = 0;

    /** The items and texts a change to newItems would leave: duplicates, unavailable tags
        and items beyond the slot count are dropped, empty slots fill up the rest. */
    std::pair<std::vector<Item>, std::vector<T>> acceptItems (const std::vector<Item>& newItems) const
    {
        std::vector<Item> accepted;
        std::vector<T> acceptedTexts;
        accepted.reserve (numSlots);

        for (const auto& item : newItems)
        {
            const Item* kept = &item;

            if (item.tag.has_value())
            {
                const auto sameTag = [&item] (const Item& other) { return other.tag == item.tag; };
                const auto available = std::find_if (availableItems.begin(), availableItems.end(), sameTag);

                if (available == availableItems.end() || std::any_of (accepted.begin(), accepted.end(), sameTag))
                    continue;

                // The available item's own text, whatever text the caller gave: a preset
                // written from the texts must find the item again by its text.
                kept = &*available;
            }

            if (accepted.size() >= numSlots)
                break;

            accepted.push_back (*kept);
            acceptedTexts.push_back (kept->text);
        }

        // The filling empties are not texts of the change: presets store only what was given.
        while (accepted.size() < numSlots)
            accepted.push_back (makeEmptyItem());

        return { std::move (accepted), std::move (acceptedTexts) };
    }

    /** Sets the value without recording, as acceptItems leaves it; then tells the listener
        unless the parameter is a system one. */
    void applyItems (const std::vector<Item>& newItems)
    {
        auto [accepted, acceptedTexts] = acceptItems (newItems);
        items = std::move (accepted);
        texts = std::move (acceptedTexts);

        if (! isSystem && listener != nullptr)
            listener->stringArrayParameterChanged (id, items);
    }

    /** Positions into getItemsWithNewItem; one past the available items is an empty slot,
        and a position beyond that raises std::out_of_range before anything changes. */
    void applyItemPositions (const std::vector<std::optional<std::size_t>>& positions)
    {
        const auto choices = getItemsWithNewItem();
        std::vector<Item> chosen;
        chosen.reserve (positions.size());

        for (const auto& position : positions)
            chosen.push_back (position.has_value() ? choices.at (*position) : makeEmptyItem());

        applyItems (chosen);
    }

    /** The available items followed by one empty item. */
    std::vector<Item> getItemsWithNewItem() const
    {
        auto result = availableItems;
        result.push_back (makeEmptyItem());
        return result;
    }

    void setListener (Listener* listenerToUse) noexcept { listener = listenerToUse; }
    Listener* getListener() const noexcept { return listener; }

    const std::vector<Item>& getItems() const noexcept { return items; }
    const std::vector<Item>& getAvailableItems() const noexcept { return availableItems; }
    const std::vector<Item>& getDefaultItems() const noexcept { return defaultItems; }

    /** The texts of the items the last change accepted, without the filling empties. */
    const std::vector<T>& getTexts() const noexcept { return texts; }

    std::size_t getNumSlots() const noexcept { return numSlots; }

protected:
    /** The value starts as the default unfiltered; the derived class applies it once it
        can make empty items. */
    ArrayParameter (ParameterId idToUse, std::string idString, std::vector<Item> available, std::vector<Item> defaults,
                    std::size_t slotCount, bool isRandomisable)
        : ParameterBase (idToUse, std::move (idString), isRandomisable),
          items (defaults),
          availableItems (std::move (available)),
          defaultItems (std::move (defaults)),
          numSlots (slotCount)
    {
    }

private:
    std::vector<Item> items;
    std::vector<Item> availableItems;
    std::vector<Item> defaultItems;
    std::vector<T> texts;
    std::size_t numSlots = 0;
    Listener* listener = nullptr;
};

//==============================================================================
/** Slots of named items; the feedback cascade's order is one. */
class StringArrayParameter : public ArrayParameter<std::string>
{
public:
    /** slotCount empty slots by default. */
    StringArrayParameter (ParameterId id, std::string idString, std::vector<Item> available, std::size_t slotCount);

    /** The given default, limited to slotCount items like every value. */
    StringArrayParameter (ParameterId id, std::string idString, std::vector<Item> available, std::vector<Item> defaults,
                          std::size_t slotCount);

    void setItems (std::vector<Item> newItems) override;
    void setItemPositions (std::vector<std::optional<std::size_t>> positions) override;

    /** {no tag, "- None -"} */
    Item makeEmptyItem() const override;

    static Item emptyItem();
};

//==============================================================================
/** A change of a string-array parameter, given as items or as positions. Never merges:
    slot edits are few and each is a step of its own. */
class StringArrayUndoableEvent : public UndoableEvent
{
public:
    using Item = ArrayParameter<std::string>::Item;

    StringArrayUndoableEvent (ArrayParameter<std::string>& parameterToUse, std::vector<Item> newItemsToUse);
    StringArrayUndoableEvent (ArrayParameter<std::string>& parameterToUse,
                              std::vector<std::optional<std::size_t>> newPositionsToUse);

    /** True when the first application changed the items; a change to the value the
        parameter already had is thus never recorded. */
    bool redo() override;
    bool undo() override;

    bool changesNothing() const override { return applied && ! changed; }

    bool isFromPositions() const noexcept { return fromPositions; }
    const std::vector<Item>& getOldItems() const noexcept { return oldItems; }

private:
    ArrayParameter<std::string>& parameter;
    std::vector<std::optional<std::size_t>> newPositions;
    std::vector<Item> newItems;
    std::vector<Item> oldItems;
    bool fromPositions = false;
    bool applied = false;
    bool changed = false;
};

} // namespace Zenket::DSP
