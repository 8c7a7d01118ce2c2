#include "framework/modulation/Modulator.h"

#include "framework/dsp/WideClones.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace Zenket::DSP
{

Modulator::Modulator (std::string nameToUse)
    : name (std::move (nameToUse))
{
    // No block calls of its own: its manager starts each source's block and completes
    // their display stops on its notice, so the tree's walks pass the sources by (each
    // cost a fixed share of every host block otherwise).

    // The audio thread starts from the (empty) set it will be handed.
    publishNodes();
}

void Modulator::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    // Grown here so that the audio thread's display never allocates.
    const auto inUse = getVisualizerData().numValues.load();
    setNumValues (std::max<std::size_t> (numChannelsToUse, 1));
    setNumValues (inUse > 0 ? (std::size_t) inUse : 0);

    sizeOutputCache();
}

void Modulator::setNumVoices (std::size_t count)
{
    numVoices = count;
    sizeOutputCache();
}

void Modulator::sizeOutputCache()
{
    // One voice runs every block itself; the cache only serves the voices after the first.
    if (numVoices > 1 && outputCache.getNumChannels() < getNumChannels())
        outputCache.setNumChannels (getNumChannels());
}

//==============================================================================
// Inlined into runBlock, which calls it in every block.
ZENKET_CLONE_INLINE void Modulator::runNodes (const BlockBus& output, std::size_t numSamples)
{
    const auto tookOver = activeNodes.takeOver();

    // A source has a slot for each of its nodes, most of them mostly unrouted: those it
    // connected are kept while neither its set nor any node's routing moved.
    const auto routingChanges = ModulationNode::getRoutingChanges();

    if (tookOver || ! connectedFound || routingChanges != connectedAt || ! connectedNodesKept)
        findConnectedNodes (routingChanges);

    const auto run = [&] (ModulationNode& node) ZENKET_LAMBDA_INLINE
    {
        const auto nodeChannels = node.getNumChannels();

        if (nodeChannels == 0)
            return;

        ModulationNodeData nodeData;
        nodeData.source.set (output);
        node.process (nodeData, numSamples, ChannelRange { 0, nodeChannels - 1, false });
    };

    if (numConnectedNodes <= maxConnectedNodes)
    {
        for (std::size_t i = 0; i < numConnectedNodes; ++i)
            run (*connectedNodes[i]);

        return;
    }

    for (auto* node : activeNodes.getActive())
        if (node->isConnected())
            run (*node);
}

void Modulator::findConnectedNodes (std::uint64_t routingChanges) noexcept
{
    // Counted past the capacity, which then leaves the kept list unused.
    numConnectedNodes = 0;

    for (auto* node : activeNodes.getActive())
    {
        if (! node->isConnected())
            continue;

        if (numConnectedNodes < maxConnectedNodes)
            connectedNodes[numConnectedNodes] = node;

        ++numConnectedNodes;
    }

    connectedAt = routingChanges;
    connectedFound = true;
}

void Modulator::runBlock (const BlockBus& input, std::size_t numSamples)
{
    const auto channelCount = getNumChannels();

    if (channelCount == 0 || numSamples == 0)
        return;

    numSamples = std::min (numSamples, bufferPoolBufferSize);

    ModulatorData record;
    record.input.setValues (input);

    // Per-channel storage only when channels can differ: the source says so, or other
    // sources modulate its parameters (per channel). A pool whose arrays are narrower than
    // the channels gets the shared buffer, which every channel can read.
    ensureBufferPool();

    const auto& sharedPool = getBufferPool();
    const auto wantsChannels = ! hasSingleOutput() || incomingCount.load() != 0;
    const auto arraysFit = sharedPool->getNumChannels() >= channelCount;

    std::optional<WorkBuf<float>> buffer;
    std::optional<WorkArrayBuf<float>> array;

    if (wantsChannels && arraysFit)
    {
        array.emplace (takeBufferArray());
        record.output.channelBuffers = array->get();
    }
    else
    {
        buffer.emplace (takeBuffer());
        record.output.buffer = buffer->get();
    }

    const auto count = record.output.hasChannelBuffers() ? channelCount : 1;
    const auto cachedChannels = std::min (count, outputCache.getNumChannels());
    const auto bytes = numSamples * sizeof (float);

    // Reuse needs a cache that holds every channel; otherwise the source runs again rather
    // than hand on storage nobody wrote.
    if (samplesDone < blockLength || mustProcess() || cachedChannels < count)
    {
        process (record, numSamples, ChannelRange { 0, count - 1, false });

        for (std::size_t i = 0; i < cachedChannels; ++i)
            std::memcpy (outputCache.getChannel (i), record.output.getChannelPointer (record.channelsAlike ? 0 : i), bytes);
    }
    else
    {
        // Another voice already ran these samples: its output serves this one too.
        for (std::size_t i = 0; i < cachedChannels; ++i)
            std::memcpy (record.output.getChannelPointer (i), outputCache.getChannel (i), bytes);
    }

    setNumValues (count);
    bool changed = false;

    for (std::size_t i = 0; i < count; ++i)
        changed = storeValue (i, record.output.getChannelPointer (record.channelsAlike ? 0 : i)[0]) || changed;

    if (changed)
        markChanged();

    // Alike channels reach the nodes as one buffer: they need not compare them.
    if (record.channelsAlike && record.output.hasChannelBuffers())
        record.output = BlockBus (record.output.value, record.output.getChannelPointer (0));

    runNodes (record.output, numSamples);
    samplesDone += numSamples;
}

//==============================================================================
bool Modulator::addNode (ModulationNode& node)
{
    std::lock_guard<std::mutex> lock (nodesMutex);

    if (! pendingNodes.insert (&node).second)
        return false;

    const auto& own = node.getOwnParameterIds();
    parameterIds.insert (parameterIds.end(), own.begin(), own.end());
    publishNodes();
    return true;
}

void Modulator::removeNode (ModulationNode& node)
{
    std::lock_guard<std::mutex> lock (nodesMutex);

    if (pendingNodes.erase (&node) == 0)
        return;

    const auto& own = node.getOwnParameterIds();
    parameterIds.erase (std::remove_if (parameterIds.begin(), parameterIds.end(), [&] (const ParameterId& id)
                                        { return std::find (own.begin(), own.end(), id) != own.end(); }),
                        parameterIds.end());
    publishNodes();
}

void Modulator::publishNodes()
{
    activeNodes.publish ([this] (std::vector<ModulationNode*>& nodes)
    {
        nodes.assign (pendingNodes.begin(), pendingNodes.end());
    });
}

void Modulator::addParameterId (ParameterId id)
{
    std::lock_guard<std::mutex> lock (nodesMutex);
    parameterIds.push_back (id);
}

std::vector<ParameterId> Modulator::getParameterIds() const
{
    std::lock_guard<std::mutex> lock (nodesMutex);
    return parameterIds;
}

bool Modulator::ownsAnyOf (const std::vector<ParameterId>& ids) const
{
    return *ownsAnyOf (ids.data(), ids.data() + ids.size(), true);
}

std::optional<bool> Modulator::ownsAnyOf (const ParameterId* first, const ParameterId* last, bool wait) const
{
    std::unique_lock<std::mutex> lock (nodesMutex, std::defer_lock);

    if (wait)
        lock.lock();
    else if (! lock.try_lock())
        return std::nullopt;

    return std::any_of (first, last, [this] (const ParameterId& id)
                        { return std::find (parameterIds.begin(), parameterIds.end(), id) != parameterIds.end(); });
}

std::vector<ParameterId> Modulator::getDestinationIds() const
{
    std::vector<ParameterId> ids;
    appendDestinationIds (ids, true);
    return ids;
}

bool Modulator::appendDestinationIds (std::vector<ParameterId>& ids, bool wait) const
{
    std::unique_lock<std::mutex> lock (nodesMutex, std::defer_lock);

    if (wait)
        lock.lock();
    else if (! lock.try_lock())
        return false;

    for (auto* node : pendingNodes)
    {
        auto* destination = node->getDestination();

        if (node->getSourceIndex() == 0 || destination == nullptr)
            continue;

        ids.push_back (destination->id);

        if (auto* value = destination->getValueObject())
            value->setPerChannelValues (true);
    }

    return true;
}

std::vector<ModulationNode*> Modulator::getPendingNodes() const
{
    std::lock_guard<std::mutex> lock (nodesMutex);
    return { pendingNodes.begin(), pendingNodes.end() };
}

//==============================================================================
void Modulator::resetLevel() noexcept
{
    level.store (0);
    incomingCount.store (0);
}

bool Modulator::runsBefore (const Modulator* a, const Modulator* b) noexcept
{
    const auto levelA = a->getLevel();
    const auto levelB = b->getLevel();
    return levelA != levelB ? levelA > levelB : a->getIndex() < b->getIndex();
}

} // namespace Zenket::DSP
