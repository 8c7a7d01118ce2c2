#pragma once

#include "framework/dsp/ParameterId.h"
#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/ProcessBlockData.h"
#include "framework/dsp/Visualizable.h"
#include "framework/modulation/Modulation.h"
#include "framework/parameters/KeptReadings.h"
#include "framework/parameters/Parameter.h"
#include "framework/parameters/ParameterListUser.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

/** The source's output for this call: one buffer for all channels or one per channel. */
class ModulationNodeData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return nullptr; }

    BlockParameter<0> source { 0.0f, true };
};

/** One modulation slot: applies its source's output, shaped by the slot's amount, curve,
    polarity, stereo and multiplier settings, to the values of one destination parameter,
    and shows the applied contribution per channel on its display.

    The source is the modulator that runs the node (set through the manager); the
    destination is chosen with the slot's Destination parameter, whose value k selects the
    manager's destination k (0: none). The manager also completes a requested stop of the
    node's display at the end of every block.
*/
class ModulationNode : public ProcessBlockTemplate<ModulationNodeData>,
                       public ParameterListUser,
                       public Visualizable
{
public:
    /** Told when the slot's routing parameters ask for another source or destination; the
        modulation manager implements it. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sourceChanged (std::int64_t index, ModulationNode& node) = 0;
        virtual void destinationChanged (std::int64_t index, ModulationNode& node) = 0;
    };

    /** The slot's parameters in the order the constructor takes them; an id whose flag is
        false is absent. */
    enum IdSlot : std::size_t
    {
        visualizerSlot = 0,
        sourceSlot,
        destinationSlot,
        amountSlot,
        curveSlot,
        polaritySlot,
        stereoSlot,
        multiplierSlot,
        numIdSlots
    };

    using Ids = std::array<ParameterId, numIdSlots>;

    explicit ModulationNode (const Ids& ids);

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    /** Also sizes the display to one value per channel. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    /** Audio thread: adds the source's output to the destination's values of this
        sub-block and voice, then posts the contribution of every channel in range. */
    void process (ModulationNodeData& nodeData, std::size_t numSamples, ChannelRange range) override;

    //==============================================================================
    /** Routing thread: a new destination (null: none) with its mapping, published together
        to the audio thread; starts or stops the display. False when it is the current one. */
    bool setDestination (Parameter* parameter);

    /** How a routing change that must not wait went. */
    enum class Routing
    {
        unchanged,   // the destination is the current one
        routed,
        busy         // another writer is publishing: nothing changed, ask again
    };

    /** The same without waiting or allocating (the audio thread at the start of a block),
        with a mapping that lives as long as the node (the manager's table; for none, an
        empty one). */
    Routing setDestinationWithoutWaiting (Parameter* parameter, const DestinationMapping& mapping) noexcept;

    /** The node's own routing and setting parameters: destination and source changes go to
        the listener with the rounded value as index, polarity, stereo and multiplier are
        stored. False when id is none of them. */
    bool parameterChanged (ParameterId id, float value);

    /** Who hears of the slot's routing changes (the manager); the display's listener is
        Visualizable's own setListener. */
    void setRoutingListener (Listener* listenerToUse) noexcept { listener.store (listenerToUse); }
    Listener* getRoutingListener() const noexcept { return listener.load(); }

    std::uint64_t getSourceIndex() const noexcept { return sourceIndex.load(); }

    /** False when the index is unchanged. */
    bool setSourceIndex (std::uint64_t index) noexcept
    {
        const auto changed = sourceIndex.exchange (index) != index;

        if (changed)
            countRoutingChange();

        return changed;
    }

    /** Any thread: moves on after every change of any node's source index or destination,
        so a reader that keeps which nodes are connected (isConnected) knows when to look
        again: the change is seen by the time the count is. */
    static std::uint64_t getRoutingChanges() noexcept { return routingChanges.load (std::memory_order_acquire); }

    /** Any thread, lock-free: remembers destination index as asked for, for a routing
        thread to apply (takeRequestedDestination); a later request replaces an earlier one. */
    void requestDestination (std::int64_t index) noexcept { requestedDestination.store (std::max<std::int64_t> (index, 0)); }

    /** Routing thread: the index asked for since the last call, or -1 when none was. */
    std::int64_t takeRequestedDestination() noexcept { return requestedDestination.exchange (-1); }

    /** Puts back a request that was taken but could not be applied, unless a newer one
        came meanwhile. */
    void returnRequestedDestination (std::int64_t index) noexcept
    {
        std::int64_t none = -1;
        requestedDestination.compare_exchange_strong (none, index);
    }

    /** The destination as routing last set it (the audio thread uses the one that crossed
        with its mapping). */
    Parameter* getDestination() const noexcept { return destination.load(); }

    /** A source and a destination are set. */
    bool isConnected() const noexcept { return getSourceIndex() != 0 && getDestination() != nullptr; }

    /** What the node adds to its source's own parameters: the amount and curve ids. */
    const std::vector<ParameterId>& getOwnParameterIds() const noexcept { return ownParameterIds; }

    ParameterId getId (IdSlot slot) const noexcept { return ids[slot]; }

    void setPolarity (std::int32_t polarity) noexcept { modulation->setPolarity (polarity); }
    void setStereo (bool stereo) noexcept { modulation->setStereo (stereo); }
    void setMultiplier (float multiplier) noexcept { modulation->setMultiplier (multiplier); }

    Modulation& getModulation() const noexcept { return *modulation; }

private:
    static void countRoutingChange() noexcept { routingChanges.fetch_add (1, std::memory_order_acq_rel); }
    static inline std::atomic<std::uint64_t> routingChanges { 0 };

    // The display's part of a new destination, and the reset a disconnect needs.
    void showDestination (Parameter* parameter) noexcept;

    const Ids ids;
    std::vector<ParameterId> ownParameterIds;

    // The audio thread's record of a block, kept rather than built in every block.
    ModulationData nodeRecord;

    // The amount and the curve, read in every block straight from their value objects.
    DirectReading amountReading { ids[amountSlot] };
    DirectReading curveReading { ids[curveSlot] };
    std::shared_ptr<Modulation> modulation;
    std::atomic<Listener*> listener { nullptr };
    std::atomic<std::uint64_t> sourceIndex { 0 };
    std::atomic<Parameter*> destination { nullptr };
    std::atomic<std::int64_t> requestedDestination { -1 };
};

} // namespace Zenket::DSP
