#include "framework/parameters/ParameterValue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Zenket::DSP
{

ValueChangeMarks::ValueChangeMarks (std::size_t maxValues)
    : numBits (maxValues),
      numWords ((maxValues + 63) / 64),
      words (std::make_unique<std::atomic<std::uint64_t>[]> (std::max<std::size_t> (numWords, 1)))
{
    for (std::size_t w = 0; w < numWords; ++w)
        words[w].store (0);
}

//==============================================================================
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

void ContinuousParameterValue::setChangeMarks (ValueChangeMarks* marks, std::size_t index) noexcept
{
    changeIndex.store (index);
    changeMarks.store (marks);

    // Whatever happened before, the first visit sets the value up.
    markChanged();
}

void ContinuousParameterValue::markChanged() noexcept
{
    if (auto* marks = changeMarks.load (std::memory_order_acquire))
        marks->mark (changeIndex.load (std::memory_order_relaxed));
}

void ContinuousParameterValue::setValue (float newValue)
{
    // Until the first block nothing has been heard, so there is nothing to ramp from: the
    // defaults and host values pushed at start-up must not ramp up from 0.
    ramper.setTarget (newValue, blockStarted.load());
    markChanged();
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
    markChanged();
}

void ContinuousParameterValue::clearLayoutChanged()
{
    perChannelRequested.exchange (false);
    markChanged();
}

void ContinuousParameterValue::prepare (std::size_t numChannelsToUse, double sampleRate)
{
    postHeldBackDisplay();
    numChannels.exchange (numChannelsToUse);
    ramper.prepare (1, (float) sampleRate);

    // No block runs now, so this is where the buffer may be made: as long as the tree's
    // calls, which at a host's usual block sizes is a small part of the longest call.
    const auto& sharedPool = getBufferPool();
    const auto length = sharedPool != nullptr ? sharedPool->getPublishedSizes().bufferLength : bufferPoolBufferSize;

    if (rampBuffer.getSize() != length)
        rampBuffer = Buffer<float> (length, BufferMemory::scratch);

    // Grows the display vectors here rather than on the audio thread, where the first
    // per-channel block would otherwise allocate; the count in use stays as it was.
    const auto inUse = visualiser.getVisualizerData().numValues.load();
    visualiser.setNumValues (std::max<std::size_t> (numChannelsToUse, 1));
    visualiser.setNumValues (inUse > 0 ? (std::size_t) inUse : 0);
}

void ContinuousParameterValue::beginBlockAt (std::size_t offset, std::size_t n)
{
    postHeldBackDisplay();

    // A sub-block never reaches past the ramp buffer; a longer request must not write past it.
    offset = std::min (offset, rampBuffer.getSize());
    n = std::min (n, rampBuffer.getSize() - offset);

    refreshed = false;
    numSamples = n;
    blockOffset = offset;
    rampHeld = false;

    // Not prepared: no buffer to ramp in, so the value reads as what it holds, and a change
    // waits for the first block after prepare.
    if (rampBuffer.getSize() == 0)
    {
        constantBlock = true;
        blockConstant = channelValues == nullptr;
        blockConstantValue = ramper.getHeldValue();
        return;
    }

    blockStarted.store (true);

    // Latched for the whole sub-block: a request that lands while blocks read the value
    // must not re-copy the ramp over what a modulation node has added.
    perChannelInBlock = perChannel.load();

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

    // Settled and not per channel: the readers get the constant and nothing is written.
    setConstantBlock (channelValues == nullptr && ! ramper.isRamping() && ! ramper.hasPendingChange());

    if (constantBlock)
    {
        ramper.holdWithoutWriting();
        return;
    }

    ValueRamperData data (rampBuffer.getData() + offset);
    ramper.process (data, n, ChannelRange { 0, 0, false });
    rampHeld = ramper.heldLastBlock();
}

void ContinuousParameterValue::endBlock (std::size_t n)
{
    postHeldBackDisplay();
    visualiser.handleStopRequest();
    ramper.endBlock (n);
}

void ContinuousParameterValue::reset()
{
    ramper.reset();

    // Visited in the next block, which then reads the target as its constant.
    markChanged();
}

bool ContinuousParameterValue::isSettled() const noexcept
{
    return channelValues == nullptr && ! retakeAfterUpdate && ! perChannelRequested.load() && ! ramper.isRamping()
           && ! ramper.hasPendingChange() && visualiser.getState() == VisualizableState::inactive;
}

void ContinuousParameterValue::settle() noexcept
{
    setConstantBlock (true);
    ramper.holdWithoutWriting();
}

void ContinuousParameterValue::setConstantBlock (bool constant) noexcept
{
    constantBlock = constant;

    // What getBlockValue gives in this case, for readBlockValue's short way.
    blockConstant = constant && channelValues == nullptr;
    blockConstantValue = ramper.getHeldValue();
}

void ContinuousParameterValue::getBlockValue (ValueContainer& out, VoiceKey voice)
{
    giveBlockValue (out, voice, false);
}

void ContinuousParameterValue::getBlockValueToWrite (ValueContainer& out, VoiceKey voice)
{
    giveBlockValue (out, voice, true);
}

void ContinuousParameterValue::fillUnwrittenCopies (std::uint64_t written) noexcept
{
    firstSamplesOnly = false;
    const auto offset = std::min (blockOffset, channelValues->getNumSamples());

    for (std::size_t c = 0; c < refreshedChannels; ++c)
    {
        if (c < 64 && ((written >> c) & 1) != 0)
            continue;

        auto* x = channelValues->getChannel (c) + offset;
        std::fill (x + 1, x + copiedLength, x[0]);
    }
}

void ContinuousParameterValue::giveBlockValue (ValueContainer& out, VoiceKey voice, bool firstSamplesOnlyAllowed)
{
    out = ValueContainer();
    heldCopiesGiven = false;
    firstSamplesOnly = false;

    const auto channelsInArray = channelValues != nullptr ? channelValues->getNumChannels() : 0;

    if (channelsInArray == 0 || rampBuffer.getSize() == 0)
    {
        if (constantBlock || rampBuffer.getSize() == 0)
        {
            out.value = ramper.getHeldValue();
            return;
        }

        out.value = rampBuffer.getData()[blockOffset];
        out.buffer = rampBuffer.getData();
        out.sampleOffset = blockOffset;
        return;
    }

    const auto count = std::clamp<std::size_t> (perChannelInBlock ? numChannels.load() : 1, 1, channelsInArray);
    const auto offset = std::min (blockOffset, channelValues->getNumSamples());

    // Copied once per sub-block and voice: a modulation node that reads first gets fresh
    // copies and adds to them in place; later readers with the same voice see the result.
    auto fresh = false;

    if (! refreshed || voice != lastVoice || count > refreshedChannels)
    {
        const auto length = std::min (numSamples, channelValues->getNumSamples() - offset);
        const auto* ramp = rampBuffer.getData() + blockOffset;

        // A reader that writes every sample of a held copy needs only its one value. It can
        // say which channels it wrote for 64 of them: more are copied whole.
        firstSamplesOnly = firstSamplesOnlyAllowed && rampHeld && length > 0 && count <= 64;

        // One sample is stored as it is: a copy call for it costs more than the sample.
        if (firstSamplesOnly)
            for (std::size_t c = 0; c < count; ++c)
                channelValues->getChannel (c)[offset] = ramp[0];
        else
            for (std::size_t c = 0; c < count; ++c)
                std::memcpy (channelValues->getChannel (c) + offset, ramp, length * sizeof (float));

        lastVoice = voice;
        refreshed = true;
        refreshedChannels = count;
        copiedLength = length;
        heldCopiesGiven = rampHeld;
        fresh = length > 0;
    }

    auto* first = channelValues->getChannel (0);
    out.value = first[offset];
    out.sampleOffset = offset;

    if (perChannelInBlock)
        out.channelBuffers = channelValues->getChannels();
    else
        out.buffer = first;

    // Fresh copies all read as out.value where the display looks: a writer posts that later
    // (or a reader after it posts over it).
    if (firstSamplesOnlyAllowed && fresh && ! visualiser.getVisualizerData().postedValues.empty())
    {
        postHeldBackDisplay();
        displayHeldBack = true;
        heldBackValue = out.value;
        heldBackCount = count;
        return;
    }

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
    blockConstant = false;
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
    const auto position = std::min (blockOffset, channelValues->getNumSamples() - 1);
    postDisplayValues (firstValue, count, [&] (std::size_t c) { return channelValues->getChannel (c)[position]; });
}

void ContinuousParameterValue::postHeldBackValues()
{
    displayHeldBack = false;
    const auto value = heldBackValue;
    postDisplayValues (value, heldBackCount, [value] (std::size_t) { return value; });
}

template <typename ValueOf>
void ContinuousParameterValue::postDisplayValues (float firstValue, std::size_t count, ValueOf&& valueOf)
{
    auto& data = visualiser.getVisualizerData();
    const auto before = data.numValues.load();

    // A post held back before this one would have marked a change in its value 0 or its
    // count of 1; whatever else it wrote this one writes again.
    bool changed = false;

    if (displayHeldBack)
    {
        displayHeldBack = false;
        changed = ! (heldBackValue == data.lastValues[0]) || before != 1;
    }

    // Value 0 is channel 0; further values only channels that differ from it.
    std::size_t k = 0;

    for (std::size_t c = 0; c < count; ++c)
    {
        const auto channelValue = valueOf (c);
        if (c >= 1 && channelValue == firstValue)
            continue;

        // Only a count beyond every earlier one grows the record (prepare grows it to the
        // channels); the count itself is set once, below.
        if (k >= data.postedValues.size())
            visualiser.setNumValues (k + 1);

        changed = visualiser.storeValue (k, channelValue) || changed;
        ++k;
    }

    if (k > 0)
    {
        visualiser.setNumValues (k);

        if (changed || (std::int64_t) k != before)
            visualiser.markChanged();

        if (visualiser.getState() != VisualizableState::active)
            visualiser.startVisualizing();
    }
    else if (visualiser.getState() == VisualizableState::active)
    {
        visualiser.stopVisualizing();
    }
}

} // namespace Zenket::DSP
