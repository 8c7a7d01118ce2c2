#include "framework/parameters/KeptReadings.h"

#include <bit>
#include <cstdint>

namespace Zenket::DSP
{

void KeptReadings::add (BlockParameterBase& member, ParameterId id)
{
    if (id.isValid())
        readings.push_back ({ &member, id });
}

bool KeptReadings::read (const ParameterListUser& user)
{
    const auto* list = user.getParameterList().get();
    const auto generations = list != nullptr ? list->getGenerations() : ParameterValueSource::Generations {};
    const auto voice = user.getVoice();
    const auto offset = user.getParameterSampleOffset();

    const auto readAll = ! readOnce || ! generations.known || list != readList || generations.prepared != readGenerations.prepared
                      || voice != readVoice || offset != readOffset;

    auto anyRead = false;

    const auto take = [&] (Reading& reading)
    {
        // A constant read again as the same bits (a discrete value that stands still) is
        // no change.
        auto& member = *reading.member;
        const ValueContainer before = member;
        const auto hadValue = member.hasValue;
        user.readParameterValue (member, reading.id);
        numVisitedWhenRead -= reading.visitedWhenRead ? 1 : 0;
        reading.visitedWhenRead = reading.visited != nullptr && *reading.visited;
        numVisitedWhenRead += reading.visitedWhenRead ? 1 : 0;

        const auto same = hadValue && before.isConstant() && member.isConstant() && before.sampleOffset == member.sampleOffset
                       && std::bit_cast<std::uint32_t> (before.value) == std::bit_cast<std::uint32_t> (member.value);
        anyRead = anyRead || ! same;
    };

    if (readAll)
    {
        numUnknown = 0;

        for (auto& reading : readings)
        {
            reading.visited = list != nullptr ? list->getVisitedFlag (reading.id) : nullptr;
            numUnknown += reading.visited == nullptr ? 1 : 0;
            take (reading);
        }
    }
    else
    {
        // While the list's count stands still, every continuous value reads as it did; and
        // while the visited ones stay the same, a value visited now was visited at the last
        // read: with none of those among the readings, each reads as it did.
        const auto continuousStill = generations.continuous == readGenerations.continuous
                                  || (generations.visitedSet == readGenerations.visitedSet && numVisitedWhenRead == 0);

        // Nothing to read (the usual block): the list, voice and offset read for stay.
        if (continuousStill && numUnknown == 0)
        {
            readGenerations = generations;
            return false;
        }

        if (! continuousStill || numUnknown > 0)
            for (auto& reading : readings)
                if (reading.visited == nullptr || (! continuousStill && (reading.visitedWhenRead || *reading.visited)))
                    take (reading);
    }

    readOnce = list != nullptr && generations.known;
    readList = list;
    readGenerations = generations;
    readVoice = voice;
    readOffset = offset;
    return anyRead;
}

void DirectReading::lookUp (const ParameterListUser& user)
{
    const auto* list = user.getParameterList().get();
    value = list != nullptr ? list->findValueObject (id) : nullptr;
    listChanges = user.getParameterListChanges();
}

} // namespace Zenket::DSP
