#pragma once

#include "framework/editor/PluginEditor.h"
#include "tests/framework/ui/controls/ControlTestSupport.h"
#include "tests/support/MessagePump.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace Zenket::Testing
{

/** The editor with its drain's results recorded. */
class RecordingEditor : public UI::PluginEditor
{
public:
    using UI::PluginEditor::PluginEditor;

    std::vector<std::pair<std::size_t, int>> pages;
    std::vector<std::pair<std::int64_t, float>> conditions;
    std::vector<std::int64_t> slotChanges;
    std::vector<DSP::EditorNotificationQueue::VisualizerRecord> visualisers;
    int controlUpdates = 0;

protected:
    void updateControls (double elapsedSeconds) override
    {
        ++controlUpdates;
        UI::PluginEditor::updateControls (elapsedSeconds);
    }

    void pageSelectionChanged (std::size_t group, int page) override
    {
        pages.emplace_back (group, page);
        UI::PluginEditor::pageSelectionChanged (group, page);
    }

    void conditionParameterChanged (DSP::ParameterId id, float value) override
    {
        conditions.emplace_back (id.index, value);
        UI::PluginEditor::conditionParameterChanged (id, value);
    }

    void slotContentsChanged (DSP::ParameterId id, const std::vector<DSP::DSPCore::StringArrayItem>& items) override
    {
        slotChanges.push_back (id.index);
        UI::PluginEditor::slotContentsChanged (id, items);
    }

    void visualizerRecordReady (const DSP::EditorNotificationQueue::VisualizerRecord& record) override
    {
        visualisers.push_back (record);
        UI::PluginEditor::visualizerRecordReady (record);
    }
};

/** The product's real processor (with the control tests' bindings) and an editor on it with recorded addresses, a manual
    wall clock for the footer, the frame clock manual, and OpenGL off. */
struct EditorFixture : ControlFixture
{
    std::unique_ptr<RecordingEditor> makeEditor()
    {
        UI::PluginEditor::Options options;
        options.openUrl = [this] (const juce::String& address) { opened.push_back (address); };
        options.clock = [this] { return nowMs; };
        options.openGL = false;
        return std::make_unique<RecordingEditor> (processor, nullptr, nullptr, options);
    }

    /** A user's edit: a new undo step, one gesture. */
    void edit (const std::string& name, float value)
    {
        processor.getDSPCore().getHistoryManager()->beginNewTransaction();
        auto& parameter = host (name);
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
        parameter.endChangeGesture();
    }

    UI::FrameClock::Manual frames { 0.0 };
    std::vector<juce::String> opened;
    juce::int64 nowMs = 0;
};

/** The editor fixture for tests that put the editor in a window: without a display JUCE
    cannot open one, so they skip (or fail under CI=true) instead of crashing. */
struct EditorOnScreenFixture : EditorFixture
{
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            ZENKET_SKIP_OR_FAIL() << "no X display: run these under Xvfb (DISPLAY set)";
    }
};

} // namespace Zenket::Testing
