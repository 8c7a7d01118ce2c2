#pragma once

#include "framework/dsp/ParameterId.h"
#include "framework/modulation/Modulator.h"
#include "framework/units/EnvelopeFollower.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace Zenket::DSP
{

/** A source that follows the level of the plug-in's input: its output is the follower's
    envelope, 0..1, shown on its display. */
class EnvelopeFollowerModulator : public Modulator
{
public:
    /** The parameters in the order the constructor takes them; an id whose flag is false
        is absent. */
    enum IdSlot : std::size_t
    {
        visualizerSlot = 0,
        gainSlot,
        curveSlot,
        attackSlot,
        releaseSlot,
        numIdSlots
    };

    using Ids = std::array<ParameterId, numIdSlots>;

    EnvelopeFollowerModulator (std::string name, const Ids& idsToUse);

    void process (ModulatorData& record, std::size_t numSamples, ChannelRange range) override;

    const EnvelopeFollower& getFollower() const noexcept { return *follower; }

private:
    std::shared_ptr<EnvelopeFollower> follower;
    const Ids ids;
};

} // namespace Zenket::DSP
