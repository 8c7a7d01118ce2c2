#include "framework/parameters/KeptReadings.h"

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

    // While the list's count stands still, every continuous value reads as it did.
    const auto continuousStill = ! readAll && generations.continuous == readGenerations.continuous;

    auto anyRead = false;

    for (auto& reading : readings)
    {
        if (readAll)
            reading.visited = list != nullptr ? list->getVisitedFlag (reading.id) : nullptr;

        const auto kept = reading.visited != nullptr && ! readAll
                       && (continuousStill || ! (reading.visitedWhenRead || *reading.visited));

        if (kept)
            continue;

        user.readParameterValue (*reading.member, reading.id);
        reading.visitedWhenRead = reading.visited != nullptr && *reading.visited;
        anyRead = true;
    }

    readOnce = list != nullptr && generations.known;
    readList = list;
    readGenerations = generations;
    readVoice = voice;
    readOffset = offset;
    return anyRead;
}

} // namespace Zenket::DSP
