#include "tests/framework/editor/EditorTestSupport.h"

#include "framework/modulation/ModulationManager.h"
#include "framework/parameters/ParameterList.h"
#include "product/dsp/VarneParamEnum.h"

#include <atomic>
#include <thread>

namespace
{
using namespace Zenket;
using Testing::EditorFixture;

using EditorThreads = EditorFixture;

// The editor opened and closed while an audio thread plays, automates a parameter and
// posts visualiser data: every notice lands in the open editor's queue or nowhere, and
// the editor open at the end sees the last automated value. The audio thread runs at
// most a few blocks per step of the editor's side, as a host's does between two drains
// (a block lasts milliseconds, a drain comes every 1/95 s): unpaced, a busy machine lets
// it run hundreds of blocks before the next drain, more records than the queue holds,
// and the count of dropped records would measure the scheduler.
TEST_F (EditorThreads, OpeningAndClosingDuringPlaybackLosesNoUpdate)
{
    processor.enableAllBuses();
    processor.setPlayConfigDetails (2, 2, 48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    auto& time = host ("FreeTime");
    std::atomic<int> blocks { 0 };
    std::atomic<float> lastAutomated { 250.0f };
    constexpr int blocksPerStep = 4;
    constexpr int stopPlaying = -1;
    std::atomic<int> allowance { blocksPerStep };
    const auto setAllowance = [&] (int value)
    {
        allowance.store (value);
        allowance.notify_one();
    };
    const auto step = [&] { setAllowance (blocksPerStep); };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        int n = 0;

        for (;;)
        {
            const auto left = allowance.load();

            if (left == stopPlaying)
                break;

            if (left == 0)
            {
                // Idle until the next step, as a host's audio thread is between blocks: a
                // yield loop here kept a core busy for the whole test, taken from whatever
                // ran beside it (under ThreadSanitizer, most of a minute).
                allowance.wait (0);
                continue;
            }

            allowance.fetch_sub (1);
            buffer.clear();
            buffer.setSample (0, 0, 0.5f);
            const auto value = 100.0f + (float) (n++ % 1000);
            time.setValueNotifyingHost (time.convertTo0to1 (value));
            lastAutomated.store (time.convertFrom0to1 (time.getValue()));

            // Every other block as a plug-in wrapper calls it, under the callback lock that
            // the editor's attach, detach and notices take too; the rest as a bare host does.
            if (n % 2 == 0)
            {
                const juce::ScopedLock wrapperLock (processor.getCallbackLock());
                processor.processBlock (buffer, midi);
            }
            else
            {
                processor.processBlock (buffer, midi);
            }

            blocks.fetch_add (1);
        }
    });

    std::unique_ptr<Testing::RecordingEditor> editor;

    for (int round = 0; round < 50; ++round)
    {
        editor = makeEditor();
        step();
        frames.advanceBy (20.0);
        step();

        if (round < 49)
            editor.reset();
    }

    const auto target = blocks.load() + 5;
    setAllowance (5);

    while (blocks.load() < target)
        std::this_thread::yield();

    setAllowance (stopPlaying);
    audio.join();

    editor->conditions.clear();
    frames.advanceBy (20.0);

    const auto index = (std::int64_t) dynamic_cast<DSP::ModulatableParameter&> (time).getFrameworkParameter()->id.index;
    float seen = -1.0f;

    for (const auto& [i, value] : editor->conditions)
        if (i == index)
            seen = value;

    EXPECT_NEAR (seen, lastAutomated.load(), 0.01f) << "the last automated value reaches the open editor";
    EXPECT_EQ (editor->getQueue().getDroppedCount(), 0u);

    editor.reset();
    EXPECT_EQ (processor.getEditorListener(), nullptr);
}
} // namespace

namespace
{
using namespace Zenket;
using EditorVisualisers = Testing::EditorFixture;

/** The last values the editor's drain gave the display of index, or -1 when none came. */
float lastShown (const Testing::RecordingEditor& editor, std::int64_t index)
{
    float shown = -1.0f;

    for (const auto& record : editor.visualisers)
        if (record.id.index == index && ! record.stopped && record.count > 0)
            shown = record.values[0];

    return shown;
}

// A visualiser that keeps running on a steady value is handed over again when an
// editor opens: Macro 1 routed at full amount to the mix, the reopened editor's display
// of that route shows what the first editor showed after one block.
TEST_F (EditorVisualisers, AReopenedEditorShowsARunningVisualiserAfterOneBlock)
{
    processor.enableAllBuses();
    processor.setPlayConfigDetails (2, 2, 48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    const auto block = [&] { buffer.clear(); processor.processBlock (buffer, midi); };

    const auto& destinations = processor.getDSPCore().getModulationManager()->getDestinations();
    std::size_t mix = 0;

    for (std::size_t k = 1; k < destinations.size(); ++k)
        if (destinations[k] != nullptr && destinations[k]->id == DSP::ParameterId::of (VarneParamEnum::DryWet))
            mix = k;

    ASSERT_NE (mix, 0u);
    const auto set = [&] (const std::string& name, float value)
    {
        auto& parameter = host (name);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    };
    set ("Macro1", 0.7f);
    set ("Macro1Amount1", 1.0f);
    set ("Macro1Destination1", (float) mix);
    const auto index = (std::int64_t) VarneParamEnum::Macro1Visualizer1;

    auto editor = makeEditor();

    for (int i = 0; i < 50; ++i)
        block();

    frames.advanceBy (20.0);
    const auto steady = lastShown (*editor, index);
    ASSERT_GT (steady, 0.0f) << "the route visualises while the editor is open";

    editor.reset();
    editor = makeEditor();
    block();
    frames.advanceBy (20.0);
    EXPECT_EQ (lastShown (*editor, index), steady);
}
} // namespace

namespace
{
using namespace Zenket;
using EditorVisualiserDrain = Testing::EditorFixture;

/** What the audio side leaves between two passes: a value for a visualiser, or its stop. */
struct Handed
{
    std::int64_t index;
    float value;   // below 0: the visualiser stopped
};

struct DrainCase
{
    const char* name;
    std::vector<Handed> handed;
    std::vector<Handed> delivered;   // what the pass gives the displays, in this order
};

// Of the records one pass drains for a visualiser, only its last reaches the displays
// (each keeps the latest values or the stop alone), in arrival order among visualisers.
TEST_F (EditorVisualiserDrain, APassGivesEachVisualiserItsLastRecordOnly)
{
    const auto a = (std::int64_t) VarneParamEnum::Macro1Visualizer1;
    const auto b = (std::int64_t) VarneParamEnum::Macro2Visualizer1;
    const std::vector<DrainCase> cases {
        { "one record", { { a, 0.25f } }, { { a, 0.25f } } },
        { "three blocks of one", { { a, 0.1f }, { a, 0.2f }, { a, 0.3f } }, { { a, 0.3f } } },
        { "two interleaved", { { a, 0.1f }, { b, 0.5f }, { a, 0.2f }, { b, 0.6f } }, { { a, 0.2f }, { b, 0.6f } } },
        { "the last a stop", { { a, 0.1f }, { b, 0.5f }, { a, -1.0f } }, { { b, 0.5f }, { a, -1.0f } } },
        { "values after a stop", { { b, -1.0f }, { b, 0.7f }, { a, 0.4f } }, { { b, 0.7f }, { a, 0.4f } } },
    };

    auto editor = makeEditor();
    frames.advanceBy (20.0);

    for (const auto& c : cases)
    {
        editor->visualisers.clear();

        for (const auto& h : c.handed)
        {
            if (h.value < 0.0f)
                editor->visualizerStopped (DSP::ParameterId::of (h.index));
            else
                editor->visualizerDataReady (DSP::ParameterId::of (h.index), &h.value, 1, 0.0f, 1.0f, 0.5f);
        }

        frames.advanceBy (20.0);
        ASSERT_EQ (editor->visualisers.size(), c.delivered.size()) << c.name;

        for (std::size_t k = 0; k < c.delivered.size(); ++k)
        {
            const auto& record = editor->visualisers[k];
            const auto& expected = c.delivered[k];
            EXPECT_EQ (record.id.index, expected.index) << c.name << ", record " << k;
            EXPECT_EQ (record.stopped, expected.value < 0.0f) << c.name << ", record " << k;

            if (expected.value >= 0.0f)
            {
                ASSERT_EQ (record.count, 1u) << c.name;
                EXPECT_EQ (record.values[0], expected.value) << c.name << ", record " << k;
            }
        }
    }
}
} // namespace
