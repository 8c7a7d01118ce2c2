#include "framework/core/DSPCore.h"

#include "framework/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace Zenket::DSP
{

DSPCore::DSPCore (std::shared_ptr<ParameterList> parametersToUse, PluginProperties propertiesToUse)
    : properties (std::move (propertiesToUse)),
      parameters (std::move (parametersToUse))
{
    receiveBlockCalls();
    bufferPool = std::make_shared<BufferPool<float>>();
    presetManager = std::make_unique<PresetManager> (parameters, properties.shortCode, properties.presetCategories);
    historyManager = std::make_unique<HistoryManager> (HistoryManager::defaultMaxDepth);

    initialiseVectorLibrary();

    parameters->setHistoryManager (historyManager.get());

    // The values borrow from the graph's pool, so the list is one of the core's pool users.
    setParameterList (parameters);
    addBufferPoolUser (*parameters);
    setBufferPool (bufferPool);

    for (auto* parameter : parameters->getStringParameters())
        parameter->setListener (&stringListener);

    for (auto* parameter : parameters->getStringArrayParameters())
        parameter->setListener (&stringArrayListener);

    randomManager = std::make_unique<RandomManager> (parameters);

    // Resets every parameter to its default and reports that, which clears the history.
    presetManager->setStateListener (this);
    historyManager->setStateListener (this);
    randomManager->setListener (this);

    if (properties.midi)
    {
        midiHandler = std::make_shared<MidiHandler>();
        addChild (midiHandler);
        eventBlocks.setCapacity (maxMidiEventsPerBlock);
    }
}

DSPCore::~DSPCore()
{
    // The list is shared and may outlive the core: it must not keep pointers into it.
    for (auto* parameter : parameters->getStringParameters())
        if (parameter->getListener() == &stringListener)
            parameter->setListener (nullptr);

    for (auto* parameter : parameters->getStringArrayParameters())
        if (parameter->getListener() == &stringArrayListener)
            parameter->setListener (nullptr);

    if (parameters->getHistoryManager() == historyManager.get())
        parameters->setHistoryManager (nullptr);

    synthEngine.reset();
    modulationManager.reset();
    midiHandler.reset();
    randomManager.reset();
    historyManager.reset();
    presetManager.reset();
    bufferPool.reset();
}

//==============================================================================
void DSPCore::discreteParameterChanged (ParameterId, float) {}
void DSPCore::stringParameterChanged (ParameterId, std::string) {}
void DSPCore::stringArrayParameterChanged (ParameterId, std::vector<StringArrayItem>) {}

//==============================================================================
void DSPCore::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    // The buffers are as long as the longest call the owner said it makes. Published first
    // too, so that blocks that size stores of their own by it find it in their prepare.
    callLength = requestedCallLength;
    auto published = bufferPool->getPublishedSizes();
    published.bufferLength = callLength;
    bufferPool->publishSizes (published);

    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    for (auto& table : inputChannels)
        table.setNumChannels (numChannelsToUse);

    for (auto& table : outputChannels)
        table.setNumChannels (numChannelsToUse);

    ++channelTablesVersion;

    // Children borrow one after another, but every modulated destination holds an array of
    // its own across the block.
    auto totals = getTotalBufferRequirements();
    totals.second += getDestinationArrayCount();

    bufferPool->publishSizes (totals.first, totals.second, numChannelsToUse, callLength);
    parameters->prepareValues (numChannelsToUse, (double) sampleRateToUse);

    // The rebuild allocates: it happens here, not in the first audio block.
    bufferPool->update();

    // The reset construction schedules (and any other still waiting) happens here, so the
    // first block's input reaches the chain like any later block's.
    applyPendingReset();
}

std::size_t DSPCore::getDestinationArrayCount() const noexcept
{
    const auto destinations = parameters->getModulationDestinations().size();

    // Only a destination a node routes to asks for an array, and one that routing left
    // gives its array back at its next block, while the ones newly routed take theirs in
    // that block: twice the nodes hold arrays at most across a change of the whole routing.
    // Without a manager, whatever asks is not known, so every destination keeps one.
    if (modulationManager == nullptr)
        return destinations;

    return std::min (destinations, 2 * modulationManager->getNodes().size());
}

void DSPCore::beginBlock (std::size_t numSamples)
{
    // The usual block has no pool to rebuild, no child that takes the call and no value to
    // visit: then only the modulation manager's start is left, and the other steps (and the
    // registers they need) stay in a call of their own.
    if (bufferPool->isUpdatePending() || hasBeginReceivingChildren() || parameters->hasValuesToBegin())
    {
        beginBlockSteps (numSamples);
        return;
    }

    if (modulationManager != nullptr)
        modulationManager->startBlock (numSamples);
}

void DSPCore::beginBlockSteps (std::size_t numSamples)
{
    bufferPool->update();
    beginChildBlocks (numSamples);

    if (modulationManager != nullptr)
        modulationManager->startBlock (numSamples);

    parameters->beginBlockValues (numSamples, getSampleOffset());
}

void DSPCore::endBlock (std::size_t numSamples)
{
    // Likewise the usual block ends with no display to serve, no child to end, no stop to
    // complete and no value to settle.
    if (hasVisualizerWork() || mayHaveChildEnds()
        || (modulationManager != nullptr && modulationManager->hasStopsToComplete()) || parameters->hasValuesToEnd())
        endBlockSteps (numSamples);
}

void DSPCore::endBlockSteps (std::size_t numSamples)
{
    parameters->postHeldBackDisplays();
    handOverVisualizerData();

    endChildBlocksAsRoot (numSamples);

    if (modulationManager != nullptr)
        modulationManager->finishBlock();

    parameters->endBlockValues (numSamples);
}

void DSPCore::applyPendingReset()
{
    // Taken before the reset: a request that arrives while it runs stays for the next block.
    // The glides go too: a change made just before the reset sounds from the first sample,
    // as it does in a fresh instance with the same settings.
    // The plain load first keeps the usual block (no reset asked for) free of a locked exchange.
    if (resetPending.load (std::memory_order_relaxed) && resetPending.exchange (false))
    {
        parameters->resetValues();
        resetAll();
    }
}

// The members marked inline in this file are called from it alone: the compiler may then
// fold them into their callers. A plain member of the plug-in module counts as replaceable
// from outside and stays a call, one of the many a short audio block pays for.
inline void DSPCore::handOverVisualizerData()
{
    auto& visualizers = parameters->getActiveVisualizers();
    const auto markStopReported = [] (Visualizable& visualizable) { visualizable.getVisualizerData().markStopReported(); };

    // No display attached: nothing is copied, and the records keep their values for the
    // hand-over that follows the next attach. A stop has nobody to be told, so it counts
    // as reported and its owner completes it; only a stop request, or a start the walk has
    // not seen, brings the walk in.
    if (! isVisualising())
    {
        if (visualizers.takeStopRequests() || visualizers.hasStartsSinceWalk())
            visualizers.forEachActive (markStopReported);

        return;
    }

    auto* receiver = listener.load();

    // Without a listener changes stay marked for a later one; stops count as reported.
    if (receiver == nullptr)
    {
        visualizers.forEachActive (markStopReported);
        return;
    }

    const auto numEntries = parameters->getParametersByIndex().size();
    const auto all = handOverAll.load (std::memory_order_relaxed) && handOverAll.exchange (false);

    visualizers.forEachActive ([&] (Visualizable& visualizable)
    {
        const auto id = visualizable.getParameterId();
        VisualizerData* record = nullptr;

        // A parameter's own record may present the values differently (in its plain form).
        if (id.index >= 0 && (std::size_t) id.index < numEntries)
            if (auto* parameter = parameters->getParameter (id))
                record = parameter->getVisualizerData();

        if (record == nullptr)
            record = &visualizable.getVisualizerData();

        // The values a display that just attached has not seen: one that holds still too.
        if (all)
            record->changed.exchange (1);

        record->handOver (id, *receiver);
    });
}

void DSPCore::visualizationStarted()
{
    handOverAll.store (true);
}

//==============================================================================
ChannelRange DSPCore::allChannelsOf (const ProcessBlock& block) noexcept
{
    const auto numChannels = block.getNumChannels();

    // With no channels the range is empty rather than wrapping round to the largest index.
    if (numChannels == 0)
        return { 1, 0, false };

    return { 0, numChannels - 1, false };
}

void DSPCore::processOnNotedThread (const std::vector<MidiData>& midi, std::size_t numSamples)
{
    numSamples = std::min (numSamples, callLength);

    // Before modulation and audio: a reset at the end would clear what this block wrote,
    // losing its input from every tail and restarting the modulators mid-block.
    applyPendingReset();

    // A modulation destination automated since the last block is routed here, before the
    // values and the sources run, so it is heard from this block whether or not a message
    // loop runs (the routing timer only steps in when this finds the routing busy).
    if (modulationManager != nullptr)
        modulationManager->applyRequestedRoutingWithoutWaiting();

    // Without MIDI handling the callback is one sub-block from sample 0: no event list to
    // build and walk.
    if (midiHandler == nullptr && synthEngine == nullptr)
    {
        if (numSamples == 0)
            return;

        if (getSampleOffset() != 0)
        {
            ProcessBlock::setSampleOffset (0);
            ParameterListUser::setParameterSampleOffset (0);
        }

        beginBlock (numSamples);
        runModulation (nullptr, 0, numSamples);
        processOutputs (numSamples);
        endBlock (numSamples);
        return;
    }

    processEventBlocks (midi, numSamples);
}

void DSPCore::processEventBlocks (const std::vector<MidiData>& midi, std::size_t numSamples)
{
    eventBlocks.reset (numSamples);

    if (midiHandler != nullptr)
    {
        midiHandler->beginBlock (numSamples);

        MidiHandlerData midiData;
        midiData.midi = &midi;
        midiData.eventBlocks = &eventBlocks;
        midiData.masterBendRange = BlockParameter<0> (2.0f, true);
        midiData.noteBendRange = BlockParameter<0> (48.0f, true);

        // The handler splits the block whatever its channel count.
        const auto handlerChannels = midiHandler->getNumChannels();
        midiHandler->process (midiData, numSamples, { 0, handlerChannels > 0 ? handlerChannels - 1 : 0, false });
        midiHandler->endBlock (numSamples);
    }

    for (const auto& block : eventBlocks)
    {
        if (block.start == block.end)
            continue;

        const auto start = (std::size_t) block.start;

        if (start != getSampleOffset())
        {
            ProcessBlock::setSampleOffset (start);
            ParameterListUser::setParameterSampleOffset (start);
        }

        const auto length = (std::size_t) (block.end - block.start);
        beginBlock (length);

        if (synthEngine != nullptr)
            runSynth (block, length);
        else
            runModulation (nullptr, 0, length);

        processOutputs (length);
        endBlock (length);
    }
}

inline void DSPCore::runModulation (VoiceKey voiceToUse, std::size_t voiceIndexToUse, std::size_t numSamples)
{
    // The usual block: the voice stands, and no source is routed (nothing to run and no
    // record to build). Checked here, so it costs no call.
    const auto sameVoice = [&] (const ParameterListUser& user)
    {
        return user.getVoice() == voiceToUse && user.getVoiceIndex() == voiceIndexToUse;
    };

    if (sameVoice (*this)
        && (modulationManager == nullptr || (sameVoice (*modulationManager) && ! modulationManager->hasSourcesToRun())))
        return;

    runModulationSources (voiceToUse, voiceIndexToUse, numSamples);
}

void DSPCore::runModulationSources (VoiceKey voiceToUse, std::size_t voiceIndexToUse, std::size_t numSamples)
{
    ParameterListUser::setVoice (voiceToUse, voiceIndexToUse);

    if (modulationManager == nullptr)
        return;

    modulationManager->setVoice (voiceToUse, voiceIndexToUse);

    // No source routed (the usual patch): nothing to run and no record to build.
    if (! modulationManager->hasSourcesToRun())
        return;

    modulationManager->runSources (getInputBus(), numSamples);
}

void DSPCore::runSynth (const EventBlock<MidiData>& block, std::size_t numSamples)
{
    for (const auto& message : block.events)
        synthEngine->handleMidiEvent (message);

    SynthEngineData engineData;
    engineData.inOut.setValues (getInputBus());

    if (synthParameterId.has_value())
        engineData.glideTime = getParameterValue (*synthParameterId);

    if (midiHandler != nullptr)
    {
        engineData.masterPitchBend = midiHandler->getBuffer (MidiValueType::masterPitchBend);
        engineData.notePitchBend = midiHandler->getBuffer (MidiValueType::notePitchBend);
    }

    const auto range = engineData.inOut.hasChannelBuffers() ? allChannelsOf (*synthEngine) : ChannelRange { 0, 0, false };
    synthEngine->process (engineData, numSamples, range);
}

void DSPCore::setBusCounts (std::size_t numInputBuses, std::size_t numOutputBuses, std::size_t numChannelsToUse)
{
    if (inputChannels.size() != numInputBuses)
        inputChannels.resize (numInputBuses);

    if (outputChannels.size() != numOutputBuses)
        outputChannels.resize (numOutputBuses);

    prepare (numChannelsToUse, getSampleRate());
}

void DSPCore::processOutputs (std::size_t numSamples)
{
    // The count read once: the chain never resizes the tables (only prepare does).
    const auto numOutputs = outputChannels.size();

    for (std::size_t i = 0; i < numOutputs; ++i)
        processCore (numSamples, i);
}

//==============================================================================
ModulationManager* DSPCore::getModulationManager()
{
    if (modulationManager == nullptr)
    {
        modulationManager = std::make_shared<ModulationManager> (parameters);
        addChild (modulationManager);
    }

    return modulationManager.get();
}

void DSPCore::setRandomManager (std::unique_ptr<RandomManager> newRandomManager)
{
    randomManager = std::move (newRandomManager);

    if (randomManager != nullptr)
        randomManager->setListener (this);
}

void DSPCore::setSynthEngine (std::shared_ptr<SynthEngine> engine)
{
    synthEngine = std::move (engine);

    if (synthEngine != nullptr)
    {
        if (eventBlocks.getCapacity() < maxMidiEventsPerBlock)
            eventBlocks.setCapacity (maxMidiEventsPerBlock);

        synthEngine->setListener (this);
        addChild (synthEngine);
        synthEngineCreated (synthEngine->getSynth());
    }
}

void DSPCore::randomise()
{
    historyManager->beginNewTransaction();

    if (randomManager != nullptr)
        randomManager->randomiseAll();

    // Closed at once, so the user's next edit does not merge into the run and one undo
    // takes back exactly the run.
    historyManager->beginNewTransaction();
}

//==============================================================================
void DSPCore::setParameterValue (Parameter& parameter, float value)
{
    // While this thread delivers a state change the parameter already holds its new value,
    // and the host's echo must not record a second undo event. Automation arriving on
    // another thread meanwhile is applied.
    if (! isInStateChangeOnThisThread())
    {
        if (isMessageThread())
            parameter.setValue (value);
        else
            parameter.setValueWithoutRecording (value);
    }

    if (parameter.isSystem)
        return;

    applyLinks (parameter.id, value);

    // Any thread but the message thread may be a host's audio thread, even one that has run
    // no process call yet (the first block's automation, a host moving the plug-in to another
    // worker): there a destination is only remembered, for the message thread to route. A
    // thread restoring a state is no audio thread, and its routing is in place when it returns.
    if (modulationManager != nullptr)
        modulationManager->discreteParameterChanged (parameter.id, value,
                                                     ! isMessageThread() && ! isInStateChangeOnThisThread());

    discreteParameterChanged (parameter.id, value);
}

bool DSPCore::applyDeferredRouting()
{
    workOffAudioThread();
    return modulationManager != nullptr && modulationManager->applyRequestedRouting();
}

Parameter* DSPCore::setParameterValue (std::string_view name, float value)
{
    auto* parameter = getParameter (name);

    if (parameter != nullptr)
        setParameterValue (*parameter, value);

    return parameter;
}

Parameter* DSPCore::getParameter (std::string_view name) const
{
    return dynamic_cast<Parameter*> (parameters->getParameter (name));
}

float DSPCore::getCurrentValue (ParameterId id) const
{
    const auto* parameter = parameters->getParameter (id);
    return parameter != nullptr ? parameter->getValue() : 0.0f;
}

void DSPCore::setStringArrayValue (ParameterId id, std::vector<std::optional<std::size_t>> positions)
{
    if (auto* parameter = parameters->getStringArrayParameter (id))
        parameter->setItemPositions (std::move (positions));
}

void DSPCore::requestParameterValue (ParameterId id, float value)
{
    if (auto* receiver = listener.load())
        receiver->parameterValueChanged (id, value);
}

//==============================================================================
void DSPCore::applyLinks (ParameterId id, float value)
{
    for (const auto& link : parameters->getLinks())
    {
        if (! evaluateCondition (link->condition))
            continue;

        const auto& members = link->members;

        // A change of what the condition reads can make the rule newly apply: every member
        // is brought in line with its current value.
        if (conditionNames (link->condition, id))
            for (const auto member : members)
                applyLinks (member, getCurrentValue (member));

        const auto found = std::find (members.begin(), members.end(), id);

        if (found == members.end())
            continue;

        const auto changedPosition = (std::size_t) (found - members.begin());

        for (std::size_t i = 0; i < members.size(); ++i)
        {
            const auto member = members[i];

            if (member == id)
                continue;

            switch (link->mode)
            {
                case ParameterLink::sameValue:
                    requestParameterValue (member, value);
                    break;

                case ParameterLink::exclusive:
                    // Halves away from zero: 0.5 already counts as on.
                    if (std::round (value) != 0.0f)
                        requestParameterValue (member, 0.0f);
                    break;

                case ParameterLink::ordered:
                {
                    const auto current = getCurrentValue (member);

                    if ((i < changedPosition && current > value) || (i > changedPosition && current < value))
                        requestParameterValue (member, value);

                    break;
                }

                default:
                    break;
            }
        }
    }
}

bool DSPCore::conditionNames (const UI::VisibilityConditionGroup& group, ParameterId id) const
{
    for (const auto& condition : group.conditions)
        if ((std::int64_t) condition.parameterIndex.value_or (0) == id.index)
            return true;

    for (const auto& nested : group.groups)
        if (conditionNames (nested, id))
            return true;

    return false;
}

bool DSPCore::evaluate (const UI::VisibilityCondition& condition) const
{
    // Only the index's value is read, as the design writes it.
    const auto v = getCurrentValue (ParameterId::of ((std::int64_t) condition.parameterIndex.value_or (0)));

    const auto inList = [&]
    {
        return std::find (condition.values.begin(), condition.values.end(), v) != condition.values.end();
    };

    switch (condition.comparison)
    {
        case UI::ConditionComparison::equal:
            return condition.values.empty() ? v == condition.value : inList();

        case UI::ConditionComparison::notEqual:
            return condition.values.empty() ? ! (v == condition.value) : ! inList();

        case UI::ConditionComparison::greater:
            return v > condition.value;

        case UI::ConditionComparison::less:
            return v < condition.value;

        default:
            return false;
    }
}

bool DSPCore::evaluateCondition (const UI::VisibilityConditionGroup& group) const
{
    const auto all = group.combination == UI::ConditionCombination::all;
    const auto any = group.combination == UI::ConditionCombination::any;

    for (const auto& condition : group.conditions)
    {
        const auto holds = evaluate (condition);

        if (any && holds)
            return true;

        if (all && ! holds)
            return false;
    }

    for (const auto& nested : group.groups)
    {
        const auto holds = evaluateCondition (nested);

        if (any && holds)
            return true;

        if (all && ! holds)
            return false;
    }

    // No short cut: every member held under all; none did under any (or another code).
    return all;
}

//==============================================================================
void DSPCore::stateChanged (bool valuesReplaced, bool presetChanged)
{
    // Marks this thread only; a nested change on the same thread keeps the mark until the
    // outer one ends.
    const auto previous = stateChangeThread.exchange (std::this_thread::get_id());

    struct Restore
    {
        std::atomic<std::thread::id>& thread;
        std::thread::id value;
        ~Restore() { thread.store (value); }
    } restore { stateChangeThread, previous };

    if (valuesReplaced)
        scheduleReset();

    if (auto* receiver = listener.load())
        receiver->stateChanged (valuesReplaced, presetChanged);

    if (presetChanged && historyManager != nullptr)
        historyManager->clear();
}

void DSPCore::StringListener::stringParameterChanged (ParameterId id, std::string text)
{
    owner.handleStringParameterChange (id, std::move (text));
}

void DSPCore::StringArrayListener::stringArrayParameterChanged (ParameterId id, std::vector<StringArrayItem> items)
{
    owner.handleStringArrayParameterChange (id, std::move (items));
}

void DSPCore::handleStringParameterChange (ParameterId id, std::string text)
{
    if (auto* receiver = listener.load())
        receiver->stringParameterChanged (id, text);

    // The product's hook runs with or without a listener, so changes made before the
    // processor or an editor listens still reach the signal chain.
    stringParameterChanged (id, std::move (text));
}

void DSPCore::handleStringArrayParameterChange (ParameterId id, std::vector<StringArrayItem> items)
{
    if (auto* receiver = listener.load())
        receiver->stringArrayParameterChanged (id, items);

    stringArrayParameterChanged (id, std::move (items));
}

//==============================================================================
VoiceKey DSPCore::getVoiceKey (const SynthVoice& synthVoice) noexcept
{
    // Voice numbers start at 1, so no voice's key is the null key of the path without one.
    return reinterpret_cast<VoiceKey> (static_cast<std::uintptr_t> (synthVoice.getVoiceNumber()));
}

void DSPCore::synthEngineCreated (Synth& synth)
{
    if (auto* user = dynamic_cast<ParameterListUser*> (&synth))
        addParameterListUser (*user);

    for (const auto& synthVoice : synth.getVoices())
    {
        if (auto* user = dynamic_cast<ParameterListUser*> (synthVoice.get()))
        {
            addParameterListUser (*user);
            user->setVoice (getVoiceKey (*synthVoice), 0);
        }
    }

    if (modulationManager != nullptr)
        modulationManager->setNumVoices (synth.getVoices().size());
}

void DSPCore::voiceStarted (SynthVoice& synthVoice)
{
    if (modulationManager != nullptr)
        modulationManager->voiceStarted (synthVoice.getVoiceNumber());
}

void DSPCore::voiceStopped (SynthVoice& synthVoice, int, SynthEngine&)
{
    if (modulationManager != nullptr)
        modulationManager->voiceStopped (synthVoice.getVoiceNumber());
}

void DSPCore::processVoiceInput (SynthVoice& synthVoice, std::size_t numSamples)
{
    runModulation (getVoiceKey (synthVoice), (std::size_t) std::max (synthVoice.getChannel(), 0), numSamples);
}

void DSPCore::processGlobalInput (std::size_t numSamples)
{
    runModulation (nullptr, 0, numSamples);
}

} // namespace Zenket::DSP
