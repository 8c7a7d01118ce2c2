#pragma once

#include "framework/dsp/ProcessBlockData.h"
#include "framework/dsp/ParameterId.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Zenket::DSP
{

/** The pointer-sized key of the synth voice being processed; null outside the synth path. */
using VoiceKey = const void*;

class ParameterValue;

/** What a parameter-list user reads from its list: the block value of a numeric parameter
    by index. The parameter list implements it. */
class ParameterValueSource
{
public:
    virtual ~ParameterValueSource() = default;

    /** The current block value (constant, shared buffer or per-channel buffers) of the
        numeric parameter at id's index, for voice. */
    virtual ValueContainer getBlockValue (ParameterId id, VoiceKey voice) = 0;

    /** The same written into target's value fields, target then marked filled: a list
        can spare its readers the temporary and the calls on the way. */
    virtual void readBlockValue (ParameterId id, VoiceKey voice, BlockParameterBase& target)
    {
        target.set (getBlockValue (id, voice));
    }

    /** For a reader that keeps what it read (KeptReadings): the list's counts of value
        prepares and resets, and of blocks in which what a continuous value reads may have
        changed. Not known: every value may read differently in every block. */
    struct Generations
    {
        bool known = false;
        std::uint64_t prepared = 0;
        std::uint64_t continuous = 0;

        // Moves whenever a continuous value starts or stops being visited.
        std::uint64_t visitedSet = 0;
    };

    virtual Generations getGenerations() const noexcept { return {}; }

    /** The list's flag of whether it visits the continuous value at id this block (one it
        leaves unvisited reads as the settled constant it read before), or null for an id
        whose value may change without a visit. */
    virtual const bool* getVisitedFlag (ParameterId) const { return nullptr; }

    /** The value object that readBlockValue reads for id, for a reader that reads it itself
        (it lives as long as the list); null for an id without one, or where the list hands
        out its values otherwise: such a reader asks readBlockValue. */
    virtual ParameterValue* findValueObject (ParameterId) const { return nullptr; }
};

//==============================================================================
/** Mix-in of every object that reads parameter values by index.

    A user hands the shared list, the current voice and the sub-block's sample offset on
    to the users it was given as children, recursively.
*/
class ParameterListUser
{
public:
    ParameterListUser() = default;
    virtual ~ParameterListUser() = default;

    ParameterListUser (const ParameterListUser&) = delete;
    ParameterListUser& operator= (const ParameterListUser&) = delete;

    /** Replaces the list here and in every child, in order. */
    void setParameterList (std::shared_ptr<ParameterValueSource> list)
    {
        parameterList = list;
        ++listChanges;

        for (auto* child : children)
            child->setParameterList (list);
    }

    const std::shared_ptr<ParameterValueSource>& getParameterList() const noexcept { return parameterList; }

    /** Moves on with every setParameterList: a reader that keeps something of the list
        (DirectReading) looks again when it moved, even for a new list at an old one's address. */
    std::uint64_t getParameterListChanges() const noexcept { return listChanges; }

    /** Appends child; when this user already holds a list, child's sub-tree receives it.
        The child also takes this user's voice and sample offset, which later walks rely on
        (they stop at an unchanged value). */
    void addParameterListUser (ParameterListUser& child)
    {
        children.push_back (&child);

        if (parameterList != nullptr)
            child.setParameterList (parameterList);

        child.setVoice (voice, voiceIndex);
        child.setParameterSampleOffset (sampleOffset);
    }

    /** Stores the voice key and index here and in every child, recursively. A voice equal
        to the stored one stops here: the core sets it for every sub-block. */
    void setVoice (VoiceKey voiceToUse, std::size_t voiceIndexToUse) noexcept
    {
        if (voiceToUse == voice && voiceIndexToUse == voiceIndex)
            return;

        voice = voiceToUse;
        voiceIndex = voiceIndexToUse;

        for (auto* child : children)
            child->setVoice (voiceToUse, voiceIndexToUse);
    }

    /** The position in the parameter-value buffers this user reads from: the current
        sub-block's start in the host block, as the values lay their buffers out over the
        host block. Stored here and in every child, recursively. An offset equal to the
        stored one stops here, and so does every offset at a user that hands it to its
        children itself (see passParameterSampleOffsetWhenRunning). */
    void setParameterSampleOffset (std::size_t offset) noexcept
    {
        if (offset == sampleOffset)
            return;

        sampleOffset = offset;

        if (! offsetReachesChildren)
            return;

        for (auto* child : children)
            child->setParameterSampleOffset (offset);
    }

    /** The block value of the parameter at id's index, for the given voice or else this
        user's current one, read from this user's sample offset. A user without a list
        reads the constant 0. */
    ValueContainer getParameterValue (ParameterId id, std::optional<VoiceKey> voiceToUse = std::nullopt) const
    {
        if (parameterList == nullptr)
            return {};

        auto result = parameterList->getBlockValue (id, voiceToUse.value_or (voice));
        result.sampleOffset = sampleOffset;
        return result;
    }

    /** getParameterValue for this user's voice, written into target, which it marks filled. */
    void readParameterValue (BlockParameterBase& target, ParameterId id) const
    {
        if (parameterList == nullptr)
        {
            target.set ({});
            return;
        }

        parameterList->readBlockValue (id, voice, target);
        target.sampleOffset = sampleOffset;
    }

    VoiceKey getVoice() const noexcept { return voice; }
    std::size_t getVoiceIndex() const noexcept { return voiceIndex; }
    std::size_t getParameterSampleOffset() const noexcept { return sampleOffset; }
    const std::vector<ParameterListUser*>& getParameterListUsers() const noexcept { return children; }

protected:
    /** For a user that picks which children read (and when): it hands each child the
        offset itself, before that child reads, so the walk need not visit the others. */
    void passParameterSampleOffsetWhenRunning() noexcept { offsetReachesChildren = false; }

private:
    std::shared_ptr<ParameterValueSource> parameterList;
    std::uint64_t listChanges = 0;
    std::vector<ParameterListUser*> children;
    VoiceKey voice = nullptr;
    std::size_t voiceIndex = 0;
    std::size_t sampleOffset = 0;
    bool offsetReachesChildren = true;
};

} // namespace Zenket::DSP
