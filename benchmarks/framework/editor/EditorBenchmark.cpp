// The editor's costs beside their baselines in one run: creating and laying out the
// editor at the design size beside creating the processor, and one frame while the host
// automates a parameter beside an idle frame.

#include "framework/editor/PluginEditor.h"
#include "product/VarneProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{
using namespace Zenket;

void initialiseJuce()
{
    // No version check, no second web thread per processor.
    setenv ("ZENKET_NO_VERSION_CHECK", "1", 1);
    static juce::ScopedJuceInitialiser_GUI juce;
}

UI::PluginEditor::Options softwareOptions()
{
    UI::PluginEditor::Options options;
    options.openUrl = [] (const juce::String&) {};
    options.openGL = false;
    return options;
}

std::unique_ptr<UI::PluginEditor> makeLaidOutEditor (VarneProcessor& processor)
{
    auto editor = std::make_unique<UI::PluginEditor> (processor, nullptr, nullptr, softwareOptions());
    editor->handleVerticalBlank (1.0);
    editor->handleVerticalBlank (1.3);
    return editor;
}

void BM_CreateProcessor (benchmark::State& state)
{
    initialiseJuce();

    for (auto _ : state)
    {
        auto processor = std::make_unique<VarneProcessor>();
        benchmark::DoNotOptimize (processor.get());
    }
}
BENCHMARK (BM_CreateProcessor)->Unit (benchmark::kMillisecond);

void BM_CreateAndLayOutEditor (benchmark::State& state)
{
    initialiseJuce();
    VarneProcessor processor;

    for (auto _ : state)
    {
        auto editor = makeLaidOutEditor (processor);
        benchmark::DoNotOptimize (editor.get());
    }
}
BENCHMARK (BM_CreateAndLayOutEditor)->Unit (benchmark::kMillisecond);

/** One frame: a vertical-blank pass 1/60 s on, then the background painted as the window
    would, optionally after the host moved one parameter. */
void runFrames (benchmark::State& state, bool automate)
{
    initialiseJuce();
    VarneProcessor processor;
    auto editor = makeLaidOutEditor (processor);
    auto& background = editor->getBackground();
    juce::Image image (juce::Image::RGB, background.getWidth(), background.getHeight(), true);
    auto* feedback = processor.getParameterTrees().front()->getParameter ("Feedback");
    double t = 2.0;
    int n = 0;

    for (auto _ : state)
    {
        if (automate && feedback != nullptr)
            feedback->setValueNotifyingHost ((float) (n++ % 100) / 100.0f);

        t += 1.0 / 60.0;
        editor->handleVerticalBlank (t);
        juce::Graphics g (image);
        background.paintEntireComponent (g, true);
    }
}

void BM_IdleFrame (benchmark::State& state) { runFrames (state, false); }
void BM_FrameWhileTheHostAutomatesOneParameter (benchmark::State& state) { runFrames (state, true); }
BENCHMARK (BM_IdleFrame)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FrameWhileTheHostAutomatesOneParameter)->Unit (benchmark::kMicrosecond);
} // namespace
