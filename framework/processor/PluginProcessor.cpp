#include "framework/processor/PluginProcessor.h"

#include "framework/platform/StateText.h"
#include "framework/platform/JuceText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#if JUCE_USE_SSE_INTRINSICS
 #include <emmintrin.h>
#endif

namespace Zenket::DSP
{

namespace
{
    constexpr std::size_t editorMidiCapacity = 256;

    juce::String toString (const std::string& text) { return juce::String::fromUTF8 (text.c_str()); }

    /** Where a piece starting at start begins in the host's channel index; null for an
        index the buffer does not have (a slot without a channel is -1). */
    float* pieceChannel (float* const* channels, int numChannels, int index, std::size_t start) noexcept
    {
        if (index < 0 || index >= numChannels)
            return nullptr;

        return channels[index] + start;
    }

   #if JUCE_USE_SSE_INTRINSICS
    /** Denormals flush to zero for the block, as with juce::ScopedNoDenormals, and the
        register is as it was afterwards (its status bits too); but inline, and without the
        write on the way in when the host has set the flags already. The VST3 wrapper sets
        none for us, so the guard stays. */
    class BlockNoDenormals
    {
    public:
        BlockNoDenormals() noexcept : saved (_mm_getcsr())
        {
            if ((saved & flushFlags) != flushFlags)
                _mm_setcsr (saved | flushFlags);
        }

        // Always written back: the block's arithmetic raises the register's status bits.
        ~BlockNoDenormals() noexcept { _mm_setcsr (saved); }

        BlockNoDenormals (const BlockNoDenormals&) = delete;
        BlockNoDenormals& operator= (const BlockNoDenormals&) = delete;

    private:
        static constexpr unsigned int flushFlags = 0x8040; // flush-to-zero and denormals-are-zero
        const unsigned int saved;
    };
   #else
    using BlockNoDenormals = juce::ScopedNoDenormals;
   #endif

    // Test hosts and offline machines switch the check off with ZENKET_NO_VERSION_CHECK;
    // nothing outside the build chooses the address.
    std::unique_ptr<Zenket::PluginWebServices> makeBuildWebServices (Zenket::PluginWebServices::Listener& processor,
                                                                     const juce::String& currentVersion)
    {
        if (const auto* off = std::getenv ("ZENKET_NO_VERSION_CHECK"); off != nullptr && *off != 0)
            return nullptr;

        return std::make_unique<Zenket::PluginWebServices> (&processor, currentVersion);
    }
}

//==============================================================================
juce::AudioChannelSet PluginProcessor::channelSetFromCode (int code)
{
    using S = juce::AudioChannelSet;

    switch (code)
    {
        case 0: return S::mono();
        case 1: return S::stereo();
        case 2: return S::quadraphonic();
        case 3: return S::create5point0();
        case 4: return S::create5point1();
        case 5: return S::create6point0();
        case 6: return S::create7point0();
        case 7: return S::create7point1();
        case 8: return S::create7point1point2();
        case 9: return S::create7point0point4();
        case 10: return S::create7point1point4();
        default: return S::disabled();
    }
}

juce::AudioProcessor::BusesProperties PluginProcessor::makeBusesProperties (const std::vector<PluginProperties::Bus>& inputs,
                                                                            const std::vector<PluginProperties::Bus>& outputs)
{
    BusesProperties properties;

    for (const auto& bus : inputs)
        properties = properties.withInput (toString (bus.name), channelSetFromCode (bus.defaultLayout), true);

    for (const auto& bus : outputs)
        properties = properties.withOutput (toString (bus.name), channelSetFromCode (bus.defaultLayout), true);

    return properties;
}

//==============================================================================
PluginProcessor::PluginProcessor (std::unique_ptr<DSPCore> core, std::shared_ptr<UI::Design> designToUse, Identity identityToUse)
    : PluginProcessor (std::move (core), std::move (designToUse), std::move (identityToUse), makeBuildWebServices)
{
}

PluginProcessor::PluginProcessor (std::unique_ptr<DSPCore> core, std::shared_ptr<UI::Design> designToUse, Identity identityToUse,
                                  const WebServicesFactory& makeWebServices)
    : juce::AudioProcessor (makeBusesProperties (core->getProperties().inputs, core->getProperties().outputs)),
      identity (std::move (identityToUse)),
      dspCore (std::move (core)),
      design (std::move (designToUse))
{
    auto& presets = *dspCore->getPresetManager();
    presetScanner = std::make_unique<PresetScanner> (&presets);
    presets.setDirectoryManager (presetScanner.get());

    auto& list = *dspCore->getParameters();

    if (design != nullptr)
    {
        std::vector<PageGroup> groups;

        for (const auto& group : design->getPageGroups())
            groups.push_back ({ ParameterId::of ((std::int64_t) group.number), group.titles });

        list.addPageParameters (groups);
    }

    hostParameters.resize (list.getCount());
    systemHostParameters.resize (list.getSystemParametersByIndex().size());

    exposedParameters = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, "ExposedParameters",
                                                                               makeHostParameters (list.getExposedParameters()));
    hiddenParameters = std::make_unique<juce::AudioProcessorValueTreeState> (dummyProcessor, nullptr, "HiddenParameters",
                                                                              makeHostParameters (list.getHiddenParameters()));
    systemParameters = std::make_unique<juce::AudioProcessorValueTreeState> (dummyProcessor, nullptr, "SystemParameters",
                                                                              makeHostParameters (list.getSystemParameters()));
    parameterTrees = { exposedParameters.get(), hiddenParameters.get(), systemParameters.get() };

    const auto bind = [this] (const std::vector<Parameter*>& sublist, juce::AudioProcessorValueTreeState& tree,
                              std::vector<HostParameter>& table)
    {
        for (auto* parameter : sublist)
        {
            const auto id = toString (parameter->name);
            auto* host = tree.getParameter (id);

            if (host == nullptr)
                continue;

            tree.addParameterListener (id, this);
            const auto index = (std::size_t) parameter->id.index;

            if (index < table.size())
                table[index] = { parameter, host, &tree };
        }
    };

    bind (list.getExposedParameters(), *exposedParameters, hostParameters);
    bind (list.getHiddenParameters(), *hiddenParameters, hostParameters);
    bind (list.getSystemParameters(), *systemParameters, systemHostParameters);

    // Until the host announces its blocks the core keeps the shortest buffers: they grow to
    // the host's block in prepareToPlay, and an instance made and never played stays small.
    dspCore->setCallLength (DSPCore::callLengthFor (0));
    dspCore->setBusCounts ((std::size_t) getBusCount (true),
                           dspCore->getProperties().flatOutputs ? 1 : (std::size_t) getBusCount (false),
                           (std::size_t) getMainOutputChannelCount());

    dspCore->setPlayHeadInfo (&transport, nullptr);
    dspCore->setListener (this);

    editorMidi.reserve (editorMidiCapacity);
    editorMidiInBlock.reserve (editorMidiCapacity);
    hostMidi.reserve (maxMidiEventsPerBlock);
    blockMidi.reserve (maxMidiEventsPerBlock + editorMidiCapacity);
    pieceMidi.reserve (maxMidiEventsPerBlock + editorMidiCapacity);
    channelSlots.reserve (maxChannelSlots);

    // Without its worker thread the plug-in still loads; it only skips the version check.
    try
    {
        if (makeWebServices)
            webServices = makeWebServices (noticeRelay, identity.version);

        if (webServices != nullptr)
            webServices->start (toString (dspCore->getProperties().productCode));
    }
    catch (const std::system_error&)
    {
        webServices.reset();
    }
}

PluginProcessor::~PluginProcessor()
{
    // First, and outside the processing lock: its destructor waits for a running
    // new-version callback, which takes that lock.
    webServices.reset();

    // Each parameter listens on the one tree it was bound to.
    for (const auto* table : { &hostParameters, &systemHostParameters })
        for (const auto& entry : *table)
            if (entry.host != nullptr && entry.tree != nullptr)
                entry.tree->removeParameterListener (entry.host->getParameterID(), this);

    dspCore->setListener (nullptr);
}

//==============================================================================
bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // A set that no code names (-1) is allowed by no description.
    const auto codesOf = [] (const juce::Array<juce::AudioChannelSet>& buses)
    {
        std::vector<int> codes;

        for (const auto& set : buses)
        {
            auto code = -1;

            for (int candidate = 0; candidate <= 10 && code < 0; ++candidate)
                if (channelSetFromCode (candidate) == set)
                    code = candidate;

            codes.push_back (code);
        }

        return codes;
    };

    return dspCore->getProperties().isLayoutAccepted (codesOf (layout.inputBuses), codesOf (layout.outputBuses));
}

int PluginProcessor::getMainOutputChannelCount() const
{
    if (dspCore->getProperties().flatOutputs)
        return getTotalNumOutputChannels();

    return getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;
}

void PluginProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The work buffers are one of the host's blocks long; a longer block goes in pieces.
    dspCore->setCallLength (DSPCore::callLengthFor (maximumExpectedSamplesPerBlock));
    dspCore->prepare ((std::size_t) std::max (0, getMainOutputChannelCount()), (float) sampleRate);
    preparedSampleRate = sampleRate;
    channelSlotsStale.store (true, std::memory_order_release);

    if (parametersPushed)
        return;

    // Each entry already knows its parameter: no look-up by name for each of them.
    for (auto& entry : hostParameters)
        if (entry.host != nullptr && entry.parameter != nullptr)
            applyHostChangeOnThisThread (*entry.parameter, getHostValue (*entry.host));

    dspCore->getHistoryManager()->clear();
    parametersPushed = true;
}

void PluginProcessor::reset()
{
    dspCore->scheduleReset();
}

//==============================================================================
bool PluginProcessor::isAudioThread() const noexcept
{
    return dspCore->isAudioThread();
}

void PluginProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    dspCore->setNonRealtime (isNonRealtime);
}

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const BlockNoDenormals noDenormals;

    // Noted once for the block, in the core, which every layer below asks.
    dspCore->noteAudioThread();

    const auto latency = dspCore->getLatencySamples();

    if (latency != reportedLatency)
    {
        reportedLatency = latency;
        setLatencySamples (latency);
    }

    // The usual block is one piece (1 to the call length samples: one unsigned compare)
    // without events, from the host (its buffer's own array, read inline: isEmpty is a call
    // into JUCE) or queued by the editor: nothing to tell the editor, nothing to sort. The
    // editor's block list is filled only by taking the queue, and emptied after every use,
    // so with nothing queued it is empty. The pieces' list is left empty after every use too.
    const auto total = (std::size_t) buffer.getNumSamples();

    if (! editorMidiQueued.load (std::memory_order_acquire) && midi.data.isEmpty()
        && total - 1 < dspCore->getCallLength())
    {
        processPiece (buffer, pieceMidi, total, 0);
        return;
    }

    processBlockOtherwise (buffer, midi);
}

void PluginProcessor::processBlockOtherwise (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A block with nothing queued by the editor takes no lock at all. What it took is
    // cleared once played, so a block starts with none.
    if (editorMidiQueued.load (std::memory_order_acquire))
        takeEditorMidi();

    const auto hostHasMidi = ! midi.data.isEmpty();
    const auto total = (std::size_t) std::max (0, buffer.getNumSamples());

    // The queue may have been busy, or empty by the time it was taken: then the block is
    // still one plain piece when its length allows.
    if (! hostHasMidi && editorMidiInBlock.empty() && total > 0 && total <= dspCore->getCallLength())
    {
        processPiece (buffer, pieceMidi, total, 0);
        return;
    }

    processBlockInPieces (buffer, midi, hostHasMidi, total);
}

void PluginProcessor::takeEditorMidi()
{
    // Taken only when free; a message that misses this block plays in the next one.
    if (const juce::ScopedTryLock lock (editorMidiLock); lock.isLocked())
    {
        std::swap (editorMidi, editorMidiInBlock);
        editorMidiQueued.store (false, std::memory_order_relaxed);
    }
}

void PluginProcessor::processBlockInPieces (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, bool hostHasMidi,
                                            std::size_t total)
{
    if (hostHasMidi)
    {
        // Under the processing lock, so closing the editor waits for these notices.
        const ProcessingLock lock (processingLock());
        notifyEditorOfMidi (midi);
    }

    // Host events at sample 0, then the editor's, then the rest of the host's.
    blockMidi.clear();

    if (hostHasMidi || ! editorMidiInBlock.empty())
    {
        toMidiData (midi, hostMidi);

        for (const auto& event : hostMidi)
            if (event.samplePosition == 0 && blockMidi.size() < blockMidi.capacity())
                blockMidi.push_back (event);

        for (const auto& message : editorMidiInBlock)
            if (blockMidi.size() < blockMidi.capacity())
                blockMidi.emplace_back (message.getRawData(), (std::size_t) message.getRawDataSize(), 0);

        for (const auto& event : hostMidi)
            if (event.samplePosition != 0 && blockMidi.size() < blockMidi.capacity())
                blockMidi.push_back (event);
    }

    // The core takes at most its call length a call: longer host blocks go in pieces.
    const auto pieceLength = dspCore->getCallLength();

    for (std::size_t start = 0; start < total; start += pieceLength)
    {
        const auto n = std::min (pieceLength, total - start);
        pieceMidi.clear();

        for (const auto& event : blockMidi)
            if (event.samplePosition >= start && event.samplePosition < start + n)
                pieceMidi.emplace_back (event.data, event.size, event.samplePosition - start);

        processWithMidiData (buffer, pieceMidi, n, start);
    }

    pieceMidi.clear();
    editorMidiInBlock.clear();
}

void PluginProcessor::processWithMidiData (juce::AudioBuffer<float>& buffer, std::vector<MidiData>& midi,
                                           std::size_t numSamples, std::size_t startSample)
{
    processPiece (buffer, midi, numSamples, startSample);
}

// Folded into processBlock's usual block, which then pays for one call frame, not two.
__attribute__ ((always_inline)) inline void PluginProcessor::processPiece (juce::AudioBuffer<float>& buffer,
                                                                           std::vector<MidiData>& midi,
                                                                           std::size_t numSamples, std::size_t startSample)
{
    const ProcessingLock lock (processingLock());
    updateTransport (startSample);
    mapBusBuffers (buffer, startSample);
    dspCore->processOnNotedThread (midi, numSamples);
}

void PluginProcessor::notifyEditorOfMidi (const juce::MidiBuffer& midi) const
{
    auto* editor = editorListener;

    if (editor == nullptr)
        return;

    for (const auto metadata : midi)
    {
        const auto* bytes = metadata.data;

        if (metadata.numBytes < 1)
            continue;

        const auto type = bytes[0] & 0xf0;
        const auto data1 = metadata.numBytes > 1 ? bytes[1] : 0;
        const auto data2 = metadata.numBytes > 2 ? bytes[2] : 0;

        if (type == 0x90)
            editor->noteOnReceived (data1);
        else if (type == 0x80)
            editor->noteOffReceived (data1);
        else if (bytes[0] == 0xe0)
            editor->pitchBendReceived ((float) (data2 * 128 + data1) / 16383.0f);
        else if (type == 0xb0 && data1 == 1)
            editor->modWheelReceived ((float) data2 / 127.0f);
    }
}

// The members marked inline in this file are called from it alone: the compiler may then
// fold them into their callers. A plain member of the plug-in module counts as replaceable
// from outside and stays a call, one of the many a short audio block pays for.
__attribute__ ((always_inline)) inline void PluginProcessor::updateTransport (std::size_t startSample)
{
    // The host's position is the block's first sample: it is read for the first piece, and
    // each later piece of a long block starts that many samples on, in time and in beats.
    if (startSample > 0)
    {
        advanceTransport (startSample - transportPieceStart);
        transportPieceStart = startSample;
        // The transport has moved on from what the host reported: the next block reads it.
        transportReadVersion = 0;
        transportReadFrom = nullptr;
        return;
    }

    transportPieceStart = 0;
    auto* hostPlayHead = getPlayHead();

    if (hostPlayHead == nullptr)
        return;

    // A play head that versions its position and still has the version read last would
    // report what the transport already holds.
    const auto version = hostPlayHead->getPositionVersion();

    if (version == transportReadVersion && hostPlayHead == transportReadFrom)
        return;

    // One that keeps none (0) is read every time: no play head matches a null one.
    transportReadVersion = version;
    transportReadFrom = version != 0 ? hostPlayHead : nullptr;
    const auto position = hostPlayHead->getPosition();

    if (! position.hasValue())
        return;

    if (const auto bpm = position->getBpm())
        transport.bpm = *bpm;

    if (const auto ppq = position->getPpqPosition())
        transport.ppqPosition = *ppq;

    if (const auto signature = position->getTimeSignature())
    {
        transport.timeSigNumerator = (double) signature->numerator;
        transport.timeSigDenominator = signature->denominator;
    }

    if (const auto samples = position->getTimeInSamples())
        transport.timeInSamples = *samples;

    if (const auto loop = position->getLoopPoints())
    {
        transport.ppqLoopStart = loop->ppqStart;
        transport.ppqLoopEnd = loop->ppqEnd;
    }

    transport.isPlaying = position->getIsPlaying();
    transport.isLooping = position->getIsLooping();
}

inline void PluginProcessor::advanceTransport (std::size_t samples)
{
    if (! transport.isPlaying)
        return;

    transport.timeInSamples += (std::int64_t) samples;

    if (const auto rate = preparedSampleRate; rate > 0.0 && transport.bpm > 0.0)
    {
        transport.ppqPosition += (double) samples * transport.bpm / (60.0 * rate);

        const auto loopLength = transport.ppqLoopEnd - transport.ppqLoopStart;

        if (transport.isLooping && loopLength > 0.0 && transport.ppqPosition >= transport.ppqLoopEnd)
            transport.ppqPosition = transport.ppqLoopStart + std::fmod (transport.ppqPosition - transport.ppqLoopStart, loopLength);
    }
}

void PluginProcessor::processorLayoutsChanged()
{
    channelSlotsStale.store (true, std::memory_order_release);
}

template <typename Visit>
void PluginProcessor::forEachChannelSlot (Visit&& visit)
{
    auto& inputs = dspCore->getInputChannels();
    auto& outputs = dspCore->getOutputChannels();
    const auto flat = dspCore->getProperties().flatOutputs;

    for (std::size_t bus = 0; bus < inputs.size() && (int) bus < getBusCount (true); ++bus)
    {
        auto& table = inputs[bus];
        const auto width = (std::size_t) getChannelCountOfBus (true, (int) bus);

        for (std::size_t c = 0; c < table.getNumChannels(); ++c)
            visit (table, c, c < width ? getChannelIndexInProcessBlockBuffer (true, (int) bus, (int) c) : -1);
    }

    std::size_t flatPosition = 0;

    for (int bus = 0; bus < getBusCount (false); ++bus)
    {
        const auto width = (std::size_t) getChannelCountOfBus (false, bus);
        const auto tableIndex = flat ? (std::size_t) 0 : (std::size_t) bus;

        if (tableIndex >= outputs.size())
            break;

        auto& table = outputs[tableIndex];
        const auto first = flat ? flatPosition : (std::size_t) 0;

        for (std::size_t c = 0; c < width && first + c < table.getNumChannels(); ++c)
            visit (table, first + c, getChannelIndexInProcessBlockBuffer (false, bus, (int) c));

        flatPosition += width;
    }
}

void PluginProcessor::rebuildChannelSlots()
{
    channelSlots.clear();
    channelSlotsComplete = true;
    channelSlotsWidth = 0;
    mappedKey = noMapping;
    channelSlotsTablesVersion = dspCore->getChannelTablesVersion();

    forEachChannelSlot ([this] (BufferReferenceArray<float>& table, std::size_t channel, int index)
    {
        if (channelSlots.size() < channelSlots.capacity())
            channelSlots.push_back ({ table.getChannels() + channel, index });
        else
            channelSlotsComplete = false;

        channelSlotsWidth = std::max (channelSlotsWidth, (std::size_t) (index + 1));
    });
}

__attribute__ ((always_inline)) inline bool PluginProcessor::isSameMapping (float* const* channels) const noexcept
{
   #if JUCE_USE_SSE_INTRINSICS
    // A stereo host's two pointers in one compare of 16 bytes.
    if (mappedWidth == 2)
    {
        const auto given = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (channels));
        const auto kept = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (mappedChannels.data()));
        return _mm_movemask_epi8 (_mm_cmpeq_epi32 (given, kept)) == 0xffff;
    }
   #endif

    // A plain loop without a branch per channel: the usual few cost less than a call to
    // compare memory.
    auto same = true;

    for (std::size_t c = 0; c < mappedWidth; ++c)
        same = same & (channels[c] == mappedChannels[c]);

    return same;
}

__attribute__ ((always_inline)) inline void PluginProcessor::mapBusBuffers (juce::AudioBuffer<float>& buffer, std::size_t startSample)
{
    // Which buffer channel goes to which table slot depends only on the layout and the
    // tables' sizes: it is worked out again when either changes, not in every block.
    const auto stale = channelSlotsStale.load (std::memory_order_acquire)
                       && channelSlotsStale.exchange (false, std::memory_order_acq_rel);

    if (stale || channelSlotsTablesVersion != dspCore->getChannelTablesVersion())
        rebuildChannelSlots();

    // Marks the buffer written, as asking for each channel's write pointer does.
    auto* const* channels = buffer.getArrayOfWritePointers();
    const auto numChannels = buffer.getNumChannels();

    // Hosts mostly hand over the same buffers block after block, but may pass others in any
    // block: the entries are filled again only when a pointer the slots read, the channel
    // count or the piece's start differs from the last fill. With the same count the width
    // is the fill's too (only a rebuild of the slots, which ends the mapping, changes it).
    // A mapping is current only after a fill of complete slots, so this comes first.
    if (mappingKey (numChannels, startSample) == mappedKey && isSameMapping (channels))
        return;

    fillChannelSlots (channels, numChannels, startSample);
}

void PluginProcessor::fillChannelSlots (float* const* channels, int numChannels, std::size_t startSample)
{
    if (! channelSlotsComplete)
    {
        // More slots than were reserved: the same mapping, looked up as it goes.
        forEachChannelSlot ([&] (BufferReferenceArray<float>& table, std::size_t channel, int index)
        {
            table.setChannel (channel, pieceChannel (channels, numChannels, index, startSample));
        });

        return;
    }

    const auto width = std::min (channelSlotsWidth, (std::size_t) std::max (0, numChannels));

    for (const auto& slot : channelSlots)
        *slot.entry = pieceChannel (channels, numChannels, slot.bufferIndex, startSample);

    mappedKey = noMapping;

    if (width <= mappedChannels.size())
    {
        std::copy (channels, channels + width, mappedChannels.begin());
        mappedKey = mappingKey (numChannels, startSample);
        mappedWidth = width;
    }
}

//==============================================================================
void PluginProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // The id as a view of the string's own UTF-8: no copy on the audio thread.
    auto* parameter = dspCore->getParameter (std::string_view (parameterID.toRawUTF8(), parameterID.getNumBytesAsUTF8()));

    if (parameter == nullptr)
        return;

    // A float host parameter's own value: the one passed here was mapped to 0..1 and back.
    const auto& table = parameter->isSystem ? systemHostParameters : hostParameters;
    const auto index = (std::size_t) parameter->id.index;

    if (index < table.size())
        if (auto* floating = dynamic_cast<const juce::AudioParameterFloat*> (table[index].host))
            newValue = getHostValue (*floating);

    applyHostChangeOnThisThread (*parameter, newValue);
}

void PluginProcessor::applyHostChangeOnThisThread (Parameter& parameter, float newValue)
{
    // Only the message thread waits for the parameter lock. Automation on the host's audio
    // thread goes straight to the core's atomic targets, and so does a change on a thread we
    // do not know (a host's first block before it is recorded, a new worker), which may be
    // an audio thread too: it takes the lock only when it is free, and otherwise applies the
    // change as the audio thread does, beside the holder (no undo event, routing
    // remembered), so it neither waits nor gets lost.
    if (isAudioThread())
    {
        applyHostChange (parameter, newValue);
        return;
    }

    if (dspCore->isMessageThread())
    {
        const juce::ScopedLock lock (parameterLock);
        applyHostChange (parameter, newValue);
        return;
    }

    const juce::ScopedTryLock lock (parameterLock);
    applyHostChange (parameter, newValue);
}

void PluginProcessor::applyHostChange (Parameter& parameter, float value)
{
    dspCore->setParameterValue (parameter, value);
    hostParameterChanged (parameter.id, value, parameter.isSystem);

    notifyEditor ([&] (Listener& editor) { editor.parameterValueChanged (parameter.id, value, parameter.isSystem); });
}

void PluginProcessor::setHostValue (juce::RangedAudioParameter& host, float value)
{
    const auto& range = host.getNormalisableRange();
    host.setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (value)));
}

void PluginProcessor::stateChanged (bool, bool)
{
    const bool wasEnabled = hostSyncEnabled.exchange (false);

    auto& list = *dspCore->getParameters();
    const std::vector<const std::vector<Parameter*>*> sublists { &list.getExposedParameters(), &list.getHiddenParameters(),
                                                                 &list.getSystemParameters() };

    for (std::size_t k = 0; k < sublists.size(); ++k)
    {
        for (auto* parameter : *sublists[k])
        {
            auto* host = parameterTrees[k]->getParameter (toString (parameter->name));

            if (host != nullptr && ! hostShowsValue (*host, parameter->getValue()))
                setHostValue (*host, parameter->getValue());
        }
    }

    hostSyncEnabled = wasEnabled;
}

void PluginProcessor::parameterValueChanged (ParameterId id, float value)
{
    const auto index = (std::size_t) id.index;

    if (! id.isValid() || index >= hostParameters.size())
        return;

    auto* host = hostParameters[index].host;

    if (host == nullptr || ! hostSyncEnabled || hostShowsValue (*host, value))
        return;

    setHostValue (*host, value);
}

void PluginProcessor::stringParameterChanged (ParameterId id, std::string text)
{
    notifyEditor ([&] (Listener& editor) { editor.stringParameterChanged (id, std::move (text)); });
}

void PluginProcessor::stringArrayParameterChanged (ParameterId id, std::vector<DSPCore::StringArrayItem> items)
{
    notifyEditor ([&] (Listener& editor) { editor.stringArrayParameterChanged (id, std::move (items)); });
}

void PluginProcessor::visualizerDataReady (ParameterId id, const float* values, std::size_t count, float minimum,
                                           float maximum, float centre)
{
    // Called on the audio thread inside process, which holds the processing lock.
    if (auto* editor = editorListener)
        editor->visualizerDataReady (id, values, count, minimum, maximum, centre);
}

void PluginProcessor::visualizerStopped (ParameterId id)
{
    notifyEditor ([&] (Listener& editor) { editor.visualizerStopped (id); });
}

void PluginProcessor::newVersionAvailable (const juce::String& current, const juce::String& latest)
{
    const ProcessingLock lock (processingLock());

    if (editorListener != nullptr)
        editorListener->newVersionAvailable (current, latest);

    newVersionNotice = [current, latest] (Listener* listener) { listener->newVersionAvailable (current, latest); };
}

//==============================================================================
void PluginProcessor::setEditorListener (Listener* listener)
{
    {
        const ProcessingLock lock (processingLock());
        editorListener = listener;
    }

    if (listener == nullptr)
        return;

    auto& list = *dspCore->getParameters();

    for (auto* parameter : list.getParameters())
        listener->parameterValueChanged (parameter->id, parameter->getValue(), false);

    for (auto* parameter : list.getStringParameters())
        listener->stringParameterChanged (parameter->id, parameter->getValue());

    for (auto* parameter : list.getSystemParameters())
        listener->parameterValueChanged (parameter->id, parameter->getValue(), true);

    {
        const ProcessingLock lock (processingLock());

        if (newVersionNotice)
            newVersionNotice (listener);
    }

    setVisualising (true);
}

void PluginProcessor::removeEditorListener()
{
    {
        const ProcessingLock lock (processingLock());
        editorListener = nullptr;
    }

    setVisualising (false);
}

void PluginProcessor::setVisualising (bool on)
{
    dspCore->setVisualizing (on);
}

void PluginProcessor::undo() { dspCore->getHistoryManager()->undo(); }
void PluginProcessor::redo() { dspCore->getHistoryManager()->redo(); }
bool PluginProcessor::canRedo() { return dspCore->getHistoryManager()->canRedo(); }

bool PluginProcessor::canUndo()
{
    const auto can = dspCore->getHistoryManager()->canUndo();
    dspCore->getPresetManager()->setHasUnsavedEdits (can);
    return can;
}

void PluginProcessor::randomise() { dspCore->randomise(); }

void PluginProcessor::applyDeferredRoutingFromEditor()
{
    dspCore->applyDeferredRouting();
    routingTimer.appliedElsewhere();
}

ParametersData::Binding PluginProcessor::getBinding (std::size_t index) const noexcept
{
    if (index >= hostParameters.size())
        return {};

    const auto& entry = hostParameters[index];
    return { entry.parameter, entry.host, entry.tree };
}

void PluginProcessor::setStringArrayValue (ParameterId id, std::vector<std::optional<std::size_t>> positions)
{
    dspCore->setStringArrayValue (id, std::move (positions));
}

void PluginProcessor::addEditorMidi (const juce::MidiMessage& message)
{
    const juce::ScopedLock lock (editorMidiLock);

    // The queue never grows on the way to the audio thread.
    if (editorMidi.size() < editorMidi.capacity())
    {
        editorMidi.push_back (message);
        editorMidiQueued.store (true, std::memory_order_release);
    }
}

//==============================================================================
void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto bytes = Platform::encodeUtf16LittleEndian (dspCore->getPresetManager()->getStateText());
    destData.replaceAll (bytes.data(), bytes.size());
}

void PluginProcessor::setStateInformation (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return;

    // A state the preset manager refuses leaves the current one in place, and the manager
    // keeps the reason for the editor; nothing of it reaches the host.
    try
    {
        // Our states are JSON objects. The preset manager reads an empty document as all
        // defaults, which from a host would be a blob of zeros wiping the patch.
        auto& presets = *dspCore->getPresetManager();

        if (! presets.readState (Platform::decodeStateText (data, (std::size_t) size), true))
        {
            const auto reason = Platform::fromUtf8 (presets.getStateRefusal());
            notifyEditor ([&] (Listener& editor) { editor.stateRefused (reason); });
        }
    }
    catch (...)
    {
    }
}

} // namespace Zenket::DSP
