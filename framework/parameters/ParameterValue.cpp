#include "framework/parameters/ParameterValue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Zenket::DSP
{

ContinuousParameterValue::ContinuousParameterValue (ParameterId idToUse, float initialValue, float rampTimeSeconds)
{
    visualiser.setParameterId (idToUse);
    ramper.setRampTime (rampTimeSeconds);

    // No ramp from 0: the first block already holds the initial value.
    ramper.setTarget (initialValue, false);
}

ContinuousParameterValue::~ContinuousParameterValue()
{
    giveBackChannelValues();
}

void ContinuousParameterValue::setValue (float newValue)
{
    // Until the first block nothing has been heard, so there is nothing to ramp from: the
    // defaults and host values pushed at start-up must not ramp up from 0.
    ramper.setTarget (newValue, blockStarted.load());
}

float ContinuousParameterValue::getTargetValue() const
{
    return ramper.getTarget();
}

float ContinuousParameterValue::getRampTime() const
{
    return ramper.getRampTime();
}

void ContinuousParameterValue::enablePerChannelValues()
{
    setPerChannelValues (true);
}

void ContinuousParameterValue::setPerChannelValues (bool shouldBePerChannel)
{
    // The layout goes first, so the block that sees the request also sees the layout.
    perChannel.exchange (shouldBePerChannel);
    perChannelRequested.exchange (true);
}

void ContinuousParameterValue::clearLayoutChanged()
{
    perChannelRequested.exchange (false);
}

void ContinuousParameterValue::prepare (std::size_t numChannelsToUse, double sampleRate)
{
    numChannels.exchange (numChannelsToUse);
    ramper.prepare (1, (float) sampleRate);

    // Grows the display vectors here rather than on the audio thread, where the first
    // per-channel block would otherwise allocate; the count in use stays as it was.
    const auto inUse = visualiser.getVisualizerData().numValues.load();
    visualiser.setNumValues (std::max<std::size_t> (numChannelsToUse, 1));
    visualiser.setNumValues (inUse > 0 ? (std::size_t) inUse : 0);
}

void ContinuousParameterValue::beginBlock (std::size_t n)
{
    // A sub-block never exceeds the ramp buffer; a longer request must not write past it.
    n = std::min (n, rampBuffer.getSize());

    blockStarted.store (true);
    ramper.beginBlock (n);
    refreshed = false;
    numSamples = n;

    ValueRamperData data (rampBuffer.getData());
    ramper.process (data, n, ChannelRange { 0, 0, false });

    if (perChannelRequested.load())
    {
        if (channelValues == nullptr)
            takeChannelValues();
    }
    else if (channelValues != nullptr)
    {
        giveBackChannelValues();

        // endBlock completes the stop after the core has reported it to the display.
        visualiser.stopVisualizing();
    }
}

void ContinuousParameterValue::endBlock (std::size_t n)
{
    visualiser.handleStopRequest();
    ramper.endBlock (n);
}

void ContinuousParameterValue::getBlockValue (ValueContainer& out, VoiceKey voice)
{
    out = ValueContainer();

    const auto channelsInArray = channelValues != nullptr ? channelValues->getNumChannels() : 0;

    if (channelsInArray == 0)
    {
        out.value = rampBuffer.getData()[0];
        out.buffer = rampBuffer.getData();
        return;
    }

    const auto wantsPerChannel = perChannel.load();
    const auto count = std::clamp<std::size_t> (wantsPerChannel ? numChannels.load() : 1, 1, channelsInArray);

    // Copied once per sub-block and voice: a modulation node that reads first gets fresh
    // copies and adds to them in place; later readers with the same voice see the result.
    if (! refreshed || voice != lastVoice || count > refreshedChannels)
    {
        const auto length = std::min (numSamples, channelValues->getNumSamples());

        for (std::size_t c = 0; c < count; ++c)
            std::memcpy (channelValues->getChannel (c), rampBuffer.getData(), length * sizeof (float));

        lastVoice = voice;
        refreshed = true;
        refreshedChannels = count;
    }

    auto* first = channelValues->getChannel (0);
    out.value = first[0];

    if (wantsPerChannel)
        out.channelBuffers = channelValues->getChannels();
    else
        out.buffer = first;

    publishDisplayValues (out.value, count);
}

void ContinuousParameterValue::getEmptyValue (ValueContainer& out) const
{
    out = ValueContainer();
}

VisualizerData* ContinuousParameterValue::getVisualizerData()
{
    return &visualiser.getVisualizerData();
}

void ContinuousParameterValue::bufferPoolWillUpdate()
{
    if (channelValues == nullptr)
        return;

    giveBackChannelValues();
    retakeAfterUpdate = true;
}

void ContinuousParameterValue::bufferPoolUpdated()
{
    if (! retakeAfterUpdate)
        return;

    retakeAfterUpdate = false;
    takeChannelValues();
}

//==============================================================================
void ContinuousParameterValue::takeChannelValues() noexcept
{
    const auto& sharedPool = getBufferPool();

    // Without a pool, or with every array lent, the value stays plain and tries again next
    // block: creating a pool or throwing here would happen on the audio thread.
    if (sharedPool == nullptr || sharedPool->getBufferArrays().getNumLendable() == 0)
        return;

    channelValues = &sharedPool->getBufferArrays().lend();
    refreshed = false;
    refreshedChannels = 0;
}

void ContinuousParameterValue::giveBackChannelValues()
{
    if (channelValues == nullptr)
        return;

    auto* array = std::exchange (channelValues, nullptr);
    array->getOwner()->release (array->getIndex());
    refreshed = false;
    refreshedChannels = 0;
}

void ContinuousParameterValue::publishDisplayValues (float firstValue, std::size_t count)
{
    auto& data = visualiser.getVisualizerData();
    const auto before = data.numValues.load();

    // Value 0 is channel 0; further values only channels that differ from it.
    std::size_t k = 0;

    for (std::size_t c = 0; c < count; ++c)
    {
        const auto channelValue = channelValues->getChannel (c)[0];

        if (c >= 1 && channelValue == firstValue)
            continue;

        visualiser.setNumValues (k + 1);
        visualiser.postValue (k, channelValue);
        ++k;
    }

    if (k > 0)
    {
        if ((std::int64_t) k != before)
            data.changed.exchange (1);

        if (visualiser.getState() != VisualizableState::active)
            visualiser.startVisualizing();
    }
    else if (visualiser.getState() == VisualizableState::active)
    {
        visualiser.stopVisualizing();
    }
}

} // namespace Zenket::DSP
