#include "framework/editor/PluginEditor.h"

#include "framework/editor/Artwork.h"
#include "framework/parameters/Parameter.h"
#include "framework/presets/PresetManager.h"
#include "framework/web/WebAddresses.h"

#include <cmath>

namespace Zenket::UI
{

namespace
{
    juce::String fromUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.c_str()); }
}

//==============================================================================
PluginEditor::PluginEditor (DSP::PluginProcessor& processorToUse, const char* appIconSvg)
    : PluginEditor (processorToUse, appIconSvg, Options {})
{
}

PluginEditor::PluginEditor (DSP::PluginProcessor& processorToUse, const char* appIconSvg, Options optionsToUse)
    : juce::AudioProcessorEditor (processorToUse),
      processor (processorToUse),
      options (std::move (optionsToUse)),
      queue (processorToUse.getDSPCore().getParameters()->getCount(),
             processorToUse.getDSPCore().getParameters()->getSystemParametersByIndex().size())
{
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

    // The content the control factory builds from the design; until then an empty area.
    content = std::make_unique<BackgroundComponent>();
    content->setOpaque (false);
    background->addAndMakeVisible (*content);
    background->addChildRenderer (content.get());
    addSkinUser (content.get());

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
    const auto design = processor.getDesign().getDesignSize();
    setResizable (true, true);

    if (auto* constrainer = getConstrainer(); constrainer != nullptr && design.height > 0)
        constrainer->setFixedAspectRatio ((double) design.width / (double) design.height);

    setResizeLimits ((int) ((float) design.width * design.minimumScale), (int) ((float) design.height * design.minimumScale),
                     (int) ((float) design.width * design.maximumScale), (int) ((float) design.height * design.maximumScale));

    const auto stored = processor.lastEditorBounds;

    if (stored.getWidth() > 0)
        setSize (stored.getWidth(), stored.getHeight());
    else
        setSize (design.width, design.height);

    if (contextHolder != nullptr)
        contextHolder->setDesignSize (design.width, design.height);

    // The processor's replay sends no string arrays: the cascade order comes from here.
    for (auto* parameter : core.getParameters()->getStringArrayParameters())
        queue.parameterChanged (parameter->id);

    processor.setEditorListener (this);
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

    if (contextHolder != nullptr)
        contextHolder->onVBlank();

    (void) elapsed;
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

    header->setBounds (0, 0, w, headerHeight);
    footer->setBounds (m, h - footerBand, w - m, footerBand - m);
    content->setBounds (0, headerHeight, w, h - footerBand - headerHeight);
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

    for (const auto& record : drained.visualizers)
        visualizerRecordReady (record);
}

void PluginEditor::handleParameterValueChange (DSP::ParameterId, float) {}
void PluginEditor::handleStringParameterChange (DSP::ParameterId, std::string) {}
void PluginEditor::handleStringArrayParameterChange (DSP::ParameterId, std::vector<DSP::DSPCore::StringArrayItem>) {}
void PluginEditor::pageSelectionChanged (std::size_t, int) {}
void PluginEditor::conditionParameterChanged (DSP::ParameterId, float) {}
void PluginEditor::slotContentsChanged (DSP::ParameterId, const std::vector<DSP::DSPCore::StringArrayItem>&) {}
void PluginEditor::visualizerRecordReady (const DSP::EditorNotificationQueue::VisualizerRecord&) {}

//==============================================================================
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
    const auto name = fromUtf8 (getPresetManager().getDisplayName());

    if (force || name != header->getPresetName())
        header->setPresetName (name);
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

// No on-screen keyboard in this editor: incoming notes and wheels show nowhere.
void PluginEditor::noteOnReceived (int) {}
void PluginEditor::noteOffReceived (int) {}
void PluginEditor::pitchBendReceived (float) {}
void PluginEditor::modWheelReceived (float) {}

void PluginEditor::parameterValueChanged (DSP::ParameterId id, float, bool isPageSelector)
{
    if (isPageSelector)
        queue.pageSelectorChanged (id);
    else
        queue.parameterChanged (id);
}

void PluginEditor::stringParameterChanged (DSP::ParameterId id, std::string)
{
    queue.parameterChanged (id);
}

void PluginEditor::stringArrayParameterChanged (DSP::ParameterId id, std::vector<DSP::DSPCore::StringArrayItem>)
{
    queue.parameterChanged (id);
}

void PluginEditor::visualizerDataReady (DSP::ParameterId id, const float* values, std::size_t count, float minimum,
                                        float maximum, float origin)
{
    queue.visualizerDataReady (id, values, count, minimum, maximum, origin);
}

void PluginEditor::visualizerStopped (DSP::ParameterId id)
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
