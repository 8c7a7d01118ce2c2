#pragma once

#include "framework/dsp/ParameterId.h"
#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/ProcessBlockData.h"
#include "framework/modulation/ModulationNode.h"
#include "framework/modulation/Modulator.h"
#include "framework/modulation/RoutingHandOver.h"
#include "framework/parameters/Parameter.h"
#include "framework/parameters/ParameterList.h"
#include "framework/parameters/ParameterListUser.h"

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Zenket::DSP
{

/** The manager's record: the DSP core's input, handed to every source. */
class ModulationManagerData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &input; }

    BlockBus input;
};

/** Owns the modulation sources and nodes, runs the sources in their running order once per
    sub-block (after the parameter values are smoothed, before the signal chain), and keeps
    that order current when routing changes.

    Index 0 stands for "none" in both lists: source k is the k-th registered source, and
    destination k the k-th modulation destination of the parameter list, which is what a
    slot's Destination parameter value k selects.

    Running order: a source that modulates a parameter of another source runs before it,
    along whole chains (sorted by the longest path to an unmodulating source, then by
    index; a cycle is broken at the same place every time); a source with no connected
    node does not run, unless the manager is visualising.

    Routing changes come from several threads (the editor, the randomiser, host automation)
    and are serialised by the routing mutex, held across a whole connectNode or
    destinationChanged; the new order crosses to the audio thread by a hand-over. A
    destination automated on a thread that may be an audio thread is routed by the audio
    thread itself at the start of the next block, under a try-lock of the same mutex. Sources
    and nodes are registered while the plug-in is built, before audio runs.
*/
class ModulationManager : public ProcessBlockTemplate<ModulationManagerData>,
                          public ParameterListUser,
                          public ModulationNode::Listener
{
public:
    explicit ModulationManager (std::shared_ptr<ParameterList> parametersToUse);
    ~ModulationManager() override;

    /** One buffer, and an array for every node and one more. */
    BufferRequirements getBufferRequirements() const override;

    /** Audio thread: takes over a changed running order and runs every source in it over
        the input. The channel range is not used. */
    void process (ModulationManagerData& data, std::size_t numSamples, ChannelRange range) override;

    /** The same for a caller that holds the manager itself (the core, in every block):
        no record to build and no call through the table. */
    void runSources (const BlockBus& input, std::size_t numSamples);

    /** Every source runs while the manager visualises, and every display starts. */
    void visualizationStarted() override;

    /** Sources without connected nodes drop out again, and every display stops. */
    void visualizationStopped() override;

    /** Audio thread, at the start of every block: the sources start counting it when the
        first of them runs. The core calls this and finishBlock itself, so the graph's walks
        need not visit the manager in every block. */
    void startBlock (std::size_t numSamples) noexcept
    {
        blockLength = numSamples;
        ++blockCount;
    }

    /** Audio thread, at the end of every block: completes a requested stop of every
        source's and node's display (only after a stop request raised the notice). */
    void finishBlock() noexcept
    {
        if (hasStopsToComplete())
            completeStopRequests();
    }

    /** Whether finishBlock has work: a caller that finds none may leave its call out. */
    bool hasStopsToComplete() const noexcept { return stopPending.load (std::memory_order_relaxed); }

    //==============================================================================
    /** Registers a source: a child block and parameter-list user, its display with the
        parameter list, its name as a source choice; it gets the next index. */
    void addModulator (std::shared_ptr<Modulator> source);

    /** Registers a node (child block and parameter-list user, display, listener) and, when a
        source is given, connects it there. */
    void addModulationNode (std::shared_ptr<ModulationNode> node, std::shared_ptr<Modulator> source = nullptr);

    /** Moves node to source (null, or a source of another manager: none) and recomputes the
        running order; the audio thread sees both from its next block. */
    void connectNode (Modulator* source, ModulationNode& node);

    /** Moves each node to the source beside it, as connectNode does, and recomputes the
        running order once for them all. */
    void connectNodes (const std::vector<std::pair<Modulator*, ModulationNode*>>& connections);

    /** Source or destination k for node; an index outside the list means none. */
    void sourceChanged (std::int64_t index, ModulationNode& node) override;
    void destinationChanged (std::int64_t index, ModulationNode& node) override;

    /** A numeric parameter took value: the first source, then the first node, that knows the
        id handles it. True when one did. On the audio thread (onAudioThread) a node's
        destination is only remembered, lock-free and without allocating, for the start of
        the next audio block (applyRequestedRoutingWithoutWaiting) or, when that finds the
        routing busy, applyRequestedRouting to route. */
    bool discreteParameterChanged (ParameterId id, float value, bool onAudioThread = false);

    /** Routing thread (never the audio thread): applies the destinations remembered since
        the last call through destinationChanged. True when there were any. */
    bool applyRequestedRouting();

    /** Audio thread, at the start of a block: applies the remembered destinations itself,
        without waiting or allocating (the mappings come from a table built with the
        manager, the running order is computed in storage sized at registration). So an
        automated destination lands at the first block after the change, with or without a
        message loop. A routing thread busy at that moment leaves the requests for the next
        block or for applyRequestedRouting. True when a destination changed. */
    bool applyRequestedRoutingWithoutWaiting() noexcept
    {
        // Here, so the usual block (nothing requested) pays one load and no call.
        return routingRequested.load (std::memory_order_acquire) && routeRequestsWithoutWaiting();
    }

    bool isRoutingRequested() const noexcept { return routingRequested.load(); }

    /** Holds the routing mutex as a routing change does, for as long as the lock lives: lets
        a test show that the audio thread never waits for it. */
    std::unique_lock<std::mutex> lockRouting() const { return std::unique_lock<std::mutex> (routingMutex); }

    /** The synth's voice count, handed to every source. */
    void setNumVoices (std::size_t count);
    std::size_t getNumVoices() const noexcept { return numVoices; }

    /** A synth voice started or stopped; every source is told with the voice's number. */
    void voiceStarted (std::uint64_t voiceNumber);
    void voiceStopped (std::uint64_t voiceNumber);

    /** Routing thread: recomputes the running order and publishes it when it changed. */
    void updateProcessingOrder();

    //==============================================================================
    /** Null for an index outside the list, and for 0. */
    Modulator* getModulator (std::int64_t index) const noexcept;
    Parameter* getDestination (std::int64_t index) const noexcept;

    /** Entry 0 is null; then the sources in registration order. */
    const std::vector<Modulator*>& getModulators() const noexcept { return modulators; }
    const std::vector<ModulationNode*>& getNodes() const noexcept { return nodes; }

    /** Entry 0 is null; then the parameter list's modulation destinations. */
    const std::vector<Parameter*>& getDestinations() const noexcept { return destinations; }

    /** The order last computed by routing. */
    std::vector<Modulator*> getPendingOrder() const;

    /** Audio thread: the order it runs. */
    const std::vector<Modulator*>& getRunningOrder() const noexcept { return runningOrder.getActive(); }

    /** Audio thread: whether process would run a source or take over a new order; without
        either its call can be left out. */
    bool hasSourcesToRun() const noexcept { return runningOrder.isChangePending() || ! runningOrder.getActive().empty(); }

private:
    bool routeRequestsWithoutWaiting() noexcept;
    void completeStopRequests() noexcept;

    /** Under the routing mutex. Without wait, false with nothing changed when a source's
        node set is held by another thread right now (orderStale then asks again). */
    bool updateProcessingOrderLocked (bool wait = true);
    void attachNode (std::shared_ptr<ModulationNode> node);
    void connectNodeLocked (Modulator* source, ModulationNode& node);
    std::int64_t levelOf (std::size_t source);
    void reserveRoutingStorage();

    std::shared_ptr<ParameterList> parameters;
    std::vector<ModulationNode*> nodes;
    std::vector<Modulator*> modulators { nullptr };
    std::vector<Parameter*> destinations { nullptr };
    RoutingHandOver<std::vector<Modulator*>> runningOrder;
    std::vector<Modulator*> lastOrder;

    // Entry k is destination k's mapping (0: none), built with the manager and never
    // changed, so routes can share them.
    std::vector<DestinationMapping> mappings;

    // The running order's working storage, sized as sources and nodes are registered so
    // that computing it allocates nothing.
    std::vector<Modulator*> newOrder;
    std::vector<ParameterId> connectedIds;
    std::vector<std::size_t> idsEnd;
    std::vector<char> modulates;
    std::vector<std::int64_t> levels;
    std::vector<char> visiting;

    // Raised when the audio thread could not recompute the order; the next routing does.
    std::atomic<bool> orderStale { false };
    std::size_t numVoices = 1;
    std::uint64_t nextIndex = 1;
    mutable std::mutex routingMutex;

    // Raised by a node's stop request; the end of block looks at the nodes only then.
    std::atomic<bool> stopPending { false };

    // Audio thread: the block under way and its count (a source started in it keeps the
    // count; none has this one before the first block starts).
    std::size_t blockLength = 0;
    std::uint64_t blockCount = 1;

    // Raised by a destination remembered on the audio thread.
    std::atomic<bool> routingRequested { false };
};

} // namespace Zenket::DSP
