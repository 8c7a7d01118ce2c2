#pragma once

#include "framework/dsp/BufferPool.h"
#include "framework/dsp/ProcessBlockData.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace Zenket::DSP
{

/** The processor's cached transport records; the processor defines them, blocks only pass
    the pointers down and read them during processing. */
struct PlayHeadInfo;
struct PlayHeadState;

//==============================================================================
/** The channels one process call covers: first to last inclusive, visited downwards when
    reverse is set. */
struct ChannelRange
{
    std::size_t first = 0;
    std::size_t last = 0;
    bool reverse = false;

    bool isEmpty() const noexcept { return last < first; }

    /** Calls visit (channel) for every channel in visiting order. Counting stops at the
        bound itself, so a range ending at channel 0 (or at the largest index) never wraps. */
    template <typename Visitor>
    void forEach (Visitor&& visit) const
    {
        if (isEmpty())
            return;

        if (reverse)
        {
            for (auto channel = last;; --channel)
            {
                visit (channel);

                if (channel == first)
                    break;
            }
        }
        else
        {
            for (auto channel = first;; ++channel)
            {
                visit (channel);

                if (channel == last)
                    break;
            }
        }
    }
};

//==============================================================================
/** A node of the processing graph.

    A block owns its sub-blocks, passes the lifecycle calls down its sub-tree and borrows
    work buffers from the one pool its tree shares. Concrete blocks add their sub-blocks in
    their constructors with addChild.

    beginBlock and endBlock run once per host block, so each visits only the sub-trees that
    hold a block which overrides it: such a block calls receiveBlockCalls in its
    constructor. Every block counts the blocks of its sub-tree that did, and addChild and
    removeChild keep the counts of all ancestors current, also for a child added to a block
    that is itself already part of a tree. From the counts each block keeps the list of its
    children that take each call, so a walk touches nothing else. A block whose end of
    block has work only now and then (a display's stop) takes it on notice: the walk enters
    its sub-tree only in the block after raiseEndNotice.
*/
class ProcessBlock : public BufferPoolUser<float>
{
public:
    ProcessBlock() = default;
    ~ProcessBlock() override;

    ProcessBlock (const ProcessBlock&) = delete;
    ProcessBlock& operator= (const ProcessBlock&) = delete;

    void bufferPoolWillUpdate() override {}
    void bufferPoolUpdated() override {}

    /** Stores the channel count and sample rate, then prepares every child with them. */
    virtual void prepare (std::size_t numChannelsToUse, float sampleRateToUse);

    /** Pass the call on, in order, to every child whose sub-tree holds a block that
        overrides it. A block that overrides either must say so with receiveBlockCalls in
        its constructor. */
    virtual void beginBlock (std::size_t numSamples);
    virtual void endBlock (std::size_t numSamples);

    /** What this class's beginBlock and endBlock do, for an override that passes the call
        on: here, so a block whose children take no such call pays no call for them. */
    void beginChildBlocks (std::size_t numSamples)
    {
        for (auto* child : beginReceivingChildren)
            child->beginBlock (numSamples);
    }

    void endChildBlocks (std::size_t numSamples)
    {
        for (auto* child : endReceivingChildren)
            if (child->receivers.end != 0 || child->takeEndNotice())
                child->endBlock (numSamples);
    }

    /** Whether a child takes the begin of block at all. */
    bool hasBeginReceivingChildren() const noexcept { return ! beginReceivingChildren.empty(); }

    /** For the root of a graph, which no parent walks: whether endChildBlocksAsRoot would
        walk. A notice raised anywhere below reaches the root too, so the usual block (no
        child ending every block, nothing raised) needs no walk to know there is none. */
    bool mayHaveChildEnds() const noexcept
    {
        return receivers.end > ownCalls.end || endNotice.load (std::memory_order_relaxed);
    }

    /** endChildBlocks for the root, entered only when a child ends every block or a notice
        was raised below since the last call. The root's own notice is taken first, so one
        raised during the walk brings the next call in. */
    void endChildBlocksAsRoot (std::size_t numSamples)
    {
        const auto noticed = takeEndNotice();

        if (noticed || receivers.end > ownCalls.end)
            endChildBlocks (numSamples);
    }

    /** Clears the internal state of one channel. */
    virtual void resetChannel (std::size_t channel);

    /** Clears all internal state (delay memories, filter states, phases). */
    virtual void reset();

    /** Run by setVisualizing on the thread that switches the display. */
    virtual void visualizationStarted();
    virtual void visualizationStopped();

    //==============================================================================
    /** Prepares child with this block's values, hands it the transport pointers, the
        sample offset and the visualising flag, shares the pool with its sub-tree, then
        appends it. */
    void addChild (std::shared_ptr<ProcessBlock> child);

    /** Takes child out of the children and out of the pool's dependent users; a block that
        is not a child is left alone. Runs while the graph is rebuilt, never while processing. */
    void removeChild (const std::shared_ptr<ProcessBlock>& child);

    /** Stores both pointers here and in the whole sub-tree, parents first. */
    void setPlayHeadInfo (const PlayHeadInfo* info, const PlayHeadState* state);

    /** An offset equal to the stored one stops here: the children are not visited. Nor
        are they below a block that runs its children selectively (see
        passSampleOffsetWhenRunning). (That look is here, so the usual call, with the offset
        unchanged, costs its callers no call.) */
    void setSampleOffset (std::size_t offset)
    {
        if (offset != sampleOffset)
            changeSampleOffset (offset);
    }

    /** Sets the flag in the whole sub-tree, children first, and runs the matching hook
        of every block, also when the value did not change. */
    void setVisualizing (bool on);

    /** Children first, the block itself last. */
    void resetAll();
    void resetChannelAll (std::size_t channel);

    //==============================================================================
    /** The range a call covers when the caller leaves it open: every prepared channel when
        the deciding bus has per-channel buffers (or there is no such bus), else channel 0
        alone. Empty when every channel is asked for and the block has none. */
    std::optional<ChannelRange> getDefaultChannelRange (const ProcessBlockData& data) const noexcept;

    /** Per-sample follower coefficients of the times in ms (Conversions.h), for n samples of
        channel, at the prepared sample rate. */
    void timeToCoefficient (const ValueContainer& timeMs, float* destination, std::size_t channel, std::size_t n) const noexcept;

    //==============================================================================
    float getSampleRate() const noexcept { return sampleRate; }
    std::size_t getNumChannels() const noexcept { return numChannels; }
    std::size_t getSampleOffset() const noexcept { return sampleOffset; }
    bool isVisualising() const noexcept { return visualising.load(); }

    const PlayHeadInfo* getPlayHeadInfo() const noexcept { return playHeadInfo; }
    const PlayHeadState* getPlayHeadState() const noexcept { return playHeadState; }

    const std::vector<std::shared_ptr<ProcessBlock>>& getChildren() const noexcept { return children; }

    /** Whether this block or one below it overrides beginBlock, or endBlock (in every block
        or on notice). */
    bool receivesBeginBlock() const noexcept { return receivers.begin != 0; }
    bool receivesEndBlock() const noexcept { return receivers.end != 0 || receivers.endOnNotice != 0; }

    /** Whether this block itself said, with receiveBlockCalls, that it overrides each call. */
    bool declaresBeginBlock() const noexcept { return ownCalls.begin != 0; }
    bool declaresEndBlock() const noexcept { return ownCalls.end != 0 || ownCalls.endOnNotice != 0; }

    /** For a block that takes its end of block on notice: the next end of block (the one
        running now, if the walk has not passed it yet) reaches this block's endBlock once.
        Raised here first, then in every ancestor, so a walk that finds an ancestor's notice
        finds this one too. Any thread; the graph must not be rebuilt meanwhile. */
    void raiseEndNotice() noexcept;

protected:
    enum class BlockCalls
    {
        beginOnly,
        endOnly,
        both,
        /** endBlock only in a block after raiseEndNotice. */
        endOnNotice
    };

    /** Called in its constructor by a block that overrides beginBlock, endBlock or both. */
    void receiveBlockCalls (BlockCalls calls = BlockCalls::both);

    /** Called by a block that picks which children run (and when): setSampleOffset then
        stores the offset here only, and the block hands it to each child itself, before
        running it. Saves walking sub-trees that do not run. */
    void passSampleOffsetWhenRunning() noexcept { offsetReachesChildren = false; }

private:
    void changeSampleOffset (std::size_t offset);

    /** How many blocks of a sub-tree override each call. */
    struct Receivers
    {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t endOnNotice = 0;

        bool any() const noexcept { return begin != 0 || end != 0 || endOnNotice != 0; }
    };

    /** Takes a raised notice (a plain load first: the usual block finds none). */
    bool takeEndNotice() noexcept
    {
        return endNotice.load (std::memory_order_relaxed) && endNotice.exchange (false, std::memory_order_acq_rel);
    }

    /** Here and in every ancestor. */
    void addReceivers (Receivers counts);
    void removeReceivers (Receivers counts);

    /** Rebuilds the lists of children that take each call, in the children's order. */
    void updateReceivingChildren();

    const PlayHeadInfo* playHeadInfo = nullptr;
    const PlayHeadState* playHeadState = nullptr;
    float sampleRate = 0.0f;
    std::size_t numChannels = 0;
    std::size_t sampleOffset = 0;
    std::atomic<bool> visualising { false };
    std::vector<std::shared_ptr<ProcessBlock>> children;

    // The blocks this one is a child of (normally one), whose counts include this sub-tree's.
    std::vector<ProcessBlock*> parents;

    // Blocks of this sub-tree, this one included, that override each call, and this
    // block's own share of them.
    Receivers receivers;
    Receivers ownCalls;

    // The children whose sub-trees take each call, in the children's order; those whose
    // sub-trees take the end of block only on notice are entered when theirs is raised.
    std::vector<ProcessBlock*> beginReceivingChildren;
    std::vector<ProcessBlock*> endReceivingChildren;
    std::atomic<bool> endNotice { false };
    bool offsetReachesChildren = true;
};

//==============================================================================
/** A block with a typed process operation over its data record. */
template <typename XData>
class ProcessBlockTemplate : public ProcessBlock
{
public:
    static_assert (std::is_base_of_v<ProcessBlockData, XData>);

    using DataType = XData;

    /** Processes numSamples of the channels in range, reading from and writing to data. */
    virtual void process (XData& data, std::size_t numSamples, ChannelRange range) = 0;

    /** Runs process with range, or with the default range when none is given. A block with
        no channels is not run for a default range that would cover every channel. */
    void processChild (XData& data, std::size_t numSamples, std::optional<ChannelRange> range = std::nullopt)
    {
        if (! range.has_value())
            range = getDefaultChannelRange (data);

        if (range.has_value())
            process (data, numSamples, *range);
    }

    /** Whether the next call's output, and what it leaves the block holding, would depend on
        nothing but its samples and what the block holds from its earlier calls: no setting,
        parameter, sample offset or call length. Such a call may be made later, by
        processSelfContained, and joined to the one after it. Audio thread; false unless a
        block knows better. */
    virtual bool isSelfContained() noexcept { return false; }

    /** The call isSelfContained promised when it answered true, made now: as it would have
        been then, whatever the block's settings say now. */
    virtual void processSelfContained (XData& data, std::size_t numSamples, ChannelRange range)
    {
        process (data, numSamples, range);
    }
};

//==============================================================================
/** Runs a block, together with its data record, for a caller that does not know the type. */
class ProcessBlockContainerBase
{
public:
    virtual ~ProcessBlockContainerBase() = default;

    virtual void process (ValueContainer input, std::size_t numSamples, std::optional<ChannelRange> range) = 0;

    virtual void resetChannel (std::size_t) {}
    virtual void reset() {}
    virtual void setSampleOffset (std::size_t) {}

    /** See ProcessBlockTemplate::isSelfContained and processSelfContained. */
    virtual bool isSelfContained() noexcept { return false; }
    virtual void processSelfContained (ValueContainer input, std::size_t numSamples, ChannelRange range)
    {
        process (input, numSamples, range);
    }
};

/** Holds, without owning them, a record and the block that processes it. The input goes
    into the record's in/out bus. A final Block class makes the calls to it direct: the
    delay calls its feedback container on every pass. */
template <typename XData, typename Block = ProcessBlockTemplate<XData>>
class ProcessBlockContainer final : public ProcessBlockContainerBase
{
public:
    static_assert (std::is_base_of_v<BlockDataWithInOut, XData>);
    static_assert (std::is_base_of_v<ProcessBlockTemplate<XData>, Block>);

    ProcessBlockContainer (XData* dataToUse, Block* blockToUse) noexcept
        : data (dataToUse), block (blockToUse)
    {
    }

    void process (ValueContainer input, std::size_t numSamples, std::optional<ChannelRange> range) override
    {
        if (data == nullptr || block == nullptr)
            return;

        data->inOut.setValues (input);
        block->processChild (*data, numSamples, range);
    }

    void resetChannel (std::size_t channel) override
    {
        if (block != nullptr)
            block->resetChannelAll (channel);
    }

    void reset() override
    {
        if (block != nullptr)
            block->resetAll();
    }

    void setSampleOffset (std::size_t offset) override
    {
        if (block != nullptr)
            block->setSampleOffset (offset);
    }

    bool isSelfContained() noexcept override { return data != nullptr && block != nullptr && block->isSelfContained(); }

    void processSelfContained (ValueContainer input, std::size_t numSamples, ChannelRange range) override
    {
        if (data == nullptr || block == nullptr)
            return;

        data->inOut.setValues (input);
        block->processSelfContained (*data, numSamples, range);
    }

    XData* getData() const noexcept { return data; }
    Block* getBlock() const noexcept { return block; }

private:
    XData* data = nullptr;
    Block* block = nullptr;
};

} // namespace Zenket::DSP
