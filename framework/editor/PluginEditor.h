#pragma once

#include "framework/editor/Footer.h"
#include "framework/editor/Header.h"
#include "framework/editor/PresetBrowser.h"
#include "framework/editor/UrlOpener.h"
#include "framework/processor/EditorNotificationQueue.h"
#include "framework/processor/PluginProcessor.h"
#include "framework/ui/BackgroundComponent.h"
#include "framework/ui/ControlFactory.h"
#include "framework/ui/containers/UIContainer.h"
#include "framework/ui/DefaultSkin.h"
#include "framework/ui/FrameClock.h"
#include "framework/ui/LookAndFeels.h"
#include "framework/ui/OpenGLContextHolder.h"
#include "framework/ui/SizeReference.h"
#include "framework/ui/SkinUser.h"
#include "framework/ui/controls/ControlEditorManager.h"
#include "framework/ui/keyboard/OnScreenKeyboard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zenket::UI
{

/** The framework's editor: the window with its skin, background, header, footer, control
    editor and content, and the editor's side of the processor's notifications.

    Notifications come on any thread and are only queued (EditorNotificationQueue: a
    flag per parameter and page group, copied visualiser records), so the audio thread
    never waits for the editor; the vertical-blank pass drains them at most once per
    1/95 s on the message thread and reads the current values from the parameters, so
    the last change always wins. Queued calls (the new-version notice) run every 16 ms, as
    does the refresh of the undo and redo buttons and the preset name: from the
    vertical-blank pass while it comes (a timer of its own woke the message thread 62 times
    a second more), else from a 16 ms timer.

    Layout waits until 0.2 s after the last resize, so a host resizing continuously gets
    one layout when it pauses.
*/
class PluginEditor : public juce::AudioProcessorEditor,
                     public SkinUser,
                     public DSP::HistoryUser,
                     public Header::Listener,
                     public KeyboardContainer::Listener,
                     private juce::Timer
{
public:
    /** What tests and hosts without a browser replace. */
    struct Options
    {
        UrlOpener openUrl = makeBrowserOpener();
        MillisecondClock clock = makeWallClock();
        /** Also needs the processor to want OpenGL; off for software snapshots. */
        bool openGL = true;
    };

    static constexpr double minimumUpdateInterval = 1.0 / 95.0;
    static constexpr double layoutDelay = 0.2;
    static constexpr int timerIntervalMs = 16;
    /** While vertical-blank passes come, they keep house and the timer only checks, this
        often, that they still do. */
    static constexpr int housekeepingWatchMs = 500;

    /** With the plain control factory. */
    PluginEditor (DSP::PluginProcessor& processor, const char* appIconSvg);
    /** A null factory means the plain one. */
    PluginEditor (DSP::PluginProcessor& processor, const char* appIconSvg, std::unique_ptr<ControlFactory> factory,
                  Options options);
    ~PluginEditor() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The display's vertical blank, at t seconds: the layout delay, then at most one drain
        per 1/95 s and the controls' animations. */
    void handleVerticalBlank (double t);

    /** The 16 ms housekeeping tick (public for tests, which call it directly). */
    void runHousekeeping();

    //==============================================================================
    // What the processor's notifications do: any thread, queued. Not virtual, and not
    // reached through the editor's own vtable, which changes while a derived editor is
    // built and destroyed (and the audio thread may notify at any moment).
    void newVersionAvailable (juce::String current, juce::String latest);
    /** A restore was refused: the footer shows why, from the next housekeeping tick. */
    void stateRefused (juce::String reason);
    void noteOnReceived (int note) noexcept;
    void noteOffReceived (int note) noexcept;
    void pitchBendReceived (float value) noexcept;
    void modWheelReceived (float value) noexcept;
    void parameterValueChanged (DSP::ParameterId id, float value, bool isPageSelector) noexcept;
    void stringParameterChanged (DSP::ParameterId id, std::string text) noexcept;
    void stringArrayParameterChanged (DSP::ParameterId id, std::vector<DSP::DSPCore::StringArrayItem> items) noexcept;
    void visualizerDataReady (DSP::ParameterId id, const float* values, std::size_t count, float minimum, float maximum,
                              float origin) noexcept;
    void visualizerStopped (DSP::ParameterId id) noexcept;

    /** What the processor holds while this editor is open. */
    DSP::PluginProcessor::Listener& getProcessorListener() noexcept { return processorListener; }

    // Header::Listener
    void undoClicked() override;
    void redoClicked() override;
    void appNameClicked() override {}
    void nextPresetClicked() override;
    void previousPresetClicked() override;
    void presetBrowserClicked() override;
    void randomiseClicked() override;

    // KeyboardContainer::Listener: three-byte messages into the processor's queue.
    void noteOn (std::int32_t note) override;
    void noteOff (std::int32_t note) override;
    void pitchWheelMoved (float value) override;
    void modWheelMoved (float value) override;

    /** Incoming notes and wheels waiting for the next pass; at most this many, the rest
        of a burst is dropped (a key shows late at worst). */
    static constexpr std::size_t keyboardEventCapacity = 256;

    //==============================================================================
    /** The row that next and previous select in a list of count rows, from the selected
        row (or -1): both wrap, and an empty list selects nothing (-1). */
    static int nextRow (int selected, int count) noexcept;
    static int previousRow (int selected, int count) noexcept;

    /** Drains the queue now (the vertical-blank pass and the first paint do). */
    void processParameterChanges();

    DSP::PluginProcessor& getProcessor() noexcept { return processor; }
    Header& getHeader() noexcept { return *header; }
    Footer& getFooter() noexcept { return *footer; }
    BackgroundComponent& getBackground() noexcept { return *background; }
    UIContainer& getContent() noexcept { return *content; }
    ControlFactory& getFactory() noexcept { return *factory; }
    /** Only when the plug-in's properties ask for an on-screen keyboard. */
    KeyboardContainer* getKeyboard() noexcept { return keyboard.get(); }
    ControlEditorManager& getControlEditorManager() noexcept { return *controlEditorManager; }
    PresetBrowser& getPresetBrowser() noexcept { return *presetBrowser; }
    DefaultSkin& getDefaultSkin() noexcept { return *skin; }
    OpenGLContextHolder* getContextHolder() noexcept { return contextHolder.get(); }
    const DSP::EditorNotificationQueue& getQueue() const noexcept { return queue; }
    int getLayoutCount() const noexcept { return layoutCount; }
    int getDrainCount() const noexcept { return drainCount; }

protected:
    /** Product hooks, message thread, from the drain; the values are the current ones. */
    virtual void handleParameterValueChange (DSP::ParameterId id, float value);
    virtual void handleStringParameterChange (DSP::ParameterId id, std::string text);
    virtual void handleStringArrayParameterChange (DSP::ParameterId id, std::vector<DSP::DSPCore::StringArrayItem> items);

    /** Where the drain's page, condition, slot and visualiser updates go: the content's
        containers and controls. */
    virtual void pageSelectionChanged (std::size_t pageGroup, int page);
    virtual void conditionParameterChanged (DSP::ParameterId id, float value);
    virtual void slotContentsChanged (DSP::ParameterId id, const std::vector<DSP::DSPCore::StringArrayItem>& items);
    virtual void visualizerRecordReady (const DSP::EditorNotificationQueue::VisualizerRecord& record);

    virtual void layoutChildren();

    /** The vertical-blank pass's animation step: every showing control, once per bound
        parameter. Runs only while the window is viewable. */
    virtual void updateControls (double elapsedSeconds);

    /** Within the pass: whether the control shows, from the pass's one question to the
        window system and the component tree (no request of its own). */
    bool isControlShowing (const juce::Component& control) const noexcept;

    /** A control that wants the pass's updates, with the parameter it is listed under. */
    struct VBlankControl
    {
        std::size_t parameter = 0;
        UIControl* control = nullptr;
    };

    /** The controls that want the pass's updates, in the order of the factory's lists, once
        per bound parameter: found once, as the content is made (a control says whether it
        wants them as it is constructed), so a pass does not walk every parameter's list. */
    const std::vector<VBlankControl>& getVBlankControls() const noexcept { return vblankControls; }

private:
    struct KeyboardEvent
    {
        int note = 0;
        int kind = 0; // 0 note on, 1 note off, 2 pitch wheel, 3 mod wheel
        float value = 0.0f;
    };

    /** The processor's listener: a final member, complete before the processor can call
        it and gone only after it was detached, forwarding to the queueing calls above. */
    class ProcessorListener final : public DSP::PluginProcessor::Listener
    {
    public:
        explicit ProcessorListener (PluginEditor& ownerToUse) noexcept : owner (ownerToUse) {}

        void newVersionAvailable (juce::String current, juce::String latest) override
        {
            owner.newVersionAvailable (std::move (current), std::move (latest));
        }

        void noteOnReceived (int note) override { owner.noteOnReceived (note); }
        void noteOffReceived (int note) override { owner.noteOffReceived (note); }
        void pitchBendReceived (float value) override { owner.pitchBendReceived (value); }
        void modWheelReceived (float value) override { owner.modWheelReceived (value); }

        void parameterValueChanged (DSP::ParameterId id, float value, bool isPageSelector) override
        {
            owner.parameterValueChanged (id, value, isPageSelector);
        }

        void stringParameterChanged (DSP::ParameterId id, std::string text) override
        {
            owner.stringParameterChanged (id, std::move (text));
        }

        void stringArrayParameterChanged (DSP::ParameterId id, std::vector<DSP::DSPCore::StringArrayItem> items) override
        {
            owner.stringArrayParameterChanged (id, std::move (items));
        }

        void visualizerDataReady (DSP::ParameterId id, const float* values, std::size_t count, float minimum,
                                  float maximum, float origin) override
        {
            owner.visualizerDataReady (id, values, count, minimum, maximum, origin);
        }

        void visualizerStopped (DSP::ParameterId id) override { owner.visualizerStopped (id); }
        void stateRefused (juce::String reason) override { owner.stateRefused (std::move (reason)); }

    private:
        PluginEditor& owner;
    };

    void timerCallback() override;
    void queueKeyboardEvent (KeyboardEvent event) noexcept;
    void processKeyboardEvents();
    void runPendingCalls();
    void updateHistoryButtons();
    void updatePresetName (bool force);
    /** The content enabled exactly while the preset browser is hidden; the header in front,
        with the focus. */
    void updateEnablement();
    DSP::PresetManager& getPresetManager() const;

    DSP::PluginProcessor& processor;
    Options options;
    std::unique_ptr<ControlFactory> factory;
    std::unique_ptr<SizeReferenceComponent> sizeReferenceComponent;
    DummyLookAndFeel lookAndFeel;
    std::unique_ptr<TimestampedVBlankAttachment> vblankAttachment;
    double lastUpdateTime = 0.0;
    bool firstUpdateDone = false;
    bool layoutPending = true;
    bool layoutDone = true;
    double layoutRequestTime = 0.0;
    double lastPassHousekeeping = -1.0e9;        // the pass's time, seconds
    double passHousekeptAtMs = -1.0e9;           // the real time it last did, ms
    int layoutCount = 0;
    int drainCount = 0;
    bool firstPaintDone = false;
    bool windowViewable = false;   // what the last pass found
    std::unique_ptr<DefaultSkin> skin;
    std::unique_ptr<BackgroundComponent> background;
    std::unique_ptr<KeyboardContainer> keyboard;
    std::unique_ptr<Header> header;
    std::unique_ptr<Footer> footer;
    // Outlives the content: its controls keep it as their mouse listener to the end.
    std::unique_ptr<ControlEditorManager> controlEditorManager;
    std::unique_ptr<UIContainer> content;
    std::unique_ptr<PresetBrowser> presetBrowser;
    std::unique_ptr<OpenGLContextHolder> contextHolder;

    DSP::EditorNotificationQueue queue;
    DSP::EditorNotificationQueue::Drained drained;
    std::mutex keyboardLock;
    std::vector<KeyboardEvent> keyboardEvents, keyboardEventsInPass;
    std::mutex callLock;
    std::vector<std::function<void()>> pendingCalls;
    std::string presetNameRead, presetNameShown;   // the preset manager's display name
    std::vector<UIControl*> recordControls;        // the controls a visualiser record goes to
    std::vector<std::size_t> lastRecordOf;         // by visualiser index: its last record in the drain
    std::vector<VBlankControl> vblankControls;
    ProcessorListener processorListener { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};

} // namespace Zenket::UI
