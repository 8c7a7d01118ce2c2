#pragma once

#include "framework/dsp/Buffer.h"
#include "framework/dsp/BufferPool.h"
#include "framework/dsp/EventBlock.h"
#include "framework/dsp/HistoryManager.h"
#include "framework/dsp/MidiData.h"
#include "framework/dsp/MidiHandler.h"
#include "framework/dsp/PluginProperties.h"
#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/ProcessBlockData.h"
#include "framework/dsp/StateListener.h"
#include "framework/dsp/SynthEngine.h"
#include "framework/modulation/ModulationManager.h"
#include "framework/parameters/RandomManager.h"
#include "framework/parameters/Parameter.h"
#include "framework/dsp/ParameterId.h"
#include "framework/parameters/ParameterList.h"
#include "framework/parameters/ParameterListUser.h"
#include "framework/parameters/StringArrayParameter.h"
#include "framework/parameters/StringParameter.h"
#include "framework/presets/PresetManager.h"
#include "framework/parameters/VisibilityCondition.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Zenket::DSP
{

/** The root of the processing graph and the owner of what the audio side needs besides the
    parameters: the buffer pool, presets, undo history, randomiser, and the optional MIDI
    handler, synth engine and modulation manager.

    A product derives its core from this class, supplies its buffer requirements and its
    signal chain (processCore, once per output bus and sub-block) and may react to parameter
    changes through the three hooks. Every change of a parameter that is not the audio
    thread's own smoothing passes through here (setParameterValue, stateChanged and the
    string listeners), and the editor asks it whether design conditions hold.
*/
class DSPCore : public ProcessBlock,
                public ParameterListUser,
                public StateListener,
                public SynthEngine::Listener
{
public:
    using StringArrayItem = ArrayParameter<std::string>::Item;

    /** Most samples one process call ever takes. */
    static constexpr std::size_t maxBlockSize = bufferPoolBufferSize;

    /** The most samples a call takes from the next prepare on (held to 1 to maxBlockSize;
        maxBlockSize until set): the length of the work and parameter-value buffers, so an
        owner that makes short calls keeps short buffers. Longer calls are cut to it. While
        no block runs. */
    void setCallLength (std::size_t length) noexcept { requestedCallLength = std::clamp<std::size_t> (length, 1, maxBlockSize); }

    /** The call length in force since the last prepare. */
    std::size_t getCallLength() const noexcept { return callLength; }

    /** The call length for a host's announced largest block: the power of two at or above
        it, at least 64 (a host that overshoots its announcement a little is still one call). */
    static std::size_t callLengthFor (int hostBlockSize) noexcept
    {
        std::size_t length = 64;

        while (length < maxBlockSize && (int) length < hostBlockSize)
            length *= 2;

        return length;
    }

    /** How the core tells its owner (the plug-in processor) what happened on its side. Each
        call comes on the thread that caused it; a receiver that needs another thread queues
        the call itself. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void stateChanged (bool valuesReplaced, bool presetChanged) = 0;

        /** The core asks for another parameter to take a value (a link rule). */
        virtual void parameterValueChanged (ParameterId id, float value) = 0;

        virtual void stringParameterChanged (ParameterId id, std::string text) = 0;
        virtual void stringArrayParameterChanged (ParameterId id, std::vector<StringArrayItem> items) = 0;

        /** Audio thread. values stay valid until the next hand-over of the same display. */
        virtual void visualizerDataReady (ParameterId id, const float* values, std::size_t count, float minimum,
                                          float maximum, float centre) = 0;

        /** Audio thread: no more values come for the display until it starts again. */
        virtual void visualizerStopped (ParameterId id) = 0;
    };

    DSPCore (std::shared_ptr<ParameterList> parameters, PluginProperties properties);
    ~DSPCore() override;

    //==============================================================================
    /** Prepares the graph and the parameter values, sizes the channel tables, publishes
        the pool sizes and rebuilds the pool, so the first block allocates nothing, then
        carries out a pending reset (the one construction schedules). A sample rate of 0
        (before the host's first prepare) is passed on as it is; the core itself divides
        nothing by it. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    void beginBlock (std::size_t numSamples) override;

    /** Hands visualiser data over (while a display is attached: the graph visualises),
        ends the block in the graph and the values. */
    void endBlock (std::size_t numSamples) override;

    void resetChannel (std::size_t) override {}
    void reset() override {}

    /** A display attached: the next hand-over gives every display's values, changed or not,
        since the new one has seen none. A product core that overrides this calls it. */
    void visualizationStarted() override;
    void visualizationStopped() override {}

    virtual int getLatencySamples() const { return 0; }

    /** The product's hooks; empty here. discreteParameterChanged is called for every change
        of a numeric, non-system parameter with the value as it was passed in. */
    virtual void discreteParameterChanged (ParameterId id, float value);
    virtual void stringParameterChanged (ParameterId id, std::string text);
    virtual void stringArrayParameterChanged (ParameterId id, std::vector<StringArrayItem> items);

    /** The product's signal chain for one output bus and one sub-block. */
    virtual void processCore (std::size_t numSamples, std::size_t outputBusIndex) = 0;

    //==============================================================================
    /** One audio callback, at most getCallLength() samples (more are cut to that). A reset
        requested since the previous callback runs first, then the modulation routing that
        automation asked for meanwhile, before modulation and audio. Split at note
        events when a MIDI handler exists, otherwise one sub-block from sample 0. Audio
        thread, under the processor's processing lock. */
    void process (const std::vector<MidiData>& midi, std::size_t numSamples)
    {
        noteAudioThread();
        processOnNotedThread (midi, numSamples);
    }

    /** process for a caller that has noted the calling thread already in this callback
        (the plug-in processor does at the top of every host block), so that it is looked
        up once per block and not in every layer. */
    void processOnNotedThread (const std::vector<MidiData>& midi, std::size_t numSamples);

    /** Records the calling thread as the audio thread; a plain load first, so the usual
        callback, on the thread of the last, does no locked store. */
    void noteAudioThread() noexcept
    {
        if (const auto self = std::this_thread::get_id(); audioThread.load (std::memory_order_relaxed) != self)
            audioThread.store (self);
    }

    /** Resizes the channel tables when their counts differ, then prepares with the current
        sample rate. */
    void setBusCounts (std::size_t numInputBuses, std::size_t numOutputBuses, std::size_t numChannelsToUse);

    /** The first input table, or output table index, at the current sample offset; a
        missing table reads the constant 0. (Here, so the chain's call takes no extra one.) */
    BlockBus getInputBus() const noexcept
    {
        if (inputChannels.empty())
            return BlockBus (0.0f, nullptr, nullptr, getSampleOffset());

        return BlockBus (0.0f, nullptr, const_cast<float**> (inputChannels.front().getChannels()), getSampleOffset());
    }

    BlockBus getOutputBus (std::size_t index) const noexcept
    {
        if (index >= outputChannels.size())
            return BlockBus (0.0f, nullptr, nullptr, getSampleOffset());

        return BlockBus (0.0f, nullptr, const_cast<float**> (outputChannels[index].getChannels()), getSampleOffset());
    }

    /** processCore for every output bus, in order. */
    void processOutputs (std::size_t numSamples);

    /** Tables the processor fills with the host's channel pointers before every process. */
    std::vector<BufferReferenceArray<float>>& getInputChannels() noexcept { return inputChannels; }
    std::vector<BufferReferenceArray<float>>& getOutputChannels() noexcept { return outputChannels; }

    /** Moves on whenever the tables may have been resized (every prepare, so every change
        of the bus counts too): a filler that keeps its mapping compares this. */
    std::uint64_t getChannelTablesVersion() const noexcept { return channelTablesVersion; }

    //==============================================================================
    /** Made on first call and added to the graph once. */
    ModulationManager* getModulationManager();

    /** The pool arrays prepare keeps for modulated destinations: one per destination, or,
        with a modulation manager, no more than its nodes can route to across a change. */
    std::size_t getDestinationArrayCount() const noexcept;

    PresetManager* getPresetManager() const noexcept { return presetManager.get(); }
    HistoryManager* getHistoryManager() const noexcept { return historyManager.get(); }
    RandomManager* getRandomManager() const noexcept { return randomManager.get(); }
    MidiHandler* getMidiHandler() const noexcept { return midiHandler.get(); }
    SynthEngine* getSynthEngine() const noexcept { return synthEngine.get(); }
    const PluginProperties& getProperties() const noexcept { return properties; }
    const std::shared_ptr<ParameterList>& getParameters() const noexcept { return parameters; }
    const std::shared_ptr<BufferPool<float>>& getSharedBufferPool() const noexcept { return bufferPool; }

    void setListener (Listener* newListener) noexcept { listener.store (newListener); }
    Listener* getListener() const noexcept { return listener.load(); }

    /** Replaces the randomiser (the old one is deleted) and becomes its state listener. */
    void setRandomManager (std::unique_ptr<RandomManager> newRandomManager);

    /** Installs an instrument: the engine becomes a block of the graph and reports to the
        core, and its synth and voices are registered (synthEngineCreated). Before prepare. */
    void setSynthEngine (std::shared_ptr<SynthEngine> engine);

    /** The parameter whose value the synth path hands to the engine as its glide time. */
    void setSynthParameterId (std::optional<ParameterId> id) noexcept { synthParameterId = id; }

    /** One new undo transaction, then one randomise run. */
    void randomise();

    /** Every block of the graph is reset at the start of the next audio block. Any thread. */
    void scheduleReset() noexcept { resetPending.store (true); }

    /** Carries out a scheduled reset once; a reset requested meanwhile waits for the next call. */
    void applyPendingReset();

    bool isResetPending() const noexcept { return resetPending.load(); }

    //==============================================================================
    /** The path of every numeric change (host, editor): sets the parameter (unless this
        thread is delivering a state change, when it already holds its value), and for a
        non-system parameter applies the link rules and tells the modulation manager and the
        product. A change on the message thread is a user's and records an undo event; one
        on any other thread (host automation) is applied without one, allocating nothing.
        On any thread but the message thread (an audio thread, known or not yet), unless
        it is delivering a state change, a modulation destination is only remembered (see
        applyDeferredRouting). */
    void setParameterValue (Parameter& parameter, float value);

    /** The same by name; null, with nothing changed, for a name that is not registered. */
    Parameter* setParameterValue (std::string_view name, float value);

    /** Null for a name that is not registered or not a numeric parameter. */
    Parameter* getParameter (std::string_view name) const;

    /** Routing thread (the processor's timer): applies the modulation destinations that
        host automation asked for on the audio thread and that the start of an audio block
        (which routes them itself when the routing is free) has not. True when there were any. */
    bool applyDeferredRouting();

    /** Routing thread (the processor's timer), and so never an audio thread: the product's
        chance to do what must not happen on one (see VarneDSPCore). Does nothing here. */
    virtual void workOffAudioThread() {}

    /** Whether the host renders offline (its non-realtime mode, e.g. a bounce), as the
        plug-in processor was last told; any thread. No deadline holds the audio thread then,
        so the product may do there what it otherwise leaves to workOffAudioThread, whose
        timer would lag a render running faster than real time. */
    void setNonRealtime (bool offline) noexcept { nonRealtime.store (offline, std::memory_order_relaxed); }
    bool isNonRealtime() const noexcept { return nonRealtime.load (std::memory_order_relaxed); }

    /** Whether the calling thread is the one that ran the latest process call (or was
        noted by noteAudioThread since). */
    bool isAudioThread() const noexcept { return std::this_thread::get_id() == audioThread.load(); }

    /** The thread whose changes are recorded for undo; the constructing thread until set. */
    void setMessageThread (std::thread::id id) noexcept { messageThread.store (id); }
    bool isMessageThread() const noexcept { return std::this_thread::get_id() == messageThread.load(); }

    /** The current value of the numeric parameter at the id's index; 0 for an entry that is
        not numeric. An index past the list raises std::out_of_range. */
    float getCurrentValue (ParameterId id) const;

    /** Positions into the string-array parameter's items (see ArrayParameter). */
    void setStringArrayValue (ParameterId id, std::vector<std::optional<std::size_t>> positions);

    /** Asks the owner to set the parameter; dropped while no listener is set. */
    void requestParameterValue (ParameterId id, float value);

    /** Whether the group holds for the current parameter values. Exact float comparisons; an
        empty group holds under all and fails under any. Any thread that may read values. */
    bool evaluateCondition (const UI::VisibilityConditionGroup& group) const;

    /** Values replaced (a preset, undo, randomise): schedules a reset, tells the owner, and
        clears the undo history on a preset change. */
    void stateChanged (bool valuesReplaced, bool presetChanged) override;

    /** Whether some thread is delivering a state change. */
    bool isInStateChange() const noexcept { return stateChangeThread.load() != std::thread::id(); }

    /** Whether the calling thread is: only its own echoes are skipped, so automation that
        arrives meanwhile on another thread still lands. */
    bool isInStateChangeOnThisThread() const noexcept { return stateChangeThread.load() == std::this_thread::get_id(); }

    //==============================================================================
    void synthEngineCreated (Synth& synth) override;
    void voiceStarted (SynthVoice& synthVoice) override;
    void voiceStopped (SynthVoice& synthVoice, int note, SynthEngine& engine) override;
    void processVoiceInput (SynthVoice& synthVoice, std::size_t numSamples) override;
    void processGlobalInput (std::size_t numSamples) override;

    /** The key a synth voice's values and modulator outputs are filed under. */
    static VoiceKey getVoiceKey (const SynthVoice& synthVoice) noexcept;

private:
    // The core listens to string and string-array parameters through these, so that the
    // product's hooks of the same names never replace the forwarding to the owner.
    class StringListener final : public StringParameter::Listener
    {
    public:
        explicit StringListener (DSPCore& ownerToUse) noexcept : owner (ownerToUse) {}
        void stringParameterChanged (ParameterId id, std::string text) override;

    private:
        DSPCore& owner;
    };

    class StringArrayListener final : public ArrayParameter<std::string>::Listener
    {
    public:
        explicit StringArrayListener (DSPCore& ownerToUse) noexcept : owner (ownerToUse) {}
        void stringArrayParameterChanged (ParameterId id, std::vector<StringArrayItem> items) override;

    private:
        DSPCore& owner;
    };

    void handleStringParameterChange (ParameterId id, std::string text);
    void handleStringArrayParameterChange (ParameterId id, std::vector<StringArrayItem> items);

    void applyLinks (ParameterId id, float value);
    bool conditionNames (const UI::VisibilityConditionGroup& group, ParameterId id) const;
    bool evaluate (const UI::VisibilityCondition& condition) const;

    /** beginBlock and endBlock in full, for a block that has any of their work. */
    void beginBlockSteps (std::size_t numSamples);
    void endBlockSteps (std::size_t numSamples);

    /** Whether the end of block has visualiser work: a member that may display, and with
        no display attached only a stop to count as told or a start the walk has not seen
        (one walk then finds whether the registry idles, so that the usual block pays the
        registry's one test alone). */
    bool hasVisualizerWork() const noexcept
    {
        const auto& visualizers = parameters->getActiveVisualizers();
        return visualizers.mayHaveActive()
               && (isVisualising() || visualizers.hasStopRequests() || visualizers.hasStartsSinceWalk());
    }

    void handOverVisualizerData();

    /** The callback split at note events (a MIDI handler or synth exists): a function of
        its own, so the usual callback without either carries none of its set-up. */
    void processEventBlocks (const std::vector<MidiData>& midi, std::size_t numSamples);

    void runModulation (VoiceKey voiceToUse, std::size_t voiceIndexToUse, std::size_t numSamples);
    void runModulationSources (VoiceKey voiceToUse, std::size_t voiceIndexToUse, std::size_t numSamples);
    void runSynth (const EventBlock<MidiData>& block, std::size_t numSamples);

    static ChannelRange allChannelsOf (const ProcessBlock& block) noexcept;

    std::vector<BufferReferenceArray<float>> inputChannels;
    std::vector<BufferReferenceArray<float>> outputChannels;
    std::uint64_t channelTablesVersion = 0;

    // Set while no block runs; the one asked for is taken by the next prepare.
    std::size_t requestedCallLength = maxBlockSize;
    std::size_t callLength = maxBlockSize;
    BlockDataPlaceholder data;
    std::optional<ParameterId> synthParameterId;
    PluginProperties properties;
    std::atomic<Listener*> listener { nullptr };
    std::shared_ptr<ParameterList> parameters;
    std::shared_ptr<BufferPool<float>> bufferPool;
    std::unique_ptr<PresetManager> presetManager;
    std::unique_ptr<HistoryManager> historyManager;
    std::unique_ptr<RandomManager> randomManager;
    std::shared_ptr<MidiHandler> midiHandler;
    std::shared_ptr<ModulationManager> modulationManager;
    std::shared_ptr<SynthEngine> synthEngine;

    // Requested on the message thread, taken at the start of an audio block (or in prepare).
    std::atomic<bool> resetPending { false };

    // Raised when a display attaches, taken by the next hand-over.
    std::atomic<bool> handOverAll { false };

    // The thread that delivers a state change, or no thread; read by setParameterValue,
    // which the host may call from its audio thread.
    std::atomic<std::thread::id> stateChangeThread {};
    std::atomic<std::thread::id> messageThread { std::this_thread::get_id() };
    std::atomic<std::thread::id> audioThread {};
    std::atomic<bool> nonRealtime { false };

    StringListener stringListener { *this };
    StringArrayListener stringArrayListener { *this };

    // Sized for the most events a block can carry when a MIDI handler or synth engine comes
    // (only they split a block at events), so that splitting never allocates and no event is
    // dropped; a core without either keeps it empty.
    EventBlockList<MidiData> eventBlocks { 0 };
};

} // namespace Zenket::DSP
