#pragma once

#include "framework/core/DSPCore.h"
#include "framework/dsp/MidiData.h"
#include "framework/dsp/PlayHeadInfo.h"
#include "framework/presets/PresetScanner.h"
#include "framework/parameters/ParametersData.h"
#include "framework/processor/HostParameters.h"
#include "framework/design/Design.h"
#include "framework/web/PluginWebServices.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace Zenket::DSP
{

/** A plain processor the host never sees; it carries the hidden and system parameter trees. */
class DummyProcessor final : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return {}; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

/** The framework's plug-in processor: owns the DSP core and the editor's design, publishes
    the parameters to the host, answers the host's fixed questions and relays between the
    DSP core, the host and the editor.

    Threads: the audio callback holds the processing lock and takes no other; the editor's
    listener pointer changes only under that lock, so the audio thread's notices never
    reach an editor that is going away. Host parameter changes from other threads are
    serialised by the parameter lock; those the host delivers on its audio thread reach the
    DSP core's atomic targets without it, and so do those on a thread not known as the
    message thread when another thread holds the lock.
*/
class PluginProcessor : public juce::AudioProcessor,
                        private juce::AudioProcessorValueTreeState::Listener,
                        public DSPCore::Listener,
                        public Zenket::PluginWebServices::Listener
{
public:
    /** What the editor implements. Every operation may come on the audio, message or web
        worker thread; the editor queues and returns at once. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void newVersionAvailable (juce::String current, juce::String latest) = 0;
        virtual void noteOnReceived (int note) = 0;
        virtual void noteOffReceived (int note) = 0;
        virtual void pitchBendReceived (float value) = 0;
        virtual void modWheelReceived (float value) = 0;
        virtual void parameterValueChanged (ParameterId id, float value, bool isSystem) = 0;
        virtual void stringParameterChanged (ParameterId id, std::string text) = 0;
        virtual void stringArrayParameterChanged (ParameterId id, std::vector<DSPCore::StringArrayItem> items) = 0;
        virtual void visualizerDataReady (ParameterId id, const float* values, std::size_t count, float minimum,
                                          float maximum, float centre) = 0;
        virtual void visualizerStopped (ParameterId id) = 0;

        /** A state restored by the host was refused, for reason (the preset manager's
            getStateRefusal()); the thread that restored it. */
        virtual void stateRefused (juce::String reason) { (void) reason; }
    };

    /** The product's identity as the host and the version check see it. */
    struct Identity
    {
        juce::String name;
        juce::String version;
    };

    /** Makes the web services of a new processor, reporting to it; null leaves the
        processor without the version check. It may throw std::system_error when the
        services' worker thread cannot start. */
    using WebServicesFactory = std::function<std::unique_ptr<Zenket::PluginWebServices> (
        Zenket::PluginWebServices::Listener& processor, const juce::String& currentVersion)>;

    /** With web services talking to the address the plug-in was built with. The design may
        be shared by every instance of the process: it is only read once it is numbered. */
    PluginProcessor (std::unique_ptr<DSPCore> core, std::shared_ptr<UI::Design> design, Identity identity);
    ~PluginProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return identity.name; }

    /** Infinite: feedback above unity and the freeze ring on after the input stops, and a
        host that trusts a finite tail stops calling the plug-in and cuts the echoes. */
    double getTailLengthSeconds() const override { return std::numeric_limits<double>::infinity(); }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return dspCore->getProperties().midi; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "None"; }
    void changeProgramName (int, const juce::String&) override {}
    void releaseResources() override {}

    /** Clears every tail (delay lines, cascade, limiter, followers, modulator phases,
        analysers) at the start of the next audio block, so it never races a callback
        running meanwhile and allocates nothing. Parameters, preset and undo history stay. */
    void reset() override;

    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    void processorLayoutsChanged() override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Also tells the DSP core (the VST3 wrapper calls this when the host's processing mode
        changes, on the audio thread too): no allocation, no lock. */
    void setNonRealtime (bool isNonRealtime) noexcept override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int size) override;

    //==============================================================================
    /** Empty hook after every applied host parameter change. */
    virtual void hostParameterChanged (ParameterId, float, bool) {}
    virtual bool isOpenGLEnabled() const { return true; }

    /** The audio work of one piece of a host block (at most the core's call length,
        starting at startSample), under the processing lock. Called by processBlock, which
        has noted the audio thread for the block, for each piece of a block that carries
        events or is longer than the call length; a block of one piece without events
        takes the same work inline. */
    virtual void processWithMidiData (juce::AudioBuffer<float>& buffer, std::vector<MidiData>& midi,
                                      std::size_t numSamples, std::size_t startSample);

    //==============================================================================
    void setEditorListener (Listener* listener);
    void removeEditorListener();
    Listener* getEditorListener() const noexcept { return editorListener; }

    void undo();
    void redo();
    bool canUndo();
    bool canRedo();
    void randomise();
    void setStringArrayValue (ParameterId id, std::vector<std::optional<std::size_t>> positions);

    /** Message thread, from the open editor's pass (at least every 20 ms): applies the
        deferred modulation routing there, so that the routing timer, which woke the message
        thread 50 times a second, only watches that the passes still come. */
    void applyDeferredRoutingFromEditor();

    /** From the editor's keyboard; played at sample 0 of the next block. */
    void addEditorMidi (const juce::MidiMessage& message);

    int getMainOutputChannelCount() const;

    DSPCore& getDSPCore() const noexcept { return *dspCore; }
    const Identity& getIdentity() const noexcept { return identity; }
    UI::Design& getDesign() const noexcept { return *design; }
    const std::vector<juce::AudioProcessorValueTreeState*>& getParameterTrees() const noexcept { return parameterTrees; }
    /** The parameter at an index with its host parameter and tree; empty when the index
        has no host parameter. */
    ParametersData::Binding getBinding (std::size_t index) const noexcept;
    bool hasWebServices() const noexcept { return webServices != nullptr; }

    /** What serialises host parameter changes on the message thread; a test holds it to
        show that a change on any other thread never waits for it. */
    juce::CriticalSection& getParameterLock() noexcept { return parameterLock; }

    /** The editor's last bounds; a zero width means the design's size. */
    juce::Rectangle<int> lastEditorBounds;

    static juce::AudioChannelSet channelSetFromCode (int code);
    static BusesProperties makeBusesProperties (const std::vector<PluginProperties::Bus>& inputs,
                                                const std::vector<PluginProperties::Bus>& outputs);

protected:
    /** With web services from the given factory instead, e.g. ones talking to a local
        test server. */
    PluginProcessor (std::unique_ptr<DSPCore> core, std::shared_ptr<UI::Design> design, Identity identity,
                     const WebServicesFactory& makeWebServices);

    //==============================================================================
    // DSPCore::Listener
    void stateChanged (bool valuesReplaced, bool presetChanged) override;
    void parameterValueChanged (ParameterId id, float value) override;
    void stringParameterChanged (ParameterId id, std::string text) override;
    void stringArrayParameterChanged (ParameterId id, std::vector<DSPCore::StringArrayItem> items) override;
    void visualizerDataReady (ParameterId id, const float* values, std::size_t count, float minimum, float maximum,
                              float centre) override;
    void visualizerStopped (ParameterId id) override;

    // PluginWebServices::Listener
    void newVersionAvailable (const juce::String& current, const juce::String& latest) override;

private:
    struct HostParameter
    {
        Parameter* parameter = nullptr;
        juce::RangedAudioParameter* host = nullptr;
        juce::AudioProcessorValueTreeState* tree = nullptr;
    };

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    /** A host change of a known parameter, with the lock the calling thread may take. */
    void applyHostChangeOnThisThread (Parameter& parameter, float value);
    void applyHostChange (Parameter& parameter, float value);
    void setHostValue (juce::RangedAudioParameter& host, float value);
    void takeEditorMidi();
    /** processBlock for a block with events, editor notes queued, or not one piece long;
        out of line, so the usual block pays none of its setup. */
    __attribute__ ((noinline)) void processBlockOtherwise (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    /** The host block with events to tell and sort, or longer than one piece. */
    void processBlockInPieces (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, bool hostHasMidi,
                               std::size_t total);
    /** processWithMidiData's work. */
    void processPiece (juce::AudioBuffer<float>& buffer, std::vector<MidiData>& midi, std::size_t numSamples,
                       std::size_t startSample);
    void mapBusBuffers (juce::AudioBuffer<float>& buffer, std::size_t startSample);
    /** Whether the buffer's channels the slots read are those of the last fill. */
    bool isSameMapping (float* const* channels) const noexcept;
    /** Fills the table entries from the buffer's channels and keeps what they came from:
        out of line, as only a block in other buffers than the last one's comes here. */
    __attribute__ ((noinline)) void fillChannelSlots (float* const* channels, int numChannels, std::size_t startSample);
    void rebuildChannelSlots();

    /** visit (table, channel, buffer channel index or -1) for every slot of the channel tables. */
    template <typename Visit>
    void forEachChannelSlot (Visit&& visit);
    void updateTransport (std::size_t startSample);
    void advanceTransport (std::size_t samples);
    void notifyEditorOfMidi (const juce::MidiBuffer& midi) const;
    void setVisualising (bool on);
    bool isAudioThread() const noexcept;

    /** Calls the editor, if one is attached, under the processing lock: detaching takes
        that lock, so no notice reaches an editor once it is detached. */
    template <typename Call>
    void notifyEditor (Call&& call)
    {
        const ProcessingLock lock (processingLock());

        if (editorListener != nullptr)
            call (*editorListener);
    }

    Identity identity;
    std::unique_ptr<DSPCore> dspCore;
    std::shared_ptr<UI::Design> design;
    std::unique_ptr<PresetScanner> presetScanner;
    DummyProcessor dummyProcessor;
    std::unique_ptr<juce::AudioProcessorValueTreeState> exposedParameters, hiddenParameters, systemParameters;
    std::vector<juce::AudioProcessorValueTreeState*> parameterTrees;
    std::vector<HostParameter> hostParameters;
    std::vector<HostParameter> systemHostParameters;
    bool parametersPushed = false;
    // Written by a state restore, read wherever a parameter changes (the audio thread too).
    std::atomic<bool> hostSyncEnabled { true };
    std::function<void (Listener*)> newVersionNotice;

    /** What the web services call: it reaches the processor's handler without a virtual
        call, so a notice that arrives while a derived processor is being destroyed (before
        this class's destructor stops the services) never reads the changing vtable. */
    class NoticeRelay final : public Zenket::PluginWebServices::Listener
    {
    public:
        explicit NoticeRelay (PluginProcessor& ownerToUse) noexcept : owner (ownerToUse) {}

        void newVersionAvailable (const juce::String& current, const juce::String& latest) override
        {
            owner.PluginProcessor::newVersionAvailable (current, latest);
        }

    private:
        PluginProcessor& owner;
    };

    /** Applies, on the message thread, the modulation routing that host automation asked
        for on the audio thread when the next audio block found the routing busy (that block
        routes it itself otherwise), or while no audio runs. */
    class RoutingTimer final : public juce::Timer
    {
    public:
        explicit RoutingTimer (DSPCore& coreToUse) : core (coreToUse) { startTimer (intervalMs); }

        void timerCallback() override
        {
            if (juce::Time::getMillisecondCounterHiRes() - appliedElsewhereAtMs < (double) watchMs)
                return;

            core.applyDeferredRouting();

            if (getTimerInterval() != intervalMs)
                startTimer (intervalMs);
        }

        /** The open editor's pass applied it: until its passes stop, this only watches. */
        void appliedElsewhere()
        {
            appliedElsewhereAtMs = juce::Time::getMillisecondCounterHiRes();

            if (getTimerInterval() != watchMs)
                startTimer (watchMs);
        }

        static constexpr int intervalMs = 20;
        static constexpr int watchMs = 500;

    private:
        DSPCore& core;
        double appliedElsewhereAtMs = -1.0e9;
    };

    NoticeRelay noticeRelay { *this };
    std::unique_ptr<Zenket::PluginWebServices> webServices;
    RoutingTimer routingTimer { *dspCore };
    Listener* editorListener = nullptr;
    PlayHeadInfo transport;
    std::size_t transportPieceStart = 0;
    // The play head and its position's version the transport was last read from; a null
    // play head: read it again.
    std::uint64_t transportReadVersion = 0;
    const juce::AudioPlayHead* transportReadFrom = nullptr;
    double preparedSampleRate = 0.0;
    std::vector<juce::MidiMessage> editorMidi, editorMidiInBlock;
    // Set and cleared under editorMidiLock; the audio thread reads it first, so a block with
    // nothing queued skips the lock. A message that lands just after the read plays in the
    // next block, as one that meets the lock taken does.
    std::atomic<bool> editorMidiQueued { false };

    // Table slots whose buffer channel is kept between blocks; a layout with more is mapped
    // as it goes.
    static constexpr std::size_t maxChannelSlots = 64;

    /** A table entry and the buffer channel it takes (-1: none). The entry stays where it
        is until the tables' version moves, which rebuilds the slots. */
    struct ChannelSlot
    {
        float** entry = nullptr;
        int bufferIndex = -1;
    };

    std::vector<ChannelSlot> channelSlots;
    std::uint64_t channelSlotsTablesVersion = 0;
    bool channelSlotsComplete = false;
    // The buffer channels the slots read (one past the highest index they take).
    std::size_t channelSlotsWidth = 0;

    // What the slots were last filled from: while the host's buffer has the same channel
    // count and pointers, and the piece the same start, every entry holds what it would be
    // given again.
    std::array<float*, maxChannelSlots> mappedChannels {};
    // The fill's channel count and piece start as one key; noMapping while no fill holds
    // (none yet, or the slots rebuilt since).
    static constexpr std::uint64_t noMapping = ~std::uint64_t { 0 };
    static constexpr std::uint64_t mappingKey (int numChannels, std::size_t start) noexcept
    {
        // A count below 2^32 and a start below 2^31 (a block's length is an int): never noMapping.
        return (std::uint64_t) (std::uint32_t) numChannels | ((std::uint64_t) start << 32);
    }

    std::uint64_t mappedKey = noMapping;
    std::size_t mappedWidth = 0;
    // Raised by a layout change or a prepare, on whatever thread makes it.
    std::atomic<bool> channelSlotsStale { true };
    std::vector<MidiData> hostMidi, blockMidi, pieceMidi;
    int reportedLatency = 0;
    juce::CriticalSection parameterLock, editorMidiLock;

    // Held by the audio thread for each piece of a block, and by any thread that calls the
    // editor or attaches or detaches it, so no notice reaches an editor that has gone. The
    // audio thread re-enters it when a display stops inside a block. It is the callback lock,
    // which every plug-in wrapper already holds around the block: the block then re-enters
    // it (a count, no atomic exchange) instead of taking a second lock. In the plug-in module
    // juce::CriticalSection is the framework's priority-inheriting lock (see
    // zenket_juce_critical_section): the audio thread that finds it held by the message
    // thread waits for that short critical section alone, not for whatever preempts it.
    const juce::CriticalSection& processingLock() const noexcept { return getCallbackLock(); }
    using ProcessingLock = juce::ScopedLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};

} // namespace Zenket::DSP
