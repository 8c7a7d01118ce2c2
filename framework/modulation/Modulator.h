#pragma once

#include "framework/dsp/Buffer.h"
#include "framework/dsp/BufferPool.h"
#include "framework/dsp/ParameterId.h"
#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/ProcessBlockData.h"
#include "framework/dsp/Visualizable.h"
#include "framework/modulation/ModulationNode.h"
#include "framework/modulation/RoutingHandOver.h"
#include "framework/parameters/ParameterListUser.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Zenket::DSP
{

/** The signal a source may analyse (the DSP core's input) and the bus it writes. */
class ModulatorData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &output; }

    BlockBus input;
    BlockBus output;

    /** Set by a source whose output channels all hold channel 0's samples: it may then
        leave the other channel buffers unwritten, and channel 0 stands for every channel. */
    bool channelsAlike = false;
};

/** The base of every modulation source (LFO, envelope follower, gate, macro).

    Once per sub-block the manager calls runBlock: the source writes its output (values in
    0..1) into pooled storage, shows the first sample of each output channel on its display,
    then runs the nodes attached to it, which add that output to their destinations.

    A source subclass:
    - writes its output in process: into output.channelBuffers when set (one buffer per
      channel), else into output.buffer; hasSingleOutput answers false when channels differ;
    - registers the ids of its own parameters with addParameterId, so that routing sees
      which sources modulate it (and runs those first);
    - sets its display's parameter id and range (Visualizable) in its constructor;
    - may react to its parameters in discreteParameterChanged and to voices in
      setNumVoices, voiceStarted and voiceStopped;
    - answers mustProcess true when it has to run again for every voice of a block
      instead of reusing the output cached by the first voice.

    Nodes cross to the audio thread through a hand-over (the set as routing changed it,
    published whole); parameterIds and the pending node set belong to the routing threads
    and are guarded by nodesMutex.
*/
class Modulator : public ProcessBlockTemplate<ModulatorData>,
                  public ParameterListUser,
                  public Visualizable
{
public:
    explicit Modulator (std::string nameToUse);
    ~Modulator() override = default;

    void bufferPoolWillUpdate() override {}
    void bufferPoolUpdated() override {}

    /** One work buffer or one buffer array for the output. */
    BufferRequirements getBufferRequirements() const override { return { 1, 1 }; }

    /** Also sizes the display and, with several voices, the output cache. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    /** Starts counting the samples of a block of numSamples. Its manager calls it at the
        start of every block (and completes the display's stops at the end), in place of
        the tree's walk. */
    void startBlock (std::size_t numSamples) noexcept
    {
        blockLength = numSamples;
        samplesDone = 0;
    }

    /** startBlock, unless the block counted as block started it already: so the manager
        starts each source before its first run in a block, not every source in every block. */
    void startBlockOnce (std::size_t numSamples, std::uint64_t block) noexcept
    {
        if (block == startedBlock)
            return;

        startedBlock = block;
        startBlock (numSamples);
    }

    void resetChannel (std::size_t) override {}
    void reset() override {}
    void visualizationStarted() override {}
    void visualizationStopped() override {}

    //==============================================================================
    /** Sizes the output cache when there are several voices. Not on the audio thread. */
    virtual void setNumVoices (std::size_t count);

    virtual void voiceStarted (std::uint64_t) {}
    virtual void voiceStopped (std::uint64_t) {}

    /** A parameter change the source handles itself; true when it did. */
    virtual bool discreteParameterChanged (ParameterId, float) { return false; }

    /** True: one output buffer serves every channel. */
    virtual bool hasSingleOutput() const { return true; }

    /** False: a second run over samples already run in this block copies the cached output. */
    virtual bool mustProcess() const { return false; }

    //==============================================================================
    /** Audio thread: one run of the source and its nodes over numSamples of input. */
    void runBlock (const BlockBus& input, std::size_t numSamples);

    /** Routing thread: attaches node (its amount and curve ids join this source's ids).
        False when it was attached already. */
    bool addNode (ModulationNode& node);

    /** Routing thread: detaches node and drops its ids; nothing for a stranger. */
    void removeNode (ModulationNode& node);

    /** While the source is built. */
    void addParameterId (ParameterId id);

    /** A copy: the source's own ids and those of its nodes. */
    std::vector<ParameterId> getParameterIds() const;

    /** Whether any of ids counts as a parameter of this source. */
    bool ownsAnyOf (const std::vector<ParameterId>& ids) const;

    /** The destination ids of the attached nodes that are connected; puts each of those
        destinations' values into per-channel mode on the way. */
    std::vector<ParameterId> getDestinationIds() const;

    /** The same appended to ids, which allocates nothing while ids has room for every
        attached node. Without wait, false (nothing done) when a routing thread holds the
        node set right now. */
    bool appendDestinationIds (std::vector<ParameterId>& ids, bool wait) const;

    /** Whether any of [first, last) counts as a parameter of this source; without wait,
        nothing when a routing thread holds the ids right now. */
    std::optional<bool> ownsAnyOf (const ParameterId* first, const ParameterId* last, bool wait) const;

    /** The attached nodes as routing last set them. */
    std::vector<ModulationNode*> getPendingNodes() const;

    /** Audio thread: the nodes it runs. */
    const std::vector<ModulationNode*>& getActiveNodes() const noexcept { return activeNodes.getActive(); }

    /** Off, every block asks each active node whether it is connected (the general path,
        for comparison in tests); on (the default), the connected ones are kept until the
        node set or any node's routing changes. Audio thread, or before processing. */
    void setConnectedNodesKept (bool shouldKeep) noexcept { connectedNodesKept = shouldKeep; }

    //==============================================================================
    const std::string& getName() const noexcept { return name; }

    std::uint64_t getIndex() const noexcept { return index; }
    void setIndex (std::uint64_t newIndex) noexcept { index = newIndex; }

    std::size_t getNumVoices() const noexcept { return numVoices; }

    /** Another source modulates one of this source's parameters. */
    void addIncoming() noexcept { incomingCount.fetch_add (1); }

    /** The longest chain of sources this one modulates (0: none); routing threads. */
    void setLevel (std::int64_t newLevel) noexcept { level.store (newLevel); }
    void resetLevel() noexcept;

    std::int64_t getLevel() const noexcept { return level.load(); }
    std::int64_t getIncomingCount() const noexcept { return incomingCount.load(); }

    /** The running order: higher level first, then smaller index. */
    static bool runsBefore (const Modulator* a, const Modulator* b) noexcept;

    const BufferArray<float>& getOutputCache() const noexcept { return outputCache; }
    std::size_t getSamplesDone() const noexcept { return samplesDone; }

protected:
    /** Fills a unit's record member from the source's parameter id; an absent id leaves
        the member unfilled, so the unit keeps its own default. */
    void fillFromParameter (BlockParameterBase& member, ParameterId id) const
    {
        if (id.isValid())
            readParameterValue (member, id);
    }

private:
    void sizeOutputCache();
    void publishNodes();
    /** Audio thread: takes over a changed node set, then runs every connected node on the
        output. */
    void runNodes (const BlockBus& output, std::size_t numSamples);

    const std::string name;
    std::size_t numVoices = 1;
    std::uint64_t index = 0;
    std::atomic<std::int64_t> level { 0 };
    std::atomic<std::int64_t> incomingCount { 0 };

    // Routing threads, under nodesMutex.
    std::vector<ParameterId> parameterIds;
    std::set<ModulationNode*> pendingNodes;
    mutable std::mutex nodesMutex;

    RoutingHandOver<std::vector<ModulationNode*>> activeNodes;

    /** Audio thread: finds the connected ones of the active nodes again. */
    void findConnectedNodes (std::uint64_t routingChanges) noexcept;

    // The audio thread's: the connected nodes in their order among the active ones, as of
    // the routing count given; where more are connected than fit, every block asks all.
    static constexpr std::size_t maxConnectedNodes = 8;
    std::array<ModulationNode*, maxConnectedNodes> connectedNodes {};
    std::size_t numConnectedNodes = 0;
    std::uint64_t connectedAt = 0;
    bool connectedFound = false;
    bool connectedNodesKept = true;

    // The audio thread's own.
    std::size_t blockLength = 0;
    std::size_t samplesDone = 0;
    std::uint64_t startedBlock = 0;
    BufferArray<float> outputCache { 0, bufferPoolBufferSize };
};

} // namespace Zenket::DSP
