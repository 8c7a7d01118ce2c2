#include "framework/parameters/ValueTextConversion.h"
#include "framework/processor/HostParameters.h"
#include "framework/processor/PluginProcessor.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Zenket::DSP
{
namespace
{

// A tree of host parameters for a handful of framework parameters.
struct Bridge
{
    explicit Bridge (std::vector<Parameter*> sublist)
        : parameters (std::move (sublist)),
          tree (std::make_unique<juce::AudioProcessorValueTreeState> (processor, nullptr, "Test", makeHostParameters (parameters)))
    {
    }

    juce::RangedAudioParameter& host (const Parameter& p) const
    {
        auto* found = tree->getParameter (juce::String::fromUTF8 (p.name.c_str()));

        if (found == nullptr)
            throw std::runtime_error ("no host parameter " + p.name);

        return *found;
    }

    std::vector<Parameter*> parameters;
    DummyProcessor processor;
    std::unique_ptr<juce::AudioProcessorValueTreeState> tree;
};

TEST (HostParameters, IntRangeAndDefaultTruncate)
{
    IntParameter p (ParameterId::of (1), "Steps", 3, IntParameterAttributes (1, 7, UnitType::none));
    p.minValue = 1.9f;
    p.maxValue = 7.9f;
    p.defaultValue = 3.7f;

    const Bridge bridge ({ &p });
    auto& host = bridge.host (p);
    const auto& range = host.getNormalisableRange();

    EXPECT_FLOAT_EQ (range.start, 1.0f);
    EXPECT_FLOAT_EQ (range.end, 7.0f);
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (host.getDefaultValue()), 3.0f);
    EXPECT_FLOAT_EQ (getHostValue (host), 3.0f);
}

TEST (HostParameters, BoolDefaultOfOneHalfIsOn)
{
    BoolParameter p (ParameterId::of (2), "Enabled", false, BoolParameterAttributes());
    p.defaultValue = 0.5f;

    const Bridge bridge ({ &p });
    EXPECT_FLOAT_EQ (bridge.host (p).getDefaultValue(), 1.0f);
}

TEST (HostParameters, FloatAtOneHalfFollowsTheMappingFunctions)
{
    FloatParameter plain (ParameterId::of (3), "Plain", 0.0f, FloatParameterAttributes (-10.0f, 30.0f, UnitType::none));
    FloatParameter squared (ParameterId::of (4), "Squared", 0.0f, FloatParameterAttributes (0.0f, 100.0f, UnitType::none));

    // value = min + (max - min) * x^2, and back.
    squared.fromNormalised = [] (float min, float max, float* values, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            values[i] = min + (max - min) * values[i] * values[i];
    };
    squared.toNormalised = [] (float min, float max, float* values, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            values[i] = std::sqrt ((values[i] - min) / (max - min));
    };

    const Bridge bridge ({ &plain, &squared });

    EXPECT_FLOAT_EQ (bridge.host (plain).getNormalisableRange().convertFrom0to1 (0.5f), 10.0f);
    EXPECT_FLOAT_EQ (bridge.host (squared).getNormalisableRange().convertFrom0to1 (0.5f), 25.0f);
    EXPECT_NEAR (bridge.host (squared).getNormalisableRange().convertTo0to1 (25.0f), 0.5f, 1.0e-6f);
    // No snapping function: a value between steps stays where it is.
    EXPECT_FLOAT_EQ (bridge.host (squared).getNormalisableRange().snapToLegalValue (12.345f), 12.345f);
}

TEST (HostParameters, IdsAndNamesAreTheFrameworkOnes)
{
    FloatParameter f (ParameterId::of (5), "VarneParamEnum::FeedbackAmount", 0.0f, FloatParameterAttributes (0.0f, 1.0f, UnitType::none));
    BoolParameter b (ParameterId::of (6), "InputFilterOn", true, BoolParameterAttributes());
    IntParameter i (ParameterId::of (7), "Lfo2Steps", 2, IntParameterAttributes (1, 16, UnitType::none));

    const Bridge bridge ({ &f, &b, &i });

    for (const auto* p : bridge.parameters)
    {
        SCOPED_TRACE (p->name);
        EXPECT_EQ (bridge.host (*p).getParameterID().toStdString(), p->name);
        EXPECT_EQ (bridge.host (*p).getName (100).toStdString(), p->displayName);
    }
}

TEST (HostParameters, TypedChoiceTextGoesThroughTheParametersOwnParser)
{
    ChoiceParameter mode (ParameterId::of (12), "Mode", 0, ChoiceParameterAttributes ({ "Sine", "Square", "Saw" }));
    const Bridge bridge ({ &mode });
    auto& host = bridge.host (mode);

    const auto expected = mode.textToValue ("saw");
    ASSERT_EQ (expected, 2.0f);
    EXPECT_FLOAT_EQ (host.getValueForText ("saw"), host.getNormalisableRange().convertTo0to1 (expected));
    EXPECT_FLOAT_EQ (host.getValueForText ("SQUARE"), host.getNormalisableRange().convertTo0to1 (1.0f));
    EXPECT_FLOAT_EQ (host.getValueForText ("Saw"), host.getNormalisableRange().convertTo0to1 (2.0f));
}

TEST (HostParameters, TypedJunkNeverThrows)
{
    FloatParameter parsing (ParameterId::of (8), "Parsing", 0.25f, FloatParameterAttributes (0.0f, 1.0f, UnitType::none));
    parsing.textToValue = [] (const std::string& text) { return std::stof (text); };   // throws on junk

    FloatParameter throwing (ParameterId::of (9), "Throwing", 0.75f, FloatParameterAttributes (0.0f, 1.0f, UnitType::none));
    throwing.textToValue = [] (const std::string&) -> float { throw std::runtime_error ("refused"); };

    IntParameter integer (ParameterId::of (10), "Integer", 3, IntParameterAttributes (1, 7, UnitType::none));
    integer.textToValue = [] (const std::string& text) { return (float) std::stoi (text); };

    BoolParameter boolean (ParameterId::of (11), "Boolean", true, BoolParameterAttributes());
    boolean.textToValue = [] (const std::string&) -> float { throw std::invalid_argument ("refused"); };

    const Bridge bridge ({ &parsing, &throwing, &integer, &boolean });

    const std::vector<juce::String> junk { "", "junk", "1e999999", "nan", "inf", "-", "\xef\xbf\xbd", juce::String::repeatedString ("9", 400) };

    for (const auto* p : bridge.parameters)
    {
        auto& host = bridge.host (*p);
        const auto before = host.getValue();

        for (const auto& text : junk)
        {
            SCOPED_TRACE (p->name + " <- '" + text.toStdString() + "'");
            float normalised = -1.0f;
            EXPECT_NO_THROW (normalised = host.getValueForText (text));

            // Refused text leaves the current value, and so does a conversion to a value
            // that is not a number or infinite.
            if (p == &throwing || p == &boolean || (p == &parsing && (text == "nan" || text == "inf")))
            {
                EXPECT_FLOAT_EQ (normalised, before);
            }

            EXPECT_TRUE (std::isfinite (normalised));
        }
    }

    // Text the conversion accepts still works.
    EXPECT_NEAR (bridge.host (parsing).getNormalisableRange().convertFrom0to1 (bridge.host (parsing).getValueForText ("0.5")), 0.5f, 1.0e-6f);
}

TEST (HostParameters, TypedTextGivesAValueInTheRangeOrLeavesTheCurrentOne)
{
    // Without a conversion of its own, a float parameter reads typed text as JUCE does,
    // and JUCE reads "nan" as a number.
    FloatParameter plain (ParameterId::of (13), "Plain", 0.25f, FloatParameterAttributes (0.0f, 1.0f, UnitType::none));
    plain.textToValue = nullptr;
    IntParameter integer (ParameterId::of (14), "Integer", 3, IntParameterAttributes (1, 7, UnitType::none));
    integer.textToValue = parseNumber;
    ChoiceParameter choice (ParameterId::of (15), "Choice", 1, ChoiceParameterAttributes ({ "A", "B", "C" }));

    const Bridge bridge ({ &plain, &integer, &choice });
    const auto current = [&bridge] (const Parameter& p) { return bridge.host (p).getValue(); };

    struct Case
    {
        const Parameter* parameter;
        const char* text;
        std::function<float()> expected;
    };

    const auto is = [] (float value) { return [value] { return value; }; };

    const std::vector<Case> cases {
        { &plain, "0.5", is (0.5f) },
        { &plain, "7", is (1.0f) },
        { &plain, "-7", is (0.0f) },
        { &plain, "nan", [&] { return current (plain); } },
        { &plain, "-nan", [&] { return current (plain); } },
        { &plain, "inf", [&] { return current (plain); } },
        // Numbers far beyond an integer's range go to the nearest end, as near ones do.
        { &integer, "5", is (4.0f / 6.0f) },
        { &integer, "1e10", is (1.0f) },
        { &integer, "1e30", is (1.0f) },
        { &integer, "-1e30", is (0.0f) },
        { &choice, "c", is (1.0f) },
        { &choice, "1", is (0.5f) },
        { &choice, "1e30", is (1.0f) },
        { &choice, "-1e30", is (0.0f) },
    };

    for (const auto& [parameter, text, expected] : cases)
    {
        SCOPED_TRACE (parameter->name + " <- '" + text + "'");
        EXPECT_NEAR (bridge.host (*parameter).getValueForText (text), expected(), 1.0e-6f);
    }
}

// Where the thread that adds a parameter to a tree waits until the test lets it go on.
struct Hold
{
    std::atomic<bool> reached { false };
    std::atomic<bool> released { false };
};

// A host parameter whose tree is held as it adds it: the tree asks for its default while it
// makes its adapter, with the parameters before it already added.
class HoldingParameter final : public juce::AudioParameterFloat
{
public:
    explicit HoldingParameter (Hold& holdToUse)
        : juce::AudioParameterFloat (juce::ParameterID { "Held", 1 }, "Held", 0.0f, 1.0f, 0.25f), hold (holdToUse)
    {
    }

private:
    float getDefaultValue() const override
    {
        // Relaxed, so that telling the test orders none of this thread's writes before what
        // the test's thread does next: the sanitizer sees only the tree's own ordering.
        if (! hold.reached.exchange (true, std::memory_order_relaxed))
            while (! hold.released.load (std::memory_order_acquire))
                std::this_thread::yield();

        return 0.25f;
    }

    Hold& hold;
};

struct OneShot final : juce::Timer
{
    void timerCallback() override
    {
        fired = true;
        stopTimer();
    }

    bool fired = false;
};

// In a plug-in the tree's timer fires on the wrapper's own message thread, while the host's
// thread builds the tree: the timer must wait until every parameter is in. Here the test's
// thread is the message thread and a worker builds the tree, held halfway while a timer of
// the tree's period, started after the tree's, falls due (JUCE fires due timers in the order
// they fall due, so a timer the tree had started by then would have fired first).
TEST (HostParameterThreads, TheTreesTimerWaitsUntilEveryParameterIsIn)
{
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    using Testing::MessagePump;
    using namespace std::chrono_literals;

    Hold hold;
    DummyProcessor processor;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "First", 1 }, "First", 0.0f, 1.0f, 0.5f));
    layout.add (std::make_unique<HoldingParameter> (hold));

    std::unique_ptr<juce::AudioProcessorValueTreeState> tree;
    std::thread builder ([&]
    {
        tree = std::make_unique<juce::AudioProcessorValueTreeState> (processor, nullptr, "Test", std::move (layout));
    });

    const auto reached = MessagePump::runUntil ([&] { return hold.reached.load (std::memory_order_relaxed); }, 10s);
    OneShot later;
    later.startTimerHz (10);
    const auto fired = MessagePump::runUntil ([&] { return later.fired; }, 10s);
    hold.released.store (true, std::memory_order_release);
    builder.join();

    ASSERT_TRUE (reached);
    ASSERT_TRUE (fired);
    ASSERT_NE (tree, nullptr);

    // A flush of the half-built tree would have taken the first parameter's pending value
    // while it had no place in the state yet, and the state would never get it. (Under the
    // thread sanitizer that flush is a race with the adding thread, too.)
    const auto state = tree->copyState();

    for (const auto& [id, value] : { std::pair { "First", 0.5f }, std::pair { "Held", 0.25f } })
    {
        SCOPED_TRACE (id);
        const auto child = state.getChildWithProperty ("id", juce::String (id));
        ASSERT_TRUE (child.isValid());
        ASSERT_TRUE (child.hasProperty ("value"));
        EXPECT_FLOAT_EQ ((float) child.getProperty ("value"), value);
    }
}

} // namespace
} // namespace Zenket::DSP
