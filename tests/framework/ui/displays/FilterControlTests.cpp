/*
 * Tests the filter display from its pure helpers up to whole drags and paints. The helpers turn
 * frequency, gain and resonance into point positions and curve samples. The fixture binds named
 * host parameters, builds a control over a fake filter and returns its first point, which tests
 * then drag while gesture logs and the undo history record the effect. The paint tests draw the
 * curve into an image and check pixels and sample counts. Parameter values are set through the
 * host, so a test that needs a known start sets them before building.
 */
#include "framework/ui/displays/FilterControl.h"

#include "tests/framework/ui/controls/ControlTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace Zenket::Testing
{
namespace
{

using Type = DSP::BiquadType;

TEST (FilterPoints, SitWhereTheirFrequencyAndGainOrResonanceSay)
{
    // The limits are passed as logarithms, about 1.301 and 4.301, so the axis spans exactly 3
    // decades. For 1000 Hz the fraction is (3 - 1.301) / 3, or 0.566.
    const auto lo = std::log10 (20.0f);
    const auto hi = std::log10 (20000.0f);

    // The two value columns differ in the rows that matter, so a point that reads the wrong one
    // lands at the wrong height.
    struct Row
    {
        Type type;
        float frequency, resonance, gain;
        float x, y;
    };

    // x = log10 (f / 20) / 3 independently of the code's own form.
    const std::vector<Row> rows {
        { Type::peak, 1000.0f, 0.0f, 0.0f, std::log10 (50.0f) / 3.0f, 0.5f },
        { Type::peak, 1000.0f, 30.0f, 32.0f, std::log10 (50.0f) / 3.0f, 0.25f },       // gain, not resonance
        { Type::lowPass, 1000.0f, 32.0f, -64.0f, std::log10 (50.0f) / 3.0f, 0.25f },   // resonance, not gain
        { Type::highShelf, 20000.0f, 0.0f, 64.0f, 1.0f, 0.0f },
        { Type::lowShelf, 20.0f, 0.0f, -64.0f, 0.0f, 1.0f },
        { Type::bandPass, 200.0f, -32.0f, 0.0f, 1.0f / 3.0f, 0.75f },
    };

    for (const auto& row : rows)
    {
        // The height runs downwards from 64 to -64. A gain of 32 gives 1 - (32 + 64) / 128 = 0.25,
        // and the band pass with resonance -32 gives 1 - 32 / 128 = 0.75.
        const auto p = UI::filterPointFraction ((std::int32_t) row.type, row.frequency, row.resonance, row.gain, lo, hi,
                                                -64.0f, 64.0f);
        EXPECT_NEAR (p.x, row.x, 1.0e-5f) << (int) row.type << " " << row.frequency;
        EXPECT_NEAR (p.y, row.y, 1.0e-5f) << (int) row.type << " " << row.frequency;
    }

    EXPECT_NEAR (std::log10 (50.0f) / 3.0f, 0.566f, 0.001f);
}

TEST (FilterCurveSamples, AreOnePerColumnAndNeverMoreThanTheFiltersHold)
{
    EXPECT_EQ (UI::responseSampleCount (0.0f), 0u);
    // A fractional width is cut, not rounded, so 300.7 gives 300. The upper limit of 4096 is
    // itself allowed, and wider values stay there.
    EXPECT_EQ (UI::responseSampleCount (300.7f), 300u);
    EXPECT_EQ (UI::responseSampleCount (4096.0f), 4096u);
    EXPECT_EQ (UI::responseSampleCount (20000.0f), 4096u);
    // Converting NaN to an integer is undefined in C++, so the function has to catch it before the
    // cast and return no samples.
    EXPECT_EQ (UI::responseSampleCount (std::nanf ("")), 0u);

    // Evenly spaced in pitch from the minimum to just below the maximum.
    std::vector<float> f (100);
    UI::fillResponseFrequencies (f.data(), f.size(), 20.0f, 20000.0f);
    EXPECT_NEAR (f[0], 20.0f, 0.01f);
    // Sample 50 of 100 is half way in pitch, which is the geometric mean, about 632 Hz. This holds
    // because the steps divide by the count and not by the count less one, so the last sample is
    // about 18665 Hz and stays below the maximum.
    EXPECT_NEAR (f[50], std::sqrt (20.0f * 20000.0f), 0.5f);
    EXPECT_LT (f[99], 20000.0f);
    EXPECT_NEAR (f[99] / f[98], f[1] / f[0], 1.0e-3f);
}

/** A filter object that has published only some channels: asking for another throws, as
    the real ones do before their first prepare. */
struct FakeFilter : DSP::FilterUIValueProcessor
{
    bool getMagnitudes (const float*, float* out, std::size_t count, std::size_t channel, bool) override
    {
        // The throw comes before the output is written and before the read is counted, so reads
        // holds successful calls only.
        if (channel >= published)
            throw std::out_of_range ("channel");

        std::fill_n (out, count, 0.5f);
        ++reads;
        return true;
    }

    std::int32_t getFilterType (std::size_t index) const override
    {
        // An index past the list answers allPass instead of failing, so a control with more points
        // than listed types can still ask for each one.
        return index < types.size() ? types[index] : (std::int32_t) Type::allPass;
    }

    std::vector<std::int32_t> types;
    // It starts at 0, so a read of any channel throws until a test raises it.
    std::size_t published = 0;
    int reads = 0;
};

// Counts value changes and gesture starts and ends for one parameter. It registers itself on
// construction and removes itself on destruction, so the parameter must outlive it. The counts
// cover only what happens during its lifetime.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::RangedAudioParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureLog() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++values; }
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends) += 1; }

    juce::RangedAudioParameter& parameter;
    int begins = 0, ends = 0, values = 0;
};

struct Filter : ControlFixture
{
    // Builds the data for one point. The position of a name in the list becomes its slot number,
    // and an empty name leaves its slot unbound without shifting the later ones: three names with
    // the middle one empty fill slots 0 and 2. Each binding goes into both the map and the flat
    // list, which have to agree.
    DSP::ParametersData map (const std::vector<std::string>& names) const
    {
        DSP::ParametersData data;
        data.bindingMaps.emplace_back();

        for (std::size_t slot = 0; slot < names.size(); ++slot)
        {
            if (names[slot].empty())
                continue;

            const auto binding = *bind (names[slot]).getMainParameter();
            data.bindingMaps.back()[DSP::ParameterId::of ((std::int64_t) slot)] = binding;
            data.bindings.push_back (binding);
        }

        return data;
    }

    // Takes a plain value such as 1000 Hz and converts it to the host's 0 to 1 range. The
    // parameter may settle on a slightly different value, so tests that need the exact one read it
    // back.
    void set (const std::string& name, float value)
    {
        auto& p = host (name);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    // Replaces the previous control, so points and curves obtained from an earlier build are no
    // longer valid. Skin, history and bounds are given before setup, and the filter's types are
    // filled before the control is handed the filter. The at call throws if setup made no point.
    UI::BiquadFilterPoint& build (const DSP::ParametersData& data, Type type)
    {
        control = std::make_unique<Exposed<UI::FilterControl>>();
        control->setSkin (&skin);
        control->setHistoryManager (&history());
        control->setBounds (0, 0, 600, 300);
        control->setup (nullptr, UI::Container(), data);
        filter.types = { (std::int32_t) type };
        control->setFilterValueProcessor (&filter);
        return *control->getCurve().getPoints().at (0);
    }

    static juce::Point<int> centreOf (const juce::Component& c) { return c.getBounds().getCentre(); }

    // Presses at the centre of the point, moves in equal steps and releases. The caller must first
    // store the point's position in start, since the steps are corrected against it.
    void drag (UI::BiquadFilterPoint& point, juce::Point<float> by, int moves)
    {
        const auto down = point.getLocalBounds().getCentre().toFloat();
        point.mouseDown (mouseEvent (point, down, leftButton));

        // Event positions are relative to the point, which itself moves during the drag, so the
        // distance it has already gone is subtracted. For a drag of (60, -40), step 10 of 20 is
        // (30, -20) from the press; if the point has already moved (27, -18), the event is sent
        // only (3, -2) from the centre.
        for (int k = 1; k <= moves; ++k)
            point.mouseDrag (mouseEvent (point, down + by * ((float) k / (float) moves) - (point.getPosition() - start).toFloat(),
                                         leftButton, down));

        point.mouseUp (mouseEvent (point, down, leftButton, down));
    }

    // Declared before the control, which is given its address, so it is destroyed after it.
    FakeFilter filter;
    std::unique_ptr<Exposed<UI::FilterControl>> control;
    juce::Point<int> start;
};

TEST_F (Filter, APeakPointAtOneKilohertzAndNoGainSitsAtFiftySevenPercentAndHalfTheHeight)
{
    set ("PeakFilterFrequency", 1000.0f);
    set ("PeakFilterGain", 0.0f);
    auto& point = build (map ({ "PeakFilterFrequency", "PeakFilterResonance", "PeakFilterGain" }), Type::peak);

    const auto size = (int) (2.0f * sizes.getPointSize());
    EXPECT_EQ (point.getWidth(), size);
    // 600 * 0.566 is about 340. One pixel of tolerance covers the rounding of the bounds to whole
    // pixels.
    EXPECT_NEAR (centreOf (point).x, 600.0 * std::log10 (50.0) / 3.0, 1.0);
    EXPECT_NEAR (centreOf (point).y, 150, 1);

    // A host change moves the point at once (to the value the parameter accepted).
    set ("PeakFilterGain", 6.0f);
    const auto gain = valueOf ("PeakFilterGain");
    EXPECT_GT (gain, 0.0f);
    // If the parameter takes exactly 6, the centre is at (1 - 70 / 128) * 300, about 136.
    EXPECT_NEAR (centreOf (point).y, (1.0 - (gain + 64.0) / 128.0) * 300.0, 1.0);
}

TEST_F (Filter, DraggingALowPassPointChangesResonanceAndAPeakPointGainInOneGesturePerParameter)
{
    struct Row
    {
        std::vector<std::string> names;
        Type type;
        std::string vertical, untouched;
    };

    // The low-pass row has no untouched parameter, so that name is empty and its checks are
    // skipped.
    const std::vector<Row> rows {
        { { "LowPassFrequency", "LowPassResonance" }, Type::lowPass, "LowPassResonance", "" },
        { { "PeakFilterFrequency", "PeakFilterResonance", "PeakFilterGain" }, Type::peak, "PeakFilterGain",
          "PeakFilterResonance" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.vertical);
        auto& point = build (map (row.names), row.type);
        start = point.getPosition();
        const auto frequencyBefore = valueOf (row.names[0]);
        const auto verticalBefore = valueOf (row.vertical);
        const auto untouchedBefore = row.untouched.empty() ? 0.0f : valueOf (row.untouched);
        // The logs are made after the build, so notifications sent while the control is set up are
        // not counted.
        GestureLog frequencyLog (host (row.names[0])), verticalLog (host (row.vertical));
        const auto position = history().getPosition();

        // Up and to the right in 20 moves.
        drag (point, { 60.0f, -40.0f }, 20);

        EXPECT_GT (valueOf (row.names[0]), frequencyBefore);
        EXPECT_GT (valueOf (row.vertical), verticalBefore);

        if (! row.untouched.empty())
        {
            EXPECT_EQ (valueOf (row.untouched), untouchedBefore);
        }

        for (auto* log : { &frequencyLog, &verticalLog })
        {
            EXPECT_EQ (log->begins, 1);
            EXPECT_EQ (log->ends, 1);
            // More than one value must arrive, which shows that the parameter follows the drag and
            // is not just set once at its end.
            EXPECT_GE (log->values, 2);
        }

        // One drag, one undo step.
        EXPECT_EQ (history().getPosition(), position + 1);
        ASSERT_TRUE (history().undo());
        // A single undo has to bring back both parameters, so the two changes must share one step.
        EXPECT_NEAR (valueOf (row.names[0]), frequencyBefore, 1.0e-3f);
        EXPECT_NEAR (valueOf (row.vertical), verticalBefore, 1.0e-3f);
    }
}

// JUCE sends no mouse-up when the left button goes up while the right is held, only one
// naming the right button when that goes up: the drag's gestures end there, and the next
// drag is a gesture and an undo step of its own.
TEST_F (Filter, ADragLetGoOfWhileTheRightButtonIsHeldEndsItsGesturesWhenTheRightGoesUp)
{
    auto& point = build (map ({ "LowPassFrequency", "LowPassResonance" }), Type::lowPass);
    start = point.getPosition();
    GestureLog frequencyLog (host ("LowPassFrequency")), resonanceLog (host ("LowPassResonance"));
    const auto position = history().getPosition();

    const auto down = point.getLocalBounds().getCentre().toFloat();
    point.mouseDown (mouseEvent (point, down, leftButton));
    point.mouseDrag (mouseEvent (point, down + juce::Point<float> (20.0f, -10.0f), leftButton, down));
    // The release names the right button although the drag was made with the left. It must close
    // both gestures all the same.
    point.mouseUp (mouseEvent (point, down, rightButton, down));

    for (auto* log : { &frequencyLog, &resonanceLog })
    {
        EXPECT_EQ (log->begins, 1);
        EXPECT_EQ (log->ends, 1);
    }

    // The first drag moved the point. With the old start, the correction in drag would also
    // subtract that earlier distance.
    start = point.getPosition();
    drag (point, { 20.0f, -10.0f }, 4);

    for (auto* log : { &frequencyLog, &resonanceLog })
    {
        // The logs have lived through both drags, so the counts are totals: one pair from each.
        EXPECT_EQ (log->begins, 2);
        EXPECT_EQ (log->ends, 2);
    }

    EXPECT_EQ (history().getPosition(), position + 2);
}

TEST_F (Filter, AFlatResponseDrawsAFlatLineAndAnUnpublishedChannelReadsFlat)
{
    set ("PeakFilterGain", 0.0f);
    // No channel is published, so any read of the fake filter throws. Had its level of 0.5 got
    // through instead, the samples would not be 1, which is unity gain.
    build (map ({ "PeakFilterFrequency", "PeakFilterResonance", "PeakFilterGain" }), Type::peak);
    auto& curve = control->getCurve();

    juce::Image image (juce::Image::ARGB, 600, 300, true);
    {
        juce::Graphics g (image);
        curve.paintCached (g, { 0.0f, 0.0f, 600.0f, 300.0f });
    }

    ASSERT_EQ (curve.getResponseSampleCount(), 600u);

    for (std::size_t k = 0; k < 600; ++k)
        ASSERT_NEAR (curve.getCombinedResponse()[k], 1.0f, 1.0e-4f) << k;

    // The 0 dB line is drawn at half the height and the area below it is filled.
    const auto lineColour = image.getPixelAt (300, 150);
    // The image starts out fully transparent, so any alpha at a pixel was put there by the curve.
    EXPECT_GT (lineColour.getAlpha(), 100);
    EXPECT_GT (image.getPixelAt (300, 250).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (300, 60).getAlpha(), 0);
}

TEST_F (Filter, ARightClickOnTheOnlyPointIsTheCurvesAndWithTwoPointsEachPointsOwn)
{
    build (map ({ "PeakFilterFrequency", "PeakFilterResonance", "PeakFilterGain" }), Type::peak);
    ASSERT_EQ (control->getCurve().getPoints().size(), 1u);
    EXPECT_EQ (control->getCurve().getPoints()[0]->getControlEditorMode(), UI::UIControl::passToEnclosingControl);

    auto two = map ({ "InputHighPassFrequency", "InputHighPassResonance" });
    const auto second = map ({ "InputLowPassFrequency", "InputLowPassResonance" });
    // Each binding map stands for one point, so adding the second map gives the control two. The
    // flat list is extended as well to keep it in step with the maps.
    two.bindingMaps.push_back (second.bindingMaps[0]);
    two.bindings.insert (two.bindings.end(), second.bindings.begin(), second.bindings.end());
    // Only one type is listed, so the fake filter answers allPass for the second point.
    build (two, Type::highPass);
    const auto& points = control->getCurve().getPoints();
    ASSERT_EQ (points.size(), 2u);

    for (const auto& point : points)
    {
        EXPECT_EQ (point->getControlEditorMode(), UI::UIControl::openControlEditor);
        EXPECT_EQ (point->getParametersData().bindingMaps.size(), 1u);
    }

    EXPECT_EQ (points[1]->getParametersData().getMainParameter()->hostParameter, &host ("InputLowPassFrequency"));
}

TEST_F (Filter, AFullyDisabledCurveIsDimAndUnfilled)
{
    set ("PeakFilterGain", 0.0f);
    build (map ({ "PeakFilterFrequency", "PeakFilterResonance", "PeakFilterGain" }), Type::peak);
    auto& curve = control->getCurve();
    curve.setEnabledAmount (0.0f);
    juce::Image image (juce::Image::ARGB, 600, 300, true);
    {
        juce::Graphics g (image);
        curve.paintCached (g, { 0.0f, 0.0f, 600.0f, 300.0f });
    }

    EXPECT_GT (image.getPixelAt (300, 150).getAlpha(), 0);
    // 0x66 is 102 of 255, so the line may keep at most 40 percent opacity. The pixel at height
    // 250, filled in an enabled curve, must stay empty.
    EXPECT_LE (image.getPixelAt (300, 150).getAlpha(), 0x66);
    EXPECT_EQ (image.getPixelAt (300, 250).getAlpha(), 0);
}

TEST_F (Filter, AVeryWideControlIsClampedToTheFilterBuffers)
{
    build (map ({ "PeakFilterFrequency", "PeakFilterResonance", "PeakFilterGain" }), Type::peak);
    auto& curve = control->getCurve();
    juce::Image image (juce::Image::ARGB, 8, 8, true);
    juce::Graphics g (image);
    // The number of samples follows the width passed in, not the size of the image, so a tiny
    // image is enough to ask for 9000 columns and get 4096.
    curve.paintCached (g, { 0.0f, 0.0f, 9000.0f, 300.0f });
    EXPECT_EQ (curve.getResponseSampleCount(), 4096u);
    EXPECT_LT (curve.getResponseFrequencies()[4095], 20000.0f);
}

TEST_F (Filter, AChannelTheFilterHasNotPublishedNeverThrowsOutOfPaint)
{
    const auto data = map ({ "PeakFilterFrequency", "PeakFilterResonance", "PeakFilterGain" });
    build (data, Type::peak);
    auto& curve = control->getCurve();
    // The binding holds a more general pointer, and the visualiser record is reached only through
    // DSP::Parameter, hence the cast and the check on it.
    auto* visualised = dynamic_cast<DSP::Parameter*> (data.bindings[0].parameter);
    ASSERT_NE (visualised, nullptr);
    auto* record = visualised->getVisualizerData();

    if (record == nullptr)
        GTEST_SKIP() << "the frequency has no visualiser record";

    // Two channels modulated, none published.
    record->postedValues.resize (2);
    record->numValues = 2;
    record->state = DSP::VisualizableState::active;
    filter.published = 0;
    juce::Image image (juce::Image::ARGB, 600, 300, true);
    juce::Graphics g (image);
    EXPECT_NO_THROW (curve.paintCached (g, { 0.0f, 0.0f, 600.0f, 300.0f }));
    // A frame update is a separate route to the filter from painting, so it is checked for
    // exceptions on its own.
    EXPECT_NO_THROW (curve.vblankUpdate (0.01));
    EXPECT_EQ (curve.getNumResponseCurves(), 2u);

    // Now channel 0 can be read while channel 1 still throws. The read count shows that the
    // failing channel does not keep the published one from being used.
    filter.published = 1;
    EXPECT_NO_THROW (curve.vblankUpdate (0.01));
    EXPECT_GT (filter.reads, 0);
    // The record is reached through the parameter and is not a copy, so without this the parameter
    // would stay marked as modulated.
    record->state = DSP::VisualizableState::inactive;
}

} // namespace
} // namespace Zenket::Testing
