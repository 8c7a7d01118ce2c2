#include "framework/modulation/ModulationNode.h"

#include "framework/dsp/Conversions.h"

namespace Zenket::DSP
{

ModulationNode::ModulationNode (const Ids& idsToUse)
    : ids (idsToUse),
      modulation (std::make_shared<Modulation>())
{
    setParameterId (ids[visualizerSlot]);
    setRange (-1.0f, 1.0f, 0.0f);
    addChild (modulation);

    for (const auto slot : { amountSlot, curveSlot })
        if (ids[slot].isValid())
            ownParameterIds.push_back (ids[slot]);
}

void ModulationNode::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);
    setNumValues (numChannelsToUse);
}

//==============================================================================
void ModulationNode::process (ModulationNodeData& nodeData, std::size_t numSamples, ChannelRange range)
{
    // The destination is the one that crossed with the mapping in use, read once: a
    // disconnect meanwhile takes effect from the next block, and never half-way.
    modulation->takeOverMapping();
    auto* target = modulation->getActiveDestination();

    if (target == nullptr || modulation->getNumChannels() == 0)
        return;

    // Only a value that hands out its own copies of the block's values can take a
    // contribution: adding into its plain ramp would change the unmodulated value itself,
    // for every later block. A value switches to copies at the block after routing asked.
    auto* object = target->getValueObject();
    auto* value = object != nullptr ? object->asContinuous() : nullptr;

    if (value == nullptr || ! value->holdsChannelValues())
        return;

    // The node's own record: each member it reads is written below, in every block.
    auto& record = nodeRecord;
    record.input.setValues (nodeData.source);
    record.channelsWritten = 0;

    // The node writes the copies first: a held ramp's copies come as their first sample,
    // which the mapping either writes over in full or fills out itself.
    ValueContainer values;
    value->getBlockValueToWrite (values, getVoice());
    values.sampleOffset = getParameterSampleOffset();
    record.output.setValues (values);

    // Copies just made of a ramp that holds still need no scan for it.
    record.outputHeld = value->gaveHeldCopies();
    record.outputFromFirst = value->copiesFilledFromFirst();

    if (ids[amountSlot].isValid())
        amountReading.read (*this, record.amount);

    if (ids[curveSlot].isValid())
        curveReading.read (*this, record.curve);

    const auto last = record.output.hasChannelBuffers() ? modulation->getNumChannels() - 1 : 0;
    modulation->applyMapping (record, numSamples, ChannelRange { 0, last, false });
    value->fillCopiesFromFirst (record.channelsWritten);

    const auto& contributions = modulation->getLastValues();
    bool changed = false;

    range.forEach ([&] (std::size_t channel)
    {
        if (channel < contributions.size())
            changed = storeValue (channel, contributions[channel]) || changed;
    });

    if (changed)
        markChanged();
}

//==============================================================================
bool ModulationNode::setDestination (Parameter* parameter)
{
    if (parameter == destination.load())
        return false;

    destination.store (parameter);
    countRoutingChange();
    modulation->setDestinationMapping (parameter != nullptr ? captureDestinationMapping (*parameter) : DestinationMapping {},
                                       parameter);
    showDestination (parameter);
    return true;
}

ModulationNode::Routing ModulationNode::setDestinationWithoutWaiting (Parameter* parameter, const DestinationMapping& mapping) noexcept
{
    if (parameter == destination.load())
        return Routing::unchanged;

    if (! modulation->trySetSharedDestinationMapping (mapping, parameter))
        return Routing::busy;

    destination.store (parameter);
    countRoutingChange();
    showDestination (parameter);
    return Routing::routed;
}

void ModulationNode::showDestination (Parameter* parameter) noexcept
{
    if (parameter != nullptr)
    {
        if (ids[visualizerSlot].isValid())
            startVisualizing();
    }
    else
    {
        modulation->requestReset();
        stopVisualizing();
    }
}

bool ModulationNode::parameterChanged (ParameterId id, float value)
{
    // Halves away from zero; NaN counts as 0, so a bad value selects nothing.
    const auto rounded = roundToInt (value);

    if (id == ids[destinationSlot])
    {
        if (auto* receiver = listener.load())
            receiver->destinationChanged (rounded, *this);

        return true;
    }

    if (id == ids[sourceSlot])
    {
        if (auto* receiver = listener.load())
            receiver->sourceChanged (rounded, *this);

        return true;
    }

    if (id == ids[polaritySlot])
    {
        setPolarity (rounded);
        return true;
    }

    if (id == ids[stereoSlot])
    {
        setStereo (rounded != 0);
        return true;
    }

    if (id == ids[multiplierSlot])
    {
        setMultiplier (rounded == 0 ? 1.0f : Modulation::fineMultiplier);
        return true;
    }

    return false;
}

} // namespace Zenket::DSP
