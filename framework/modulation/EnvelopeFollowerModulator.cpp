#include "framework/modulation/EnvelopeFollowerModulator.h"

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

    const auto fill = [this] (BlockParameter<1>& member, IdSlot slot)
    {
        if (ids[slot].isValid())
            member.set (getParameterValue (ids[slot]));
    };

    fill (followerData.gain, gainSlot);
    fill (followerData.curve, curveSlot);
    fill (followerData.attack, attackSlot);
    fill (followerData.release, releaseSlot);

    const auto channels = follower->getNumChannels();
    const auto last = record.output.hasChannelBuffers() && channels > 0 ? channels - 1 : 0;
    follower->process (followerData, numSamples, ChannelRange { 0, last, false });
}

} // namespace Zenket::DSP
