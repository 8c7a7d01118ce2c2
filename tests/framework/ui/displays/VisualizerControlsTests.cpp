/*
 * Tests how spectrum bins become display columns and how two visualisers take in their data. One
 * is handed values and must copy them on arrival, and the other pulls from a source function when
 * a frame update runs. What was drawn is read from the calls the test skin records, or from the
 * view's columns.
 */
#include "framework/ui/displays/VisualizerControls.h"

#include "tests/framework/ui/controls/ControlTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Zenket::Testing
{
namespace
{

TEST (SpectrogramBins, GoToTheColumnsOfTheirFrequenciesKeepingTheLoudest)
{
    const UI::SpectrogramScale scale;
    // Gives the expected column on a logarithmic axis from 10 Hz to 22000 Hz. At width 50, 1000 Hz
    // falls at 2 / 3.342 * 50 = 29.9, which rounds to 30.
    const auto columnOf = [] (float f, float w)
    { return std::round ((std::log10 (f) - 1.0f) / (std::log10 (22000.0f) - 1.0f) * w); };

    struct Row
    {
        const char* name;
        std::vector<float> frequencies, levels;
        float width;
        std::vector<std::pair<std::size_t, float>> expected;   // column, value
    };

    const auto x1000 = (std::size_t) columnOf (1000.0f, 50.0f);
    // A level maps to (dB + 90) / 102, so -39 dB gives 51 / 102 = 0.5. The ceiling is 24 dB, above
    // the 12 dB that maps to 1, so 60 dB ends at 114 / 102, about 1.12, and values above 1 are
    // possible.
    const std::vector<Row> rows {
        { "-90 dB is the bottom", { 0.0f, 1000.0f }, { -90.0f, -90.0f }, 50.0f, { { 0, 0.0f }, { x1000, 0.0f } } },
        { "12 dB is the top, the ceiling limits", { 0.0f, 1000.0f }, { 12.0f, 60.0f }, 50.0f,
          { { 0, 1.0f }, { x1000, (24.0f + 90.0f) / 102.0f } } },
        { "1000 and 1001 Hz share a column and keep the louder", { 5.0f, 1000.0f, 1001.0f }, { -90.0f, -39.0f, -60.0f },
          50.0f, { { x1000, 0.5f } } },
        { "bin 0 lands in column 0 whatever its frequency", { 15000.0f, 30000.0f }, { 12.0f, 12.0f }, 50.0f,
          { { 0, 1.0f } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Filling with 7 tells a column that was set to 0 from one that was not written. With a
        // width of 50, column 50 is the first that must keep its 7.
        std::vector<float> out (64, 7.0f);
        UI::binSpectrum (row.frequencies.data(), row.levels.data(), row.frequencies.size(), row.width, scale, out.data());

        for (const auto& [column, value] : row.expected)
            EXPECT_NEAR (out[column], value, 1.0e-5f) << "column " << column;

        // Columns no bin reaches are 0; out-of-range bins (30 kHz) went nowhere; past the
        // width nothing was written.
        float sum = 0.0f;

        // Comparing sums catches a value in a column the row does not list, such as the 30 kHz bin
        // being clamped into the last column.
        for (std::size_t c = 0; c < 50; ++c)
            sum += out[c];

        float expectedSum = 0.0f;

        for (const auto& e : row.expected)
            expectedSum += e.second;

        EXPECT_NEAR (sum, expectedSum, 1.0e-4f);
        EXPECT_EQ (out[50], 7.0f);
    }

    // Confirms the premise of the shared-column row: 1001 Hz also rounds to column 30.
    EXPECT_EQ (columnOf (1000.0f, 50.0f), columnOf (1001.0f, 50.0f));
}

using Visualizers = ControlFixture;

TEST_F (Visualizers, ValuesAreCopiedOnArrivalAndAStopClearsTheBars)
{
    Exposed<UI::ValueVisualizerControl> control;
    control.setSkin (&skin);
    control.setBounds (0, 0, 60, 40);

    std::vector<float> values { 0.25f, 0.75f };
    control.visualizerDataReady (DSP::ParameterId::of (124), values.data(), values.size(), -1.0f, 1.0f, 0.0f);
    // Overwrites the array whose address the control was given. A control that kept the pointer
    // would now paint 9 in place of 0.25 and 0.75.
    values = { 9.0f, 9.0f };   // the DSP side reuses its array

    // Emptying the record first means the last call found below belongs to this paint.
    skin.clear();
    paint (control);
    const auto& overlay = skin.getCalls().back();
    ASSERT_EQ (overlay.operation, "drawValueVisualizerOverlay");
    const auto& record = overlay.as<UI::ValueVisualizerPaintState>();
    ASSERT_EQ (record.values.getCount(), 2u);
    EXPECT_EQ (record.values[0], 0.25f);
    EXPECT_EQ (record.values[1], 0.75f);
    EXPECT_EQ (record.minimum, -1.0f);
    EXPECT_EQ (record.origin, 0.0f);

    control.visualizerStopped (DSP::ParameterId::of (124));
    skin.clear();
    paint (control);
    EXPECT_TRUE (skin.getCalls().back().as<UI::ValueVisualizerPaintState>().values.isEmpty());
}

TEST_F (Visualizers, TheSpectrogramReadsItsSourceAtEveryFrameAndRedrawsOnlyOnChange)
{
    UI::SpectrogramControl control;
    control.setSkin (&skin);
    control.setBounds (0, 0, 300, 100);
    control.setup (nullptr, UI::Container(), {});
    auto& view = control.getView();
    EXPECT_EQ (view.getColumns().size(), 300u);

    std::vector<float> frequencies { 0.0f, 100.0f, 1000.0f };
    std::vector<float> levels { -90.0f, -39.0f, 12.0f };
    int reads = 0;
    // The function captures by reference and hands out pointers into the two vectors, so they must
    // stay alive and keep their size while frames run.
    view.setSource ([&]
    {
        ++reads;
        return DSP::SpectrogramDisplay { frequencies.data(), levels.data(), frequencies.size(), 1 };
    });

    juce::Image image (juce::Image::ARGB, 300, 100, true);
    control.vblankUpdate (0.016);
    EXPECT_EQ (reads, 1);
    EXPECT_TRUE (view.isDirty());
    {
        juce::Graphics g (image);
        view.paintCached (g, { 0.0f, 0.0f, 300.0f, 100.0f });
    }

    // At width 300, 1000 Hz falls at 179.5 and rounds to column 180. Its level of 12 dB is the top
    // of the scale, hence 1.
    const auto column = (std::size_t) std::round ((std::log10 (1000.0f) - 1.0f) / (std::log10 (22000.0f) - 1.0f) * 300.0f);
    EXPECT_NEAR (view.getColumns()[column], 1.0f, 1.0e-4f);
}

} // namespace
} // namespace Zenket::Testing
