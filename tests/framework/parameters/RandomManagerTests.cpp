/*
 * Runs RandomManager over a small parameter list and checks the values it leaves behind. Fixture
 * fills the list, keeps raw pointers to its parameters and seeds Random, after which a test calls
 * randomiseAll and reads the results through those pointers. One test tallies many runs to check
 * the ranges, and another overrides the manager's hooks to see which rule wins. The remaining ones
 * cover the listener call and the static helpers.
 */
#include "framework/parameters/RandomManager.h"

#include "framework/dsp/HistoryManager.h"
#include "framework/dsp/Random.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace Zenket::DSP
{
namespace
{

/** One parameter of every kind the randomiser tells apart, on a list with a history. */
struct Fixture
{
    // Takes the raw pointer before the move empties the unique_ptr, and returns it as T* so that
    // the array parameter keeps its own type. The pointer is good only as long as the list holds
    // the parameter.
    template <typename T>
    T* add (std::unique_ptr<T> parameter)
    {
        auto* raw = parameter.get();
        list->addParameter (std::move (parameter));
        return raw;
    }

    Fixture()
    {
        floating = add (std::make_unique<FloatParameter> (
            ParameterId::of (0), "Float", 0.25f, FloatParameterAttributes (-2.0f, 6.0f, UnitType::none)));
        boolean = add (std::make_unique<BoolParameter> (ParameterId::of (1), "Bool", false, BoolParameterAttributes()));
        integer = add (std::make_unique<IntParameter> (ParameterId::of (2), "Int", 0, IntParameterAttributes (0, 3, UnitType::none)));

        auto destinationParameter = std::make_unique<DestinationParameter> (ParameterId::of (3), "Destination1");
        for (const auto* name : { "A", "B", "C" })
            destinationParameter->addItem (name);
        destination = add (std::move (destinationParameter));

        choice = add (std::make_unique<ChoiceParameter> (
            ParameterId::of (4), "Choice", 0, ChoiceParameterAttributes ({ "x", "y", "z" })));
        // Marked as not randomisable, so its 0.5 should survive every run.
        fixed = add (std::make_unique<FloatParameter> (
            ParameterId::of (5), "Fixed", 0.5f, FloatParameterAttributes (0.0f, 1.0f, UnitType::none).withRandomisable (false)));

        std::vector<StringArrayParameter::Item> available;
        for (std::int64_t tag = 0; tag < 13; ++tag)
            available.push_back ({ tag, "Block " + std::to_string (tag) });
        array = add (std::make_unique<StringArrayParameter> (ParameterId::of (6), "Order", available, 5));

        list->setHistoryManager (&history);
        // A fixed seed makes the draws repeatable, which the statistical tolerances in the tests
        // depend on.
        Random::seed (404);
    }

    std::shared_ptr<ParameterList> list = std::make_shared<ParameterList> (7);
    HistoryManager history;
    Parameter* floating = nullptr;
    Parameter* boolean = nullptr;
    Parameter* integer = nullptr;
    Parameter* destination = nullptr;
    Parameter* choice = nullptr;
    Parameter* fixed = nullptr;
    StringArrayParameter* array = nullptr;
};

// Counts the items that carry a tag and fails the running test on duplicates. Tags 3, 3 and 8
// would count as three but leave two in the set. EXPECT is needed here because ASSERT cannot be
// used in a function that returns a value.
std::size_t countTagged (const StringArrayParameter& array)
{
    std::set<std::int64_t> tags;
    std::size_t tagged = 0;

    for (const auto& item : array.getItems())
    {
        if (item.tag.has_value())
        {
            ++tagged;
            tags.insert (*item.tag);
        }
    }

    EXPECT_EQ (tags.size(), tagged) << "an item was drawn twice";
    return tagged;
}

TEST (RandomManager, EachKindDrawsFromItsOwnRange)
{
    Fixture f;
    RandomManager randomiser (f.list);

    constexpr int runs = 3000;
    std::map<float, int> integers, destinations, choices;
    std::map<std::size_t, int> arrayCounts;
    int booleansOn = 0;
    // Both start outside -2 to 6, on the far side, so the first draw replaces them.
    float lowest = 100.0f, highest = -100.0f;

    for (int run = 0; run < runs; ++run)
    {
        randomiser.randomiseAll();
        lowest = std::min (lowest, f.floating->getValue());
        highest = std::max (highest, f.floating->getValue());
        booleansOn += f.boolean->getValue() == 1.0f ? 1 : 0;
        ++integers[f.integer->getValue()];
        ++destinations[f.destination->getValue()];
        ++choices[f.choice->getValue()];
        ++arrayCounts[countTagged (*f.array)];
    }

    EXPECT_GE (lowest, -2.0f);
    EXPECT_LE (highest, 6.0f);
    // The outer 0.1 at each end is 1/80 of the width of 8, so about 37 of 3000 even draws should
    // land there.
    EXPECT_LT (lowest, -1.9f);
    EXPECT_GT (highest, 5.9f);

    // 499 of the 1000 residues switch a bool on.
    EXPECT_NEAR ((double) booleansOn / runs, 0.499, 0.04);

    // An Int over 0..3 never takes its maximum.
    EXPECT_EQ (integers, (std::map<float, int> { { 0.0f, integers[0.0f] }, { 1.0f, integers[1.0f] }, { 2.0f, integers[2.0f] } }));
    // A single draw of 3 would add a fourth key and fail here.
    EXPECT_EQ (integers.size(), 3u);

    // Any destination but none; any choice.
    EXPECT_EQ (destinations.count (0.0f), 0u);
    EXPECT_EQ (destinations.size(), (std::size_t) f.destination->maxValue);
    EXPECT_EQ (choices.size(), 3u);

    // Between 0 and 5 distinct items, each count about equally often.
    EXPECT_EQ (arrayCounts.size(), 6u);
    // An even spread gives about 500 runs per count, and the tolerance of 0.04 accepts roughly 380
    // to 620.
    for (const auto& [count, times] : arrayCounts)
        EXPECT_NEAR ((double) times / runs, 1.0 / 6.0, 0.04) << count << " items";

    EXPECT_EQ (f.fixed->getValue(), 0.5f);
}

/** Refuses every parameter and takes over one; a run then resets the rest. */
class RefusingRandomiser final : public RandomManager
{
public:
    using RandomManager::RandomManager;

    // Returning true marks the parameter as dealt with, so Int keeps the 1 set here. False passes
    // the others on to shouldRandomise.
    bool randomiseParameter (Parameter& p) override
    {
        if (p.name != "Int")
            return false;

        p.setValue (1.0f);
        return true;
    }

    // A refused parameter is put back to its default rather than left at its current value.
    bool shouldRandomise (Parameter&) override { return false; }
    // Claims the array as handled without touching it, so its items stay as they were.
    bool randomiseArrayParameter (StringArrayParameter&) override { return true; }
};

TEST (RandomManager, ProductRulesComeFirstAndRefusedParametersReturnToTheirDefaults)
{
    Fixture f;
    // These values differ from the defaults of 0.25 and 0, so a reset can be told apart from a
    // parameter that was merely skipped.
    f.floating->setValue (5.0f);
    f.boolean->setValue (1.0f);
    f.array->setItems ({ { 3, "Block 3" } });

    RefusingRandomiser randomiser (f.list);
    randomiser.randomiseAll();

    EXPECT_EQ (f.floating->getValue(), 0.25f);
    EXPECT_EQ (f.boolean->getValue(), 0.0f);
    EXPECT_EQ (f.integer->getValue(), 1.0f);
    // The one item set before the run is still there, since the array override returned true.
    EXPECT_EQ (countTagged (*f.array), 1u);
}

TEST (RandomManager, TellsItsListenerThatValuesWereReplaced)
{
    struct Listener final : StateListener
    {
        void stateChanged (bool replaced, bool preset) override { calls.push_back ({ replaced, preset }); }
        std::vector<std::pair<bool, bool>> calls;
    } listener;

    Fixture f;
    RandomManager randomiser (f.list);
    // The listener is registered by address. It is declared before the randomiser and is therefore
    // destroyed after it.
    randomiser.setListener (&listener);
    randomiser.randomiseAll();
    // Exactly one call is expected for the whole run, not one per parameter, with replaced true
    // and preset false.
    EXPECT_EQ (listener.calls, (std::vector<std::pair<bool, bool>> { { true, false } }));
}

TEST (RandomManager, HelpersKeepTheirEnds)
{
    Random::seed (7);
    int lowest = 100, highest = -100;

    for (int i = 0; i < 2000; ++i)
    {
        EXPECT_FALSE (RandomManager::randomChance (0.0f));
        // Both ends can be drawn here, unlike the Int parameter above, which stops short of its
        // maximum.
        const auto value = RandomManager::randomInt (-2, 2);
        lowest = std::min (lowest, value);
        highest = std::max (highest, value);
    }

    EXPECT_EQ (lowest, -2);
    EXPECT_EQ (highest, 2);
    EXPECT_EQ (RandomManager::randomInt (5, 5), 5);
    // With the ends reversed, the first argument comes back.
    EXPECT_EQ (RandomManager::randomInt (5, 1), 5);
}

} // namespace
} // namespace Zenket::DSP
