#include "framework/editor/PluginEditor.h"

#include "framework/editor/Artwork.h"
#include "framework/parameters/Parameter.h"
#include "framework/presets/PresetManager.h"
#include "framework/ui/JuceText.h"
#include "framework/ui/WindowState.h"
#include "framework/web/WebAddresses.h"

#include <cmath>

namespace Zenket::UI
{

//==============================================================================
PluginEditor::PluginEditor (DSP::PluginProcessor& processorToUse, const char* appIconSvg)
    : PluginEditor (processorToUse, appIconSvg, nullptr, Options {})
{
}

PluginEditor::PluginEditor (DSP::PluginProcessor& processorToUse, const char* appIconSvg,
                            std::unique_ptr<ControlFactory> factoryToUse, Options optionsToUse)
    : juce::AudioProcessorEditor (processorToUse),
      processor (processorToUse),
      options (std::move (optionsToUse)),
      factory (factoryToUse != nullptr ? std::move (factoryToUse) : std::make_unique<ControlFactory>()),
      queue (processorToUse.getDSPCore().getParameters()->getCount(),
             processorToUse.getDSPCore().getParameters()->getSystemParametersByIndex().size())
{
    // Read first: every size change below stores the editor's size.
    const auto stored = processor.lastEditorBounds;
    auto& core = processor.getDSPCore();
    const auto productCode = fromUtf8 (core.getProperties().productCode);
    const auto site = WebAddresses::getSiteUrl();

    sizeReferenceComponent = std::make_unique<SizeReferenceComponent>();
    vblankAttachment = std::make_unique<TimestampedVBlankAttachment> (
        this, [this] (double timestampMs) { handleVerticalBlank (timestampMs / 1000.0); });

    skin = std::make_unique<DefaultSkin> (sizeReferenceComponent.get());
    background = std::make_unique<BackgroundComponent>();
    header = std::make_unique<Header> (this, appIconSvg, processor.getName(), processor.getIdentity().version, site,
                                       options.openUrl);
    footer = std::make_unique<Footer> (productCode, site, options.openUrl, options.clock);
    controlEditorManager = std::make_unique<ControlEditorManager>();

    if (options.openGL && processor.isOpenGLEnabled())
    {
        contextHolder = std::make_unique<OpenGLContextHolder> (background.get());
        background->attachToContextHolder (contextHolder.get());
    }

    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (*sizeReferenceComponent);
    addAndMakeVisible (*background);
    addSkinUser (background.get());

    addSkinUser (factory.get());
    addHistoryUser (factory.get());
    auto& design = processor.getDesign();
    factory->initialise (controlEditorManager.get(), &processor, &design, core.getParameters()->getCount());

    content = factory->createContainer (design.getRootContainer(), nullptr);

    const auto& lists = factory->getControlLists();

    for (std::size_t index = 0; index < lists.size(); ++index)
        for (auto* control : lists[index])
            if (control->wantsVBlankUpdates())
                vblankControls.push_back ({ index, control });

    background->addAndMakeVisible (*content);
    background->addChildRenderer (content.get());
    addSkinUser (content.get());
    addHistoryUser (content.get());

    if (core.getProperties().midi)
    {
        keyboard = std::make_unique<KeyboardContainer> (*this);
        background->addAndMakeVisible (*keyboard);
        background->addChildRenderer (keyboard.get());
        addSkinUser (keyboard.get());
        keyboard->setExplicitFocusOrder (6);
    }

    keyboardEvents.reserve (keyboardEventCapacity);
    lastRecordOf.resize (core.getParameters()->getCount());
    keyboardEventsInPass.reserve (keyboardEventCapacity);

    background->addAndMakeVisible (*header);
    background->addAndMakeVisible (*footer);
    addSkinUser (header.get());
    addSkinUser (footer.get());
    background->addAndMakeVisible (*controlEditorManager);
    addSkinUser (controlEditorManager.get());

    // Over the content, hidden until the header's preset button shows it.
    presetBrowser = std::make_unique<PresetBrowser> (getPresetManager());
    background->addChildComponent (*presetBrowser);
    addSkinUser (presetBrowser.get());
    presetBrowser->onVisibilityChanged = [this] { updateEnablement(); };

    setSkin (skin.get());
    setHistoryManager (core.getHistoryManager());

    updatePresetName (true);

    controlEditorManager->setExplicitFocusOrder (2);
    footer->setExplicitFocusOrder (3);
    header->setExplicitFocusOrder (4);
    content->setExplicitFocusOrder (5);
    setWantsKeyboardFocus (false);

    startTimer (timerIntervalMs);

    // The aspect ratio first: the limits then apply to it, and a stored size that does
    // not fit opens within them at the design's proportions.
    const auto designSize = design.getDesignSize();
    setResizable (true, true);

    if (auto* sizeConstrainer = getConstrainer(); sizeConstrainer != nullptr && designSize.height > 0)
        sizeConstrainer->setFixedAspectRatio ((double) designSize.width / (double) designSize.height);

    setResizeLimits ((int) ((float) designSize.width * designSize.minimumScale),
                     (int) ((float) designSize.height * designSize.minimumScale),
                     (int) ((float) designSize.width * designSize.maximumScale),
                     (int) ((float) designSize.height * designSize.maximumScale));

    // A stored size keeps its width within the limits and takes the design's proportions.
    if (stored.getWidth() > 0 && designSize.height > 0 && designSize.width > 0)
    {
        const auto aspect = (double) designSize.width / (double) designSize.height;
        const auto width = juce::jlimit (getConstrainer()->getMinimumWidth(), getConstrainer()->getMaximumWidth(),
                                         stored.getWidth());
        setSize (width, juce::roundToInt ((double) width / aspect));
    }
    else
    {
        setSize (designSize.width, designSize.height);
    }

    if (contextHolder != nullptr)
        contextHolder->setDesignSize (designSize.width, designSize.height);

    // The processor's replay sends no string arrays: the cascade order comes from here.
    for (auto* parameter : core.getParameters()->getStringArrayParameters())
        queue.parameterChanged (parameter->id);

    processor.setEditorListener (&processorListener);

    // A state refused before the editor opened is still worth telling the user about.
    if (const auto refusal = getPresetManager().getStateRefusal(); ! refusal.empty())
        footer->showMessage (fromUtf8 (refusal));
}

PluginEditor::~PluginEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);

    // The GL thread is stopped before anything it draws goes.
    contextHolder.reset();

    // Before any part goes: after this the processor calls nothing of this editor, and
    // nothing visualises.
    processor.removeEditorListener();

    // The control editor's box is a desktop window owned by its modal callback, not by
    // this editor: it must let go of the skin first.
    if (controlEditorManager != nullptr)
        controlEditorManager->closeEditor();

    const std::lock_guard<std::mutex> guard (callLock);
    pendingCalls.clear();
}

//==============================================================================
void PluginEditor::paint (juce::Graphics& g)
{
    if (! firstPaintDone)
    {
        firstPaintDone = true;
        processParameterChanges();
    }

    if (auto* s = getSkin())
        s->drawEditorBackground (g, getLocalBounds().toFloat());
}

void PluginEditor::resized()
{
    processor.lastEditorBounds = getBounds();
    layoutPending = true;
}

void PluginEditor::handleVerticalBlank (double t)
{
    if (layoutPending)
    {
        layoutRequestTime = t;
        layoutPending = false;
        layoutDone = false;
    }

    if (! layoutDone && t - layoutRequestTime > layoutDelay)
    {
        layoutChildren();
        layoutDone = true;
    }

    // Housekeeping every 16 ms, and the modulation routing host automation left for the
    // message thread, ride on the pass; the timers only watch that passes come.
    if ((t - lastPassHousekeeping) * 1000.0 >= (double) timerIntervalMs || t < lastPassHousekeeping)
    {
        lastPassHousekeeping = t;
        passHousekeptAtMs = juce::Time::getMillisecondCounterHiRes();
        runHousekeeping();
        processor.applyDeferredRoutingFromEditor();

        if (getTimerInterval() != housekeepingWatchMs)
            startTimer (housekeepingWatchMs);
    }

    // The first pass would see the whole time since the clock started (an editor opened
    // long after the host started): it animates by one interval instead.
    auto elapsed = t - lastUpdateTime;

    if (! firstUpdateDone)
    {
        firstUpdateDone = true;
        elapsed = minimumUpdateInterval;
    }
    else if (elapsed < minimumUpdateInterval)
    {
        return;
    }

    lastUpdateTime = t;
    processParameterChanges();
    processKeyboardEvents();

    // The window system is asked once per pass; each control's own visibility comes from
    // the tree. Hidden, minimised or unmapped, nothing animates and nothing is drawn; under
    // the open preset browser the content waits.
    windowViewable = WindowState::isViewable (*this);

    if (windowViewable && content->isEnabled())
        updateControls (elapsed);

    if (contextHolder != nullptr)
        contextHolder->onVBlank (windowViewable);
}

bool PluginEditor::isControlShowing (const juce::Component& control) const noexcept
{
    return windowViewable && WindowState::isVisibleWithin (control, *this);
}

void PluginEditor::updateControls (double elapsed)
{
    for (const auto& entry : vblankControls)
        if (isControlShowing (*entry.control))
            entry.control->vblankUpdate (elapsed);
}

void PluginEditor::layoutChildren()
{
    ++layoutCount;
    const auto w = getWidth();
    const auto h = getHeight();
    const auto m = (int) sizeReferenceComponent->getMargin();

    sizeReferenceComponent->setBounds (0, 0, w, h);
    background->setBounds (0, 0, w, h);

    const auto textHeight = skin->getTextHeight22();
    const auto headerHeight = (int) textHeight;
    const auto footerBand = m + (int) (0.55f * textHeight);
    const auto keyboardHeight = keyboard != nullptr ? (int) skin->getTextHeight35() : 0;

    header->setBounds (0, 0, w, headerHeight);
    footer->setBounds (m, h - footerBand, w - m, footerBand - m);

    if (keyboard != nullptr)
        keyboard->setBounds (0, h - keyboardHeight - footerBand, w, keyboardHeight);

    content->setBounds (0, headerHeight, w, h - keyboardHeight - footerBand - headerHeight);
    controlEditorManager->setBounds (content->getBounds());
    presetBrowser->setBounds (content->getBounds());
    background->invalidate (false);
    background->repaint();
}

//==============================================================================
void PluginEditor::processParameterChanges()
{
    queue.drain (drained);
    ++drainCount;

    if (drained.empty())
        return;

    auto& list = *processor.getDSPCore().getParameters();
    const auto& byIndex = list.getParametersByIndex();
    const auto& systemByIndex = list.getSystemParametersByIndex();

    for (auto index : drained.parameters)
    {
        auto* entry = index < byIndex.size() ? byIndex[index].get() : nullptr;
        const auto id = DSP::ParameterId::of ((std::int64_t) index);

        if (auto* numeric = dynamic_cast<DSP::Parameter*> (entry))
        {
            const auto value = numeric->getValue();
            conditionParameterChanged (id, value);
            handleParameterValueChange (id, value);
        }
        else if (auto* text = dynamic_cast<DSP::StringParameter*> (entry))
        {
            handleStringParameterChange (id, text->getValue());
        }
        else if (auto* array = dynamic_cast<DSP::StringArrayParameter*> (entry))
        {
            auto items = array->getItems();
            slotContentsChanged (id, items);
            handleStringArrayParameterChange (id, std::move (items));
        }
    }

    for (auto group : drained.pageGroups)
        if (auto* selector = group < systemByIndex.size() ? dynamic_cast<DSP::Parameter*> (systemByIndex[group].get()) : nullptr)
            pageSelectionChanged (group, (int) std::lround (selector->getValue()));

    // Each display keeps only the latest values of its visualiser (or its stop): of the
    // records a drain brings for one index, the last decides what is shown. The others are
    // skipped, in a pass that often finds several blocks' records of every visualiser.
    const auto& records = drained.visualizers;
    const auto tracked = [this] (const DSP::ParameterId& id)
    { return id.index >= 0 && (std::size_t) id.index < lastRecordOf.size(); };

    for (std::size_t k = 0; k < records.size(); ++k)
        if (tracked (records[k].id))
            lastRecordOf[(std::size_t) records[k].id.index] = k;

    for (std::size_t k = 0; k < records.size(); ++k)
        if (! tracked (records[k].id) || lastRecordOf[(std::size_t) records[k].id.index] == k)
            visualizerRecordReady (records[k]);
}

void PluginEditor::handleParameterValueChange (DSP::ParameterId, float) {}
void PluginEditor::handleStringParameterChange (DSP::ParameterId, std::string) {}
void PluginEditor::handleStringArrayParameterChange (DSP::ParameterId, std::vector<DSP::DSPCore::StringArrayItem>) {}
void PluginEditor::pageSelectionChanged (std::size_t group, int page)
{
    const auto& lists = factory->getPageLists();

    if (group < lists.size())
        for (auto* container : lists[group])
            if (container->getNode().hasPages())
                container->showPage (page);
}

void PluginEditor::conditionParameterChanged (DSP::ParameterId id, float value)
{
    const auto& lists = factory->getConditionLists();
    const auto index = (std::size_t) id.index;

    if (index >= lists.size())
        return;

    const auto& core = processor.getDSPCore();

    for (auto* container : lists[index])
    {
        const auto& node = container->getNode();

        if (node.activeCondition.isSet)
            container->setActive (core.evaluateCondition (node.activeCondition));

        if (node.visibleCondition.isSet)
            container->setVisibleAndRepaint (core.evaluateCondition (node.visibleCondition));

        if (node.hasSwitchedChildren() && node.switchParameter == (std::uint64_t) index)
            container->selectSwitchedChild (value);
    }
}

void PluginEditor::slotContentsChanged (DSP::ParameterId id, const std::vector<DSP::DSPCore::StringArrayItem>& items)
{
    const auto& lists = factory->getConditionLists();
    const auto index = (std::size_t) id.index;

    if (index >= lists.size())
        return;

    std::vector<UIContainer::OrderEntry> entries;

    for (const auto& item : items)
        entries.push_back (item.tag);

    for (auto* container : lists[index])
        if (container->getNode().orderParameter.has_value())
            container->setSlotContents (entries);
}

void PluginEditor::visualizerRecordReady (const DSP::EditorNotificationQueue::VisualizerRecord& record)
{
    const auto& lists = factory->getControlLists();
    const auto index = (std::size_t) record.id.index;

    if (record.id.index < 0 || index >= lists.size())
        return;

    // Copied, into storage kept from record to record: a control's call may change the lists.
    recordControls.assign (lists[index].begin(), lists[index].end());

    for (auto* control : recordControls)
    {
        if (record.stopped)
            control->visualizerStopped (record.id);
        else
            control->visualizerDataReady (record.id, record.values.data(), record.count, record.minimum, record.maximum,
                                          record.origin);
    }
}

//==============================================================================
void PluginEditor::timerCallback()
{
    // Passes keep house while they come (no peer, no passes: a window hidden or closed).
    if (juce::Time::getMillisecondCounterHiRes() - passHousekeptAtMs < (double) housekeepingWatchMs)
        return;

    runHousekeeping();

    if (getTimerInterval() != timerIntervalMs)
        startTimer (timerIntervalMs);
}

void PluginEditor::runHousekeeping()
{
    runPendingCalls();
    updateHistoryButtons();
    // A save, a host restore or another instance may have changed the presets.
    presetBrowser->refreshIfChanged();
    updatePresetName (false);
    footer->hideExpiredMessage();
}

void PluginEditor::runPendingCalls()
{
    // Swapped out first, so a call may queue another without waiting for itself.
    std::vector<std::function<void()>> calls;

    {
        const std::lock_guard<std::mutex> guard (callLock);
        std::swap (calls, pendingCalls);
    }

    for (auto& call : calls)
        call();
}

void PluginEditor::updateHistoryButtons()
{
    // canUndo also tells the preset manager whether the preset has unsaved edits.
    header->setUndoEnabled (processor.canUndo());
    header->setRedoEnabled (processor.canRedo());
}

void PluginEditor::updatePresetName (bool force)
{
    // Asked on every pass: compared as it is stored, and converted only when it changed.
    getPresetManager().getDisplayName (presetNameRead);

    if (force || presetNameRead != presetNameShown)
    {
        presetNameShown = presetNameRead;
        header->setPresetName (fromUtf8 (presetNameShown));
    }
}

DSP::PresetManager& PluginEditor::getPresetManager() const
{
    return *processor.getDSPCore().getPresetManager();
}

//==============================================================================
void PluginEditor::newVersionAvailable (juce::String current, juce::String latest)
{
    const std::lock_guard<std::mutex> guard (callLock);
    pendingCalls.push_back ([this, current, latest] { footer->showNewVersionNotice (current, latest); });
}

void PluginEditor::stateRefused (juce::String reason)
{
    const std::lock_guard<std::mutex> guard (callLock);
    pendingCalls.push_back ([this, reason] { footer->showMessage (reason); });
}

// Audio thread: bounded and preallocated; without a keyboard nothing shows them.
void PluginEditor::queueKeyboardEvent (KeyboardEvent event) noexcept
{
    if (keyboard == nullptr)
        return;

    const std::lock_guard<std::mutex> guard (keyboardLock);

    if (keyboardEvents.size() < keyboardEventCapacity)
        keyboardEvents.push_back (event);
}

void PluginEditor::noteOnReceived (int note) noexcept { queueKeyboardEvent ({ note, 0, 0.0f }); }
void PluginEditor::noteOffReceived (int note) noexcept { queueKeyboardEvent ({ note, 1, 0.0f }); }
void PluginEditor::pitchBendReceived (float value) noexcept { queueKeyboardEvent ({ 0, 2, value }); }
void PluginEditor::modWheelReceived (float value) noexcept { queueKeyboardEvent ({ 0, 3, value }); }

void PluginEditor::processKeyboardEvents()
{
    if (keyboard == nullptr)
        return;

    keyboardEventsInPass.clear();

    {
        const std::lock_guard<std::mutex> guard (keyboardLock);
        std::swap (keyboardEvents, keyboardEventsInPass);
    }

    // Shown only: what arrives as MIDI is never sent back.
    for (const auto& event : keyboardEventsInPass)
    {
        switch (event.kind)
        {
            case 0: keyboard->showNoteOn (event.note); break;
            case 1: keyboard->showNoteOff (event.note); break;
            case 2: keyboard->setPitchWheel (event.value); break;
            case 3: keyboard->setModWheel (event.value); break;
            default: break;
        }
    }
}

void PluginEditor::noteOn (std::int32_t note)
{
    processor.addEditorMidi (juce::MidiMessage ((juce::uint8) 0x90, (juce::uint8) (note & 0x7f), (juce::uint8) 100));
}

void PluginEditor::noteOff (std::int32_t note)
{
    processor.addEditorMidi (juce::MidiMessage ((juce::uint8) 0x80, (juce::uint8) (note & 0x7f), (juce::uint8) 0));
}

void PluginEditor::pitchWheelMoved (float value)
{
    const auto v = (int) value;
    processor.addEditorMidi (juce::MidiMessage ((juce::uint8) 0xe0, (juce::uint8) (v & 0x7f), (juce::uint8) ((v >> 7) & 0x7f)));
}

void PluginEditor::modWheelMoved (float value)
{
    processor.addEditorMidi (juce::MidiMessage ((juce::uint8) 0xb0, (juce::uint8) 1, (juce::uint8) ((int) value & 0x7f)));
}

void PluginEditor::parameterValueChanged (DSP::ParameterId id, float, bool isPageSelector) noexcept
{
    if (isPageSelector)
        queue.pageSelectorChanged (id);
    else
        queue.parameterChanged (id);
}

void PluginEditor::stringParameterChanged (DSP::ParameterId id, std::string) noexcept
{
    queue.parameterChanged (id);
}

void PluginEditor::stringArrayParameterChanged (DSP::ParameterId id, std::vector<DSP::DSPCore::StringArrayItem>) noexcept
{
    queue.parameterChanged (id);
}

void PluginEditor::visualizerDataReady (DSP::ParameterId id, const float* values, std::size_t count, float minimum,
                                        float maximum, float origin) noexcept
{
    queue.visualizerDataReady (id, values, count, minimum, maximum, origin);
}

void PluginEditor::visualizerStopped (DSP::ParameterId id) noexcept
{
    queue.visualizerStopped (id);
}

//==============================================================================
void PluginEditor::undoClicked() { processor.undo(); }
void PluginEditor::redoClicked() { processor.redo(); }

void PluginEditor::randomiseClicked()
{
    // One click is one undo step.
    processor.randomise();
}

int PluginEditor::nextRow (int selected, int count) noexcept
{
    if (count <= 0)
        return -1;

    return selected + 1 < count && selected >= -1 ? selected + 1 : 0;
}

int PluginEditor::previousRow (int selected, int count) noexcept
{
    if (count <= 0)
        return -1;

    return selected - 1 >= 0 && selected - 1 <= count - 1 ? selected - 1 : count - 1;
}

void PluginEditor::presetBrowserClicked()
{
    presetBrowser->setVisible (! presetBrowser->isVisible());
}

void PluginEditor::updateEnablement()
{
    // The open browser covers the content, which stays visible underneath but takes no
    // input; the header stays usable in front of both.
    content->setEnabled (! presetBrowser->isVisible());

    // The context's window would draw over the open browser.
    if (contextHolder != nullptr)
        contextHolder->setCovered (presetBrowser->isVisible());

    header->setEnabled (true);
    header->toFront (false);
    header->grabKeyboardFocus();
}

// The browser's list is what the arrows step through, also while it is hidden; a load
// that would discard unsaved edits shows it with its question.
void PluginEditor::nextPresetClicked()
{
    presetBrowser->selectNextPreset();
    updatePresetName (true);
}

void PluginEditor::previousPresetClicked()
{
    presetBrowser->selectPreviousPreset();
    updatePresetName (true);
}

} // namespace Zenket::UI
