/*
 * Owns an instance's parameters and links, and keeps the lookup tables, sublists and name lists
 * that refer to them. Registration stores a parameter in the slot of its index, then files it by
 * type; continuous values also get a change mark, and modulation choosers are kept complete
 * whatever the order of registration. During processing, beginVisitedValues turns the marks into a
 * list of moving values and starts their block, readers fetch block values, and endVisitedValues
 * drops the values that have settled.
 */
#include "framework/parameters/ParameterList.h"

#include "framework/parameters/ParameterAttributes.h"
#include "framework/parameters/ParameterValue.h"

#include <stdexcept>

namespace Zenket::DSP
{

namespace
{
    // The negative test comes first, because -1 cast to unsigned would be a huge number. With size
    // 8, indices 0 to 7 pass and 8 throws.
    std::size_t toSlot (std::int64_t index, std::size_t size)
    {
        if (index < 0 || (std::uint64_t) index >= (std::uint64_t) size)
            throw std::out_of_range ("invalid vector subscript");

        return (std::size_t) index;
    }
} // namespace

ParameterList::ParameterList (std::size_t countToUse)
    : activeVisualizers (getVisualizerCapacity (countToUse)),
      parametersByIndex (countToUse),
      numericByIndex (countToUse, nullptr),
      changeMarks (countToUse),
      count (countToUse)
{
    // Reserved up front so that the push_back calls during block processing never allocate;
    // beginVisitedValues also relies on this capacity as its limit.
    continuousValues.reserve (countToUse);
    visitedValues.reserve (countToUse);
}

ParameterList::~ParameterList()
{
    // The order is spelled out: both groups of parameters are destroyed while the links still
    // exist.
    systemParametersByIndex.clear();
    parametersByIndex.clear();
    links.clear();
}

// Runs before anything is stored, so a rejected parameter leaves the list unchanged. The table is
// an argument because system parameters have their own index space: index 3 may be taken once in
// each.
std::size_t ParameterList::checkedSlot (const std::vector<std::unique_ptr<ParameterBase>>& table,
                                        const ParameterBase& parameter)
{
    const auto slot = toSlot (parameter.id.index, table.size());

    // Replacing would leave the maps and sublists pointing at the destroyed parameter.
    if (table[slot] != nullptr)
        throw std::invalid_argument ("parameter index already registered");

    return slot;
}

ParameterBase& ParameterList::addParameter (std::unique_ptr<ParameterBase> parameter)
{
    if (parameter == nullptr)
        throw std::invalid_argument ("null parameter");

    const auto slot = checkedSlot (parametersByIndex, *parameter);
    // Taken before the move, after which the pointer is null.
    auto& registered = *parameter;
    parametersByIndex[slot] = std::move (parameter);
    addName (registered);

    // A parameter that matches none of these types, such as a UIParameter, is reachable by name
    // only; its numericByIndex entry stays null.
    if (auto* numeric = dynamic_cast<Parameter*> (&registered))
    {
        numericByIndex[slot] = numeric;
        registerNumeric (*numeric);
    }
    else if (auto* stringArray = dynamic_cast<StringArrayParameter*> (&registered))
    {
        addHistoryUser (stringArray);
        stringArrayParameters.push_back (stringArray);
    }
    else if (auto* text = dynamic_cast<StringParameter*> (&registered))
    {
        addHistoryUser (text);
        stringParameters.push_back (text);
    }

    return registered;
}

void ParameterList::registerNumeric (Parameter& parameter)
{
    addHistoryUser (&parameter);
    (parameter.exposed ? exposedParameters : hiddenParameters).push_back (&parameter);
    parameters.push_back (&parameter);

    // Discrete values skip this block, so they have no change mark and are never offered as
    // modulation destinations.
    if (auto* continuous = dynamic_cast<ContinuousParameterValue*> (parameter.getValueObject()))
    {
        if (continuous->getVisualizer().getParameterId().isValid())
            registerVisualizable (continuous->getVisualizer());

        addBufferPoolUser (*continuous);

        // Each continuous value has one mark; a list never holds more of them than entries.
        if (continuousValues.size() < changeMarks.size())
        {
            // The mark's number is the value's position in continuousValues, so it must be read
            // before the push_back. The third continuous value gets mark 2, and beginVisitedValues
            // uses that 2 to find it again.
            continuous->setChangeMarks (&changeMarks, continuousValues.size());
            continuousValues.push_back (continuous);
        }

        if (parameter.exposed && parameter.modulatable)
        {
            modulationDestinations.push_back (&parameter);

            // The shared set grows before the loop, so that itemsAdded sees the new last entry. If
            // two entries become three, a sharing chooser's range ends at 2. Calling addItem on a
            // sharing chooser would add the name a second time.
            if (destinationNamesMade)
                destinationNames.appendToAllSharers (parameter.name);

            for (auto* chooser : destinationParameters)
            {
                if (chooser->choices.sharesWith (destinationNames))
                    chooser->itemsAdded();
                else
                    chooser->addItem (parameter.name);
            }
        }
    }

    // Each chooser ends with every name, whichever was registered first. The choosers that
    // start alike hold one set of names between them instead of a copy each.
    if (auto* destination = dynamic_cast<DestinationParameter*> (&parameter))
    {
        destinationParameters.push_back (destination);

        if (! destinationNamesMade)
        {
            // A copy, because shareItems below replaces the chooser's own set. Later choosers are
            // compared with these entries as they were before any destination was added.
            destinationFirstEntries = destination->choices.get();
            destinationNames = ChoiceList (destinationFirstEntries);

            for (auto* target : modulationDestinations)
                destinationNames.appendToAllSharers (target->name);

            destinationNamesMade = true;
        }

        // Compares the texts, not the identity of the sets: a new chooser holds its own set but
        // may start alike. One that starts differently keeps its entries and gets the names
        // appended to a private list.
        if (destination->choices == destinationFirstEntries)
        {
            destination->shareItems (destinationNames);
        }
        else
        {
            for (auto* target : modulationDestinations)
                destination->addItem (target->name);
        }
    }
    else if (auto* source = dynamic_cast<SourceParameter*> (&parameter))
    {
        sourceParameters.push_back (source);

        for (const auto& name : modulationSourceNames)
            source->addItem (name);
    }
}

// System parameters join neither the history nor the sublists that registerNumeric fills, so
// prepareValues and resetValues do not reach their values and getParameter by id does not find
// them. The name map is shared with the other parameters.
ParameterBase& ParameterList::addSystemParameter (std::unique_ptr<ParameterBase> parameter)
{
    if (parameter == nullptr)
        throw std::invalid_argument ("null parameter");

    const auto slot = checkedSlot (systemParametersByIndex, *parameter);
    auto& registered = *parameter;
    registered.isSystem = true;
    systemParametersByIndex[slot] = std::move (parameter);
    addName (registered);

    if (auto* numeric = dynamic_cast<Parameter*> (&registered))
        systemParameters.push_back (numeric);
    else if (auto* text = dynamic_cast<StringParameter*> (&registered))
        systemStringParameters.push_back (text);

    return registered;
}

void ParameterList::addPageParameters (const std::vector<PageGroup>& groups)
{
    // Only grows: entries already registered stay where the maps point at them.
    if (groups.size() > systemParametersByIndex.size())
        systemParametersByIndex.resize (groups.size());

    for (const auto& group : groups)
    {
        // With fewer than two pages there is nothing to select, so the group's slot stays empty.
        if (group.titles.size() < 2)
            continue;

        // Must be below the table's size, or addSystemParameter throws. Three groups ensure slots
        // 0 to 2, and index 2 gives the name "PageSelector2".
        const auto index = group.id.index;
        addSystemParameter (std::make_unique<ChoiceParameter> (ParameterId::of (index), "PageSelector" + std::to_string (index),
                                                               0, ChoiceParameterAttributes (group.titles)));
    }
}

// Choosers already registered get the name now; those registered later take it from
// modulationSourceNames. The move comes last because the loop still copies the name.
void ParameterList::addModulationSource (std::string name)
{
    for (auto* chooser : sourceParameters)
        chooser->addItem (name);

    modulationSourceNames.push_back (std::move (name));
}

// A null link is ignored, unlike a null parameter, which throws.
void ParameterList::addLink (std::unique_ptr<ParameterLink> link)
{
    if (link != nullptr)
        links.push_back (std::move (link));
}

bool ParameterList::registerVisualizable (Visualizable& visualizable)
{
    // Set whether or not the registration that follows succeeds.
    visualizable.setListener (this);
    return activeVisualizers.registerVisualizable (visualizable);
}

bool ParameterList::unregisterVisualizable (Visualizable& visualizable)
{
    return activeVisualizers.unregisterVisualizable (visualizable);
}

void ParameterList::addName (ParameterBase& parameter)
{
    // emplace replaces nothing, so a second parameter with the same name leaves the first one's
    // entry in place.
    parametersByName.emplace (parameter.name, &parameter);
}

//==============================================================================
ParameterBase* ParameterList::getParameter (std::string_view name) const
{
    const auto found = parametersByName.find (name);
    return found != parametersByName.end() ? found->second : nullptr;
}

// An index outside the table throws; a slot within it that is empty or holds a non-numeric
// parameter gives null.
Parameter* ParameterList::getParameter (ParameterId id) const
{
    return numericByIndex[toSlot (id.index, numericByIndex.size())];
}

StringArrayParameter* ParameterList::getStringArrayParameter (ParameterId id) const
{
    return dynamic_cast<StringArrayParameter*> (parametersByIndex[toSlot (id.index, parametersByIndex.size())].get());
}

ValueContainer ParameterList::getBlockValue (ParameterId id, VoiceKey voice)
{
    ValueContainer result;

    if (auto* parameter = getParameter (id))
        parameter->getBlockValue (result, voice);

    return result;
}

void ParameterList::readBlockValue (ParameterId id, VoiceKey voice, BlockParameterBase& target)
{
    // getParameter's lookup in place: a call of its own on every read otherwise.
    if (auto* parameter = numericByIndex[toSlot (id.index, numericByIndex.size())])
        parameter->getBlockValue (target, voice);
    else
        target.setValues ({});

    // Set in both cases, so the default written for a missing parameter counts as a read value
    // too.
    target.hasValue = true;
}

ParameterValue* ParameterList::findValueObject (ParameterId id) const
{
    // What readBlockValue reads for id; an entry without a numeric parameter reads the
    // constant 0 there, which its general read gives.
    auto* parameter = getParameter (id);
    return parameter != nullptr ? parameter->getValueObject() : nullptr;
}

// A pointer rather than the flag's state, so a caller can look the parameter up once and test the
// flag in later blocks. Null when the parameter is missing or its value is not continuous.
const bool* ParameterList::getVisitedFlag (ParameterId id) const
{
    auto* parameter = getParameter (id);
    auto* value = parameter != nullptr ? parameter->getValueObject() : nullptr;
    auto* continuous = value != nullptr ? value->asContinuous() : nullptr;
    return continuous != nullptr ? &continuous->visited : nullptr;
}

//==============================================================================
void ParameterList::prepareValues (std::size_t numChannels, double sampleRate)
{
    for (auto* parameter : parameters)
        parameter->getValueObject()->prepare (numChannels, sampleRate);

    // Counted up because earlier reads may no longer match the values; holders of such reads can
    // compare the number.
    ++continuousValuesGeneration;
    ++valuesPreparedGeneration;
}

void ParameterList::resetValues() noexcept
{
    for (auto* parameter : parameters)
        parameter->getValueObject()->reset();

    ++continuousValuesGeneration;
    ++valuesPreparedGeneration;
}

// Call before the block's values are read, and endVisitedValues after. Values that were still
// moving at the end of the last block are in the list already and are begun again with the new
// ones.
void ParameterList::beginVisitedValues (std::size_t numSamples, std::size_t offset)
{
    // Discrete values have nothing to do per block: readers load their atomic.
    changeMarks.takeMarks ([this] (std::size_t index)
    {
        auto* value = continuousValues[index];

        // Capacity was reserved for every continuous value, each listed at most once.
        if (! value->visited && visitedValues.size() < visitedValues.capacity())
        {
            // Keeps a value that is changed again while moving from being listed twice, which
            // would begin and end its block twice.
            value->visited = true;
            visitedValues.push_back (value);
            ++visitedSetGeneration;
        }
    });

    // With nothing moving the generation stays the same, so earlier reads remain usable.
    if (! visitedValues.empty())
        ++continuousValuesGeneration;

    for (auto* value : visitedValues)
        value->beginBlockAt (offset, numSamples);
}

void ParameterList::endVisitedValues (std::size_t numSamples)
{
    // A value that settles here reads as a constant from the next block on.
    ++continuousValuesGeneration;

    // Compacts the list in place: kept never passes the entry being read. If B settles in A, B, C,
    // then C moves to position 1 and kept ends at 2.
    std::size_t kept = 0;

    for (auto* value : visitedValues)
    {
        value->endBlock (numSamples);

        if (value->isSettled())
        {
            value->settle();
            // Cleared so that the value's next change mark can list it again.
            value->visited = false;
            ++visitedSetGeneration;
        }
        else
        {
            visitedValues[kept++] = value;
        }
    }

    // Only shrinks, so it neither allocates nor gives up the reserved capacity.
    visitedValues.resize (kept);
}

void ParameterList::addVisualizable (Visualizable* visualizable)
{
    activeVisualizers.addVisualizable (visualizable);
}
void ParameterList::removeVisualizable (Visualizable*) {}

} // namespace Zenket::DSP
