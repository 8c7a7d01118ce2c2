#pragma once

#include "framework/parameters/ParameterListUser.h"
#include "framework/parameters/ParameterValue.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zenket::DSP
{

/** Members of a record its owner keeps from block to block, each read from the owner's
    list again only where it may read differently than at its last read: after a prepare
    or reset of the values, for another list, voice or sample offset, and for a value the
    list visits now or visited at that read (one it leaves unvisited reads the settled
    constant it read then). A member whose value cannot say so (a discrete one among them)
    is read in every block.

    Most of a source's parameters stand still for many blocks: their reads, a few calls
    each, are then spared. Built before processing; read on the audio thread.
*/
class KeptReadings
{
public:
    /** While the owner is built: member reads id (an invalid id is never read, so the
        member keeps its own default). member must outlive this object. */
    void add (BlockParameterBase& member, ParameterId id);

    /** Audio thread: brings every member up to what user would read now; false where
        every member reads as before (kept, or read again as the same constant). */
    bool read (const ParameterListUser& user);

private:
    struct Reading
    {
        BlockParameterBase* member = nullptr;
        ParameterId id;
        const bool* visited = nullptr;
        bool visitedWhenRead = false;
    };

    std::vector<Reading> readings;

    // The readings whose value cannot say whether it moved, and those visited at their
    // last read.
    std::size_t numUnknown = 0;
    std::size_t numVisitedWhenRead = 0;

    // What the last read was for.
    bool readOnce = false;
    const ParameterValueSource* readList = nullptr;
    ParameterValueSource::Generations readGenerations;
    VoiceKey readVoice = nullptr;
    std::size_t readOffset = 0;
};

//==============================================================================
/** One id a user reads in every block, read straight from its value object, which is looked
    up once for each list the user is given rather than through the list in every read.
    Reads exactly what readParameterValue reads; a list that has no value object to give
    for the id is asked as readParameterValue asks it. Audio thread. */
class DirectReading
{
public:
    explicit DirectReading (ParameterId idToRead) noexcept : id (idToRead) {}

    void read (const ParameterListUser& user, BlockParameterBase& target)
    {
        if (user.getParameterListChanges() != listChanges)
            lookUp (user);

        if (value == nullptr)
        {
            user.readParameterValue (target, id);
            return;
        }

        value->readBlockValue (target, user.getVoice());
        target.hasValue = true;
        target.sampleOffset = user.getParameterSampleOffset();
    }

private:
    void lookUp (const ParameterListUser& user);

    ParameterId id;
    ParameterValue* value = nullptr;
    // No count a user reaches: the first read looks up.
    std::uint64_t listChanges = ~std::uint64_t { 0 };
};

} // namespace Zenket::DSP
