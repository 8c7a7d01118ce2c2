#include "framework/modulation/ModulationManager.h"

#include "framework/dsp/Conversions.h"

#include <algorithm>
#include <utility>

namespace Zenket::DSP
{

ModulationManager::ModulationManager (std::shared_ptr<ParameterList> parametersToUse)
    : parameters (std::move (parametersToUse))
{
    setParameterList (parameters);

    if (parameters != nullptr)
    {
        const auto& listed = parameters->getModulationDestinations();
        destinations.insert (destinations.end(), listed.begin(), listed.end());
    }

    mappings.reserve (destinations.size());

    for (auto* destination : destinations)
        mappings.push_back (destination != nullptr ? captureDestinationMapping (*destination) : DestinationMapping {});

    reserveRoutingStorage();
}

void ModulationManager::reserveRoutingStorage()
{
    const auto count = modulators.size();
    newOrder.reserve (count);
    lastOrder.reserve (count);
    connectedIds.reserve (nodes.size());
    idsEnd.resize (count);
    modulates.resize (count * count);
    levels.resize (count);
    visiting.resize (count);
    runningOrder.prepareSlots ([count] (std::vector<Modulator*>& slot) { slot.reserve (count); });
}

BufferRequirements ModulationManager::getBufferRequirements() const
{
    return { 1, nodes.size() + 1 };
}

//==============================================================================
void ModulationManager::process (ModulationManagerData& data, std::size_t numSamples, ChannelRange)
{
    runSources (data.input, numSamples);
}

void ModulationManager::runSources (const BlockBus& input, std::size_t numSamples)
{
    runningOrder.takeOver();
    const auto& order = runningOrder.getActive();

    if (order.empty())
        return;

    // Each source starts the block once, before its first run in it (a block may run them
    // once per voice); one routed in the middle of a block starts there.
    for (auto* source : order)
    {
        source->startBlockOnce (blockLength, blockCount);
        source->runBlock (input, numSamples);
    }
}

ModulationManager::~ModulationManager()
{
    // Nodes may be shared beyond the manager: none may raise a notice that is gone.
    for (auto* source : modulators)
        if (source != nullptr)
            source->setStopNotice (nullptr);

    for (auto* node : nodes)
        node->setStopNotice (nullptr);
}

void ModulationManager::completeStopRequests() noexcept
{
    // Here rather than in an end of block of each node, and only after a node raised the
    // notice: a stop is rare. A request that lands after the notice was taken raises it
    // again and completes at the next block.
    if (stopPending.exchange (false, std::memory_order_acq_rel))
    {
        // A stop not yet reported completes after the next hand-over: look again then.
        auto unreported = false;

        for (auto* source : modulators)
            if (source != nullptr)
                unreported = source->handleStopRequest() == VisualizableState::stopRequested || unreported;

        for (auto* node : nodes)
            unreported = node->handleStopRequest() == VisualizableState::stopRequested || unreported;

        if (unreported)
            stopPending.store (true, std::memory_order_relaxed);
    }
}

void ModulationManager::visualizationStarted()
{
    updateProcessingOrder();

    for (auto* source : modulators)
        if (source != nullptr && source->getParameterId().isValid())
            source->startVisualizing();

    for (auto* node : nodes)
        if (node->getId (ModulationNode::visualizerSlot).isValid())
            node->startVisualizing();
}

void ModulationManager::visualizationStopped()
{
    updateProcessingOrder();

    for (auto* source : modulators)
        if (source != nullptr)
            source->stopVisualizing();

    for (auto* node : nodes)
        node->stopVisualizing();
}

//==============================================================================
void ModulationManager::addModulator (std::shared_ptr<Modulator> source)
{
    if (source == nullptr)
        return;

    auto& added = *source;
    modulators.push_back (&added);
    addChild (std::move (source));
    added.setStopNotice (&stopPending);

    // A stop asked for before the notice was there is looked for once.
    stopPending.store (true);
    addParameterListUser (added);

    if (parameters != nullptr)
    {
        if (added.getParameterId().isValid())
            parameters->registerVisualizable (added);

        parameters->addModulationSource (added.getName());
    }

    added.setIndex (nextIndex++);
    added.setNumVoices (numVoices);
    reserveRoutingStorage();
}

void ModulationManager::addModulationNode (std::shared_ptr<ModulationNode> node, std::shared_ptr<Modulator> source)
{
    if (node == nullptr)
        return;

    auto& added = *node;
    attachNode (std::move (node));

    if (source != nullptr)
        connectNode (source.get(), added);
}

void ModulationManager::connectNodes (const std::vector<std::pair<Modulator*, ModulationNode*>>& connections)
{
    // The running order is worked out once for them all, not once per node.
    std::lock_guard<std::mutex> lock (routingMutex);

    for (const auto& [source, node] : connections)
        if (node != nullptr)
            connectNodeLocked (source, *node);

    updateProcessingOrderLocked();
}

void ModulationManager::attachNode (std::shared_ptr<ModulationNode> node)
{
    auto& added = *node;
    nodes.push_back (&added);
    addChild (std::move (node));
    added.setRoutingListener (this);
    added.setStopNotice (&stopPending);

    // A stop asked for before the notice was there is looked for once.
    stopPending.store (true);
    addParameterListUser (added);

    if (parameters != nullptr && added.getId (ModulationNode::visualizerSlot).isValid())
        parameters->registerVisualizable (added);

    reserveRoutingStorage();
}

void ModulationManager::connectNode (Modulator* source, ModulationNode& node)
{
    std::lock_guard<std::mutex> lock (routingMutex);
    connectNodeLocked (source, node);
    updateProcessingOrderLocked();
}

void ModulationManager::connectNodeLocked (Modulator* source, ModulationNode& node)
{
    // Only a source of this manager can hold a node: its index must lead back to it.
    if (source != nullptr && getModulator ((std::int64_t) source->getIndex()) != source)
        source = nullptr;

    if (auto* current = getModulator ((std::int64_t) node.getSourceIndex()))
        current->removeNode (node);

    if (source != nullptr)
        source->addNode (node);

    node.setSourceIndex (source != nullptr ? source->getIndex() : 0);
}

void ModulationManager::sourceChanged (std::int64_t index, ModulationNode& node)
{
    connectNode (getModulator (index), node);
}

void ModulationManager::destinationChanged (std::int64_t index, ModulationNode& node)
{
    std::lock_guard<std::mutex> lock (routingMutex);

    if (node.setDestination (getDestination (index)))
        updateProcessingOrderLocked();
}

bool ModulationManager::discreteParameterChanged (ParameterId id, float value, bool onAudioThread)
{
    for (auto* source : modulators)
        if (source != nullptr && source->discreteParameterChanged (id, value))
            return true;

    for (auto* node : nodes)
    {
        // Routing takes the routing mutex and allocates: from the audio thread the node
        // only keeps the index, and a routing thread applies it.
        if (id == node->getId (ModulationNode::destinationSlot))
        {
            if (onAudioThread)
            {
                node->requestDestination (roundToInt (value));
                routingRequested.store (true);
                return true;
            }

            // A change routed at once supersedes one still waiting from the audio thread.
            node->takeRequestedDestination();
        }

        if (node->parameterChanged (id, value))
            return true;
    }

    return false;
}

bool ModulationManager::applyRequestedRouting()
{
    if (! routingRequested.exchange (false))
        return false;

    for (auto* node : nodes)
        if (const auto index = node->takeRequestedDestination(); index >= 0)
            destinationChanged (index, *node);

    if (orderStale.load())
        updateProcessingOrder();

    return true;
}

bool ModulationManager::routeRequestsWithoutWaiting() noexcept
{
    std::unique_lock<std::mutex> lock (routingMutex, std::try_to_lock);

    if (! lock.owns_lock() || ! routingRequested.exchange (false))
        return false;

    auto routed = false;
    auto askAgain = false;

    for (auto* node : nodes)
    {
        const auto index = node->takeRequestedDestination();

        if (index < 0)
            continue;

        auto* parameter = getDestination (index);
        const auto& mapping = mappings[parameter != nullptr ? (std::size_t) index : 0];

        switch (node->setDestinationWithoutWaiting (parameter, mapping))
        {
            case ModulationNode::Routing::routed:    routed = true; break;
            case ModulationNode::Routing::unchanged: break;
            case ModulationNode::Routing::busy:
                node->returnRequestedDestination (index);
                askAgain = true;
                break;
        }
    }

    if ((routed || orderStale.load()) && ! updateProcessingOrderLocked (false))
        askAgain = true;

    if (askAgain)
        routingRequested.store (true);

    return routed;
}

//==============================================================================
void ModulationManager::setNumVoices (std::size_t count)
{
    numVoices = count;

    for (auto* source : modulators)
        if (source != nullptr)
            source->setNumVoices (count);
}

void ModulationManager::voiceStarted (std::uint64_t voiceNumber)
{
    for (auto* source : modulators)
        if (source != nullptr)
            source->voiceStarted (voiceNumber);
}

void ModulationManager::voiceStopped (std::uint64_t voiceNumber)
{
    for (auto* source : modulators)
        if (source != nullptr)
            source->voiceStopped (voiceNumber);
}

//==============================================================================
void ModulationManager::updateProcessingOrder()
{
    std::lock_guard<std::mutex> lock (routingMutex);
    updateProcessingOrderLocked();
}

bool ModulationManager::updateProcessingOrderLocked (bool wait)
{
    const auto count = modulators.size();

    // First what needs each source's own lock, so that a busy one leaves everything as it was.
    connectedIds.clear();

    for (std::size_t f = 1; f < count; ++f)
    {
        if (! modulators[f]->appendDestinationIds (connectedIds, wait))
        {
            orderStale.store (true);
            return false;
        }

        idsEnd[f] = connectedIds.size();
    }

    for (std::size_t f = 1; f < count; ++f)
    {
        const auto* first = connectedIds.data() + (f > 1 ? idsEnd[f - 1] : 0);
        const auto* last = connectedIds.data() + idsEnd[f];

        for (std::size_t t = 1; t < count; ++t)
        {
            const auto owns = modulators[t]->ownsAnyOf (first, last, wait);

            if (! owns.has_value())
            {
                orderStale.store (true);
                return false;
            }

            modulates[f * count + t] = *owns ? 1 : 0;
        }
    }

    for (auto* source : modulators)
        if (source != nullptr)
            source->resetLevel();

    newOrder.clear();

    for (std::size_t f = 1; f < count; ++f)
    {
        for (std::size_t t = 1; t < count; ++t)
            if (modulates[f * count + t] != 0)
                modulators[t]->addIncoming();

        const auto hasIds = idsEnd[f] > (f > 1 ? idsEnd[f - 1] : 0);

        if (! hasIds && ! isVisualising())
            continue;

        newOrder.push_back (modulators[f]);
    }

    // A source runs before every source it modulates, however long the chain: its level is
    // the longest path from it to a source that modulates none. A cycle is broken where the
    // walk, which starts from the last registered source, meets a source it is still
    // inside (a source modulating itself included), so the same routing always gives the
    // same order.
    std::fill (levels.begin(), levels.end(), -1);
    std::fill (visiting.begin(), visiting.end(), 0);

    for (auto s = count; s-- > 1;)
        modulators[s]->setLevel (levelOf (s));

    // Destinations nobody modulates any more go back to one plain buffer. The connected
    // ones were asked for per-channel values above and are left alone, so a routing change
    // elsewhere never drops their layout for a block.
    for (auto* destination : destinations)
    {
        if (destination == nullptr)
            continue;

        if (std::find (connectedIds.begin(), connectedIds.end(), destination->id) == connectedIds.end())
            if (auto* value = destination->getValueObject())
                value->clearLayoutChanged();
    }

    std::sort (newOrder.begin(), newOrder.end(), Modulator::runsBefore);

    if (newOrder != lastOrder)
    {
        // Only writers under the routing mutex publish the order, so without waiting this
        // fails only if that ever changes.
        const auto fill = [this] (std::vector<Modulator*>& slot) { slot.assign (newOrder.begin(), newOrder.end()); };

        if (wait)
            runningOrder.publish (fill);
        else if (! runningOrder.tryPublish (fill))
        {
            orderStale.store (true);
            return false;
        }

        std::swap (lastOrder, newOrder);
    }

    orderStale.store (false);
    return true;
}

std::int64_t ModulationManager::levelOf (std::size_t source)
{
    if (levels[source] >= 0)
        return levels[source];

    const auto count = modulators.size();
    visiting[source] = 1;
    std::int64_t longest = 0;

    for (std::size_t t = 1; t < count; ++t)
        if (modulates[source * count + t] != 0 && visiting[t] == 0)
            longest = std::max (longest, levelOf (t) + 1);

    visiting[source] = 0;
    levels[source] = longest;
    return longest;
}

//==============================================================================
Modulator* ModulationManager::getModulator (std::int64_t index) const noexcept
{
    if (index <= 0 || (std::size_t) index >= modulators.size())
        return nullptr;

    return modulators[(std::size_t) index];
}

Parameter* ModulationManager::getDestination (std::int64_t index) const noexcept
{
    if (index <= 0 || (std::size_t) index >= destinations.size())
        return nullptr;

    return destinations[(std::size_t) index];
}

std::vector<Modulator*> ModulationManager::getPendingOrder() const
{
    std::lock_guard<std::mutex> lock (routingMutex);
    return lastOrder;
}

} // namespace Zenket::DSP
