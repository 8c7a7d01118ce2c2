/*
 * Keeps a tree of processing blocks in step. Sample rate, transport pointers and sample offset
 * travel down from parent to child, while receiver counts and end notices travel up through the
 * parent pointers. addChild brings a new child up to date and adds its counts to all ancestors;
 * removeChild takes them out again. From the counts each block builds the two child lists that the
 * begin and end walks follow. Links and lists change without a lock, so no walk may run meanwhile.
 */
#include "framework/dsp/ProcessBlock.h"

#include "framework/dsp/VectorOps.h"
#include "framework/dsp/Conversions.h"

#include <algorithm>
#include <climits>

namespace Zenket::DSP
{

ProcessBlock::~ProcessBlock()
{
    // A child that outlives this block must not count it as a parent any longer.
    for (auto& child : children)
    {
        auto& theirs = child->parents;
        // A block added twice is listed twice on both sides, so each pass of the loop takes out
        // just one entry.
        const auto found = std::find (theirs.begin(), theirs.end(), this);

        if (found != theirs.end())
            theirs.erase (found);
    }
}

void ProcessBlock::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    numChannels = numChannelsToUse;
    sampleRate = sampleRateToUse;

    for (auto& child : children)
        child->prepare (numChannelsToUse, sampleRateToUse);
}

void ProcessBlock::beginBlock (std::size_t numSamples)
{
    beginChildBlocks (numSamples);
}

void ProcessBlock::endBlock (std::size_t numSamples)
{
    endChildBlocks (numSamples);
}

void ProcessBlock::raiseEndNotice() noexcept
{
    // The release pairs with the acquire in takeEndNotice, so what the raising thread wrote before
    // is visible to the endBlock it brings about.
    endNotice.store (true, std::memory_order_release);

    for (auto* parent : parents)
        parent->raiseEndNotice();
}

void ProcessBlock::resetChannel (std::size_t) {}
void ProcessBlock::reset() {}
void ProcessBlock::visualizationStarted() {}
void ProcessBlock::visualizationStopped() {}

//==============================================================================
void ProcessBlock::addChild (std::shared_ptr<ProcessBlock> child)
{
    if (child == nullptr)
        return;

    // A child added in a constructor gets the initial zeros here; a later prepare of this block
    // passes the real values down.
    child->prepare (numChannels, sampleRate);
    child->setPlayHeadInfo (playHeadInfo, playHeadState);
    child->setSampleOffset (sampleOffset);
    child->setVisualizing (visualising.load());
    addBufferPoolUser (*child);
    child->parents.push_back (this);
    // The counts and the notice are copied before the move below, which leaves child null.
    const auto counts = child->receivers;
    const auto noticed = child->endNotice.load();
    children.push_back (std::move (child));
    // Must follow push_back, since the lists are rebuilt from children and would otherwise miss
    // the new one.
    addReceivers (counts);

    // A notice raised before the child joined is kept for the first walk that reaches it.
    if (noticed)
        raiseEndNotice();
}

void ProcessBlock::removeChild (const std::shared_ptr<ProcessBlock>& child)
{
    const auto found = std::find (children.begin(), children.end(), child);

    if (child == nullptr || found == children.end())
        return;

    removeBufferPoolUser (*child);

    auto& theirs = child->parents;
    const auto parent = std::find (theirs.begin(), theirs.end(), this);

    if (parent != theirs.end())
        theirs.erase (parent);

    // Erased before the counts go down, so the rebuilt lists hold no raw pointer to the removed
    // child.
    children.erase (found);
    removeReceivers (child->receivers);
}

void ProcessBlock::receiveBlockCalls (BlockCalls calls)
{
    // Counted once per block, however often a constructor chain asks.
    Receivers added;
    // If a base class asks for beginOnly and the derived class for both, the second call adds only
    // the end, leaving begin 1 and end 1.
    added.begin = (calls == BlockCalls::beginOnly || calls == BlockCalls::both) && ownCalls.begin == 0 ? 1 : 0;
    added.end = (calls == BlockCalls::endOnly || calls == BlockCalls::both) && ownCalls.end == 0 ? 1 : 0;
    added.endOnNotice = calls == BlockCalls::endOnNotice && ownCalls.endOnNotice == 0 ? 1 : 0;

    ownCalls.begin += added.begin;
    ownCalls.end += added.end;
    ownCalls.endOnNotice += added.endOnNotice;
    addReceivers (added);
}

void ProcessBlock::addReceivers (Receivers counts)
{
    if (! counts.any())
        return;

    // This block's counts change before its parents are told, because each parent reads them to
    // decide whether to list this block.
    receivers.begin += counts.begin;
    receivers.end += counts.end;
    receivers.endOnNotice += counts.endOnNotice;
    updateReceivingChildren();

    for (auto* parent : parents)
        parent->addReceivers (counts);
}

void ProcessBlock::removeReceivers (Receivers counts)
{
    if (! counts.any())
        return;

    // The counts are unsigned and must not drop below zero. A child passes each later change up as
    // well, so its present counts are exactly its share of the totals here.
    receivers.begin -= counts.begin;
    receivers.end -= counts.end;
    receivers.endOnNotice -= counts.endOnNotice;
    updateReceivingChildren();

    for (auto* parent : parents)
        parent->removeReceivers (counts);
}

void ProcessBlock::updateReceivingChildren()
{
    beginReceivingChildren.clear();
    endReceivingChildren.clear();

    for (const auto& child : children)
    {
        if (child->receivers.begin != 0)
            beginReceivingChildren.push_back (child.get());

        // Children that end only on notice are listed too; endChildBlocks passes over them until
        // their notice is raised.
        if (child->receivers.end != 0 || child->receivers.endOnNotice != 0)
            endReceivingChildren.push_back (child.get());
    }
}

void ProcessBlock::setPlayHeadInfo (const PlayHeadInfo* info, const PlayHeadState* state)
{
    playHeadInfo = info;
    playHeadState = state;

    for (auto& child : children)
        child->setPlayHeadInfo (info, state);
}

void ProcessBlock::changeSampleOffset (std::size_t offset)
{
    sampleOffset = offset;

    if (! offsetReachesChildren)
        return;

    for (auto& child : children)
        child->setSampleOffset (offset);
}

void ProcessBlock::setVisualizing (bool on)
{
    visualising.exchange (on);

    for (auto& child : children)
        child->setVisualizing (on);

    if (on)
        visualizationStarted();
    else
        visualizationStopped();
}

void ProcessBlock::resetAll()
{
    for (auto& child : children)
        child->resetAll();

    reset();
}

void ProcessBlock::resetChannelAll (std::size_t channel)
{
    for (auto& child : children)
        child->resetChannelAll (channel);

    resetChannel (channel);
}

//==============================================================================
std::optional<ChannelRange> ProcessBlock::getDefaultChannelRange (const ProcessBlockData& data) const noexcept
{
    const auto* bus = data.getOutputBus();

    // A record without an output bus is treated like one with channel buffers. With 2 prepared
    // channels the result is 0 to 1, both included.
    if (bus == nullptr || bus->hasChannelBuffers())
    {
        // 0 - 1 would name every channel up to the largest index.
        if (numChannels == 0)
            return std::nullopt;

        return ChannelRange { 0, numChannels - 1, false };
    }

    return ChannelRange { 0, 0, false };
}

void ProcessBlock::timeToCoefficient (const ValueContainer& timeMs, float* destination, std::size_t channel,
                                      std::size_t n) const noexcept
{
    if (destination == nullptr || n == 0)
        return;

    const auto count = n > (std::size_t) INT_MAX ? INT_MAX : (int) n;

    // Times given per sample are converted one by one; a single time is converted once and its
    // coefficient fills the whole destination.
    if (const auto* times = timeMs.getChannelPointer (channel))
        DSP::timeToCoefficient (times, sampleRate, destination, count);
    else
        setConstant (DSP::timeToCoefficient (timeMs.value, sampleRate), destination, count);
}

} // namespace Zenket::DSP
