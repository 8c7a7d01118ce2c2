/*
 * Runs an envelope follower from the record's input bus to its output bus. The constructor hands
 * the ids to the base class, leaving out absent ones among the four controls. Each process call
 * then builds a new follower record from those ids, so no reading is carried over between blocks.
 */
#include "framework/modulation/EnvelopeFollowerModulator.h"

#include "framework/units/UnitHelpers.h"

#include <utility>

namespace Zenket::DSP
{

EnvelopeFollowerModulator::EnvelopeFollowerModulator (std::string nameToUse, const Ids& idsToUse)
    : Modulator (std::move (nameToUse)),
      follower (std::make_shared<EnvelopeFollower>()),
      ids (idsToUse)
{
    setParameterId (ids[visualizerSlot]);
    setRange (0.0f, 1.0f, 0.0f);

    // The curve counts too: a source that bends this follower must run before it.
    for (const auto slot : { gainSlot, curveSlot, attackSlot, releaseSlot })
        if (ids[slot].isValid())
            addParameterId (ids[slot]);

    addChild (follower);
}

void EnvelopeFollowerModulator::process (ModulatorData& record, std::size_t numSamples, ChannelRange)
{
    EnvelopeFollowerData followerData;
    followerData.input.setValues (record.input);
    followerData.output.setValues (record.output);

    fillFromParameter (followerData.gain, ids[gainSlot]);
    fillFromParameter (followerData.curve, ids[curveSlot]);
    fillFromParameter (followerData.attack, ids[attackSlot]);
    fillFromParameter (followerData.release, ids[releaseSlot]);

    // The caller's range is ignored: childRange works out the channels from the output bus and the
    // follower.
    follower->process (followerData, numSamples, UnitHelpers::childRange (record.output, *follower));
}

} // namespace Zenket::DSP
