/*
 * Checks the list that owns a plugin's parameters and finds them by index or by name. Adding a
 * parameter also files it into sublists, offers its name to the modulation choosers, and connects
 * it to the history and the visualizer registry. For audio, the order is to set the buffer pool if
 * one is used, call prepareValues, and then for each block call beginBlockValues, read the values
 * and call endBlockValues. The last test compares every sample read this way with a simple model
 * of the ramp.
 */
#include "framework/parameters/ParameterList.h"

#include "framework/parameters/ParameterValue.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

// The value starts at 0.5 in a range of 0 to 1, and the undo and ramp tests count on that start.
// No ramp time is given, so the record's default of 0.02 s applies.
std::unique_ptr<FloatParameter> makeFloat (std::int64_t index, const std::string& idString, bool continuous = true,
                                           bool exposed = true, bool modulatable = true)
{
    return std::make_unique<FloatParameter> (
        ParameterId::of (index), idString, 0.5f,
        FloatParameterAttributes (0.0f, 1.0f, UnitType::none)
            .withValueKind (continuous ? ValueKind::continuous : ValueKind::discrete)
            .withExposed (exposed)
            .withModulatable (modulatable));
}

// Gives an empty vector for a parameter that is not a list, so a wrong type shows up as a failed
// comparison instead of a null dereference.
std::vector<std::string> choicesOf (const ParameterBase* parameter)
{
    const auto* list = dynamic_cast<const ListParameter*> (parameter);
    return list != nullptr ? list->choices : std::vector<std::string> {};
}

//==============================================================================
TEST (ParameterList, AcceptsIndicesBelowItsCountOnly)
{
    ParameterList list (3);

    for (std::int64_t i = 0; i < 3; ++i)
        list.addParameter (makeFloat (i, "P" + std::to_string (i)));

    // The count is fixed at construction, so with three slots index 3 is the first one refused. A
    // refused parameter must not be reachable by name either, which the lookup of P3 checks.
    EXPECT_THROW (list.addParameter (makeFloat (3, "P3")), std::out_of_range);
    EXPECT_THROW (list.addParameter (makeFloat (-1, "Negative")), std::out_of_range);
    EXPECT_EQ (list.getParameters().size(), 3u);
    EXPECT_EQ (list.getParameter ("P3"), nullptr);
    EXPECT_EQ (list.getCount(), 3u);
}

TEST (ParameterList, ASecondParameterAtATakenIndexIsRejectedBeforeAnythingChanges)
{
    ParameterList list (2);
    auto& first = list.addParameter (makeFloat (0, "First"));

    // The index has to be checked before the name and the sublists are touched. Both parameters
    // are modulatable, so a late check would leave a second destination behind or make "Second"
    // findable.
    EXPECT_THROW (list.addParameter (makeFloat (0, "Second")), std::invalid_argument);

    EXPECT_EQ (list.getParameter (ParameterId::of (0)), &first);
    EXPECT_EQ (list.getParameter ("First"), &first);
    EXPECT_EQ (list.getParameter ("Second"), nullptr);
    EXPECT_EQ (list.getParameters().size(), 1u);
    EXPECT_EQ (list.getModulationDestinations().size(), 1u);
}

TEST (ParameterList, ASecondParameterWithATakenNameKeepsTheFirstUnderThatName)
{
    ParameterList list (2);
    auto& first = list.addParameter (makeFloat (0, "Same"));
    // The clash concerns the name lookup alone: the second parameter still takes its own slot, so
    // the list holds two.
    list.addParameter (makeFloat (1, "Scope::Same"));

    EXPECT_EQ (list.getParameter ("Same"), &first);
    EXPECT_EQ (list.getParameters().size(), 2u);
}

TEST (ParameterList, LookupsByUnknownNameGiveNullAndPastTheEndThrow)
{
    ParameterList list (2);
    list.addParameter (std::make_unique<UIParameter> (ParameterId::of (0), "Display"));

    EXPECT_EQ (list.getParameter ("Missing"), nullptr);
    EXPECT_NE (list.getParameter ("Display"), nullptr);

    // The entry is not numeric, or empty: no numeric parameter and a constant 0.
    EXPECT_EQ (list.getParameter (ParameterId::of (0)), nullptr);
    EXPECT_EQ (list.getParameter (ParameterId::of (1)), nullptr);
    EXPECT_TRUE (list.getBlockValue (ParameterId::of (1), nullptr).isConstant());

    // Index 2 equals the count and throws, while index 1 is a valid but empty slot and gives null.
    // A null result therefore means that the slot holds no parameter of the requested kind, not
    // that the index is wrong.
    EXPECT_THROW (list.getParameter (ParameterId::of (2)), std::out_of_range);
    EXPECT_THROW (list.getStringArrayParameter (ParameterId::of (2)), std::out_of_range);
    EXPECT_THROW (list.getBlockValue (ParameterId::of (2), nullptr), std::out_of_range);
}

//==============================================================================
TEST (ParameterList, ChoosersSeeEveryNameWhateverTheRegistrationOrder)
{
    // D: a destination chooser; A, B: modulatable continuous; h: hidden; d: discrete.
    const std::vector<std::string> orders { "DAB", "ADB", "ABD", "DAhBd", "hAdBD" };

    for (const auto& order : orders)
    {
        SCOPED_TRACE (order);
        // One slot per letter, so a letter's place in the string is also its parameter index.
        ParameterList list (order.size());
        std::vector<ParameterBase*> choosers;
        std::int64_t index = 0;

        for (const auto kind : order)
        {
            switch (kind)
            {
                case 'D':
                    choosers.push_back (&list.addParameter (
                        std::make_unique<DestinationParameter> (ParameterId::of (index), "Destination" + std::to_string (index))));
                    break;
                case 'A': list.addParameter (makeFloat (index, "A")); break;
                case 'B': list.addParameter (makeFloat (index, "B")); break;
                case 'h': list.addParameter (makeFloat (index, "Hidden", true, false)); break;
                case 'd': list.addParameter (makeFloat (index, "Discrete", false)); break;
                default: FAIL();
            }

            ++index;
        }

        ASSERT_EQ (choosers.size(), 1u);
        // "- None -" holds position 0, so the destination names start at 1. A comes before B in
        // every order tried, which lets one expected list serve them all; the hidden, the discrete
        // and the chooser parameters themselves must not appear in it.
        EXPECT_EQ (choicesOf (choosers[0]), (std::vector<std::string> { "- None -", "A", "B" }));
        EXPECT_EQ (list.getDestinationParameters().size(), 1u);
        ASSERT_EQ (list.getModulationDestinations().size(), 2u);
        EXPECT_EQ (list.getModulationDestinations()[0]->name, "A");
    }
}

TEST (ParameterList, ChoosersHoldOneSetOfNamesAndAnEntryAddedToOneStaysItsOwn)
{
    ParameterList list (6);
    const auto chooser = [&list] (std::int64_t index) -> DestinationParameter&
    {
        // addParameter returns a reference to the very object it was given, as its base type, so
        // the downcast is valid for a chooser created on the spot.
        return static_cast<DestinationParameter&> (
            list.addParameter (std::make_unique<DestinationParameter> (ParameterId::of (index), "Destination" + std::to_string (index))));
    };

    auto& early = chooser (0);
    list.addParameter (makeFloat (1, "A"));

    // A chooser that already lists an entry of its own keeps it before the names.
    auto own = std::make_unique<DestinationParameter> (ParameterId::of (2), "Own");
    // Extra is added before the list sees the chooser, so it takes position 1 and the registered
    // names follow from position 2.
    own->addItem ("Extra");
    auto& ownChooser = static_cast<DestinationParameter&> (list.addParameter (std::move (own)));

    auto& late = chooser (3);
    list.addParameter (makeFloat (4, "B"));

    const std::vector<std::string> names { "- None -", "A", "B" };
    EXPECT_EQ (early.choices, names);
    EXPECT_EQ (late.choices, names);
    // Equal contents are not enough here: both choosers must refer to one set of names, although
    // one was added before A and the other after it. A chooser with an entry of its own cannot
    // share the set.
    EXPECT_TRUE (early.choices.sharesWith (late.choices));
    EXPECT_EQ (ownChooser.choices, (std::vector<std::string> { "- None -", "Extra", "A", "B" }));
    EXPECT_FALSE (ownChooser.choices.sharesWith (early.choices));

    for (auto* parameter : { &early, &late })
    {
        // The range has to grow with the names. Three entries give positions 0 to 2, and the text
        // conversion must know B even in the chooser that was added when no names existed.
        EXPECT_EQ (parameter->maxValue, 2.0f);
        ASSERT_TRUE (parameter->textToValue);
        EXPECT_EQ (parameter->textToValue ("b"), 2.0f);
    }

    EXPECT_EQ (ownChooser.maxValue, 3.0f);

    // Added to one chooser alone, an entry leaves the others as they were.
    late.addItem ("OnlyLate");
    EXPECT_EQ (late.choices, (std::vector<std::string> { "- None -", "A", "B", "OnlyLate" }));
    EXPECT_EQ (late.maxValue, 3.0f);
    EXPECT_EQ (early.choices, names);
    EXPECT_EQ (early.maxValue, 2.0f);

    // A name registered after that reaches every chooser, shared or not.
    list.addParameter (makeFloat (5, "C"));
    // The same name can sit at different positions: C is at 3 in the early chooser but at 4 in the
    // other two, each of which has an extra entry before it. A position is therefore meaningful
    // only together with its own chooser.
    EXPECT_EQ (early.choices, (std::vector<std::string> { "- None -", "A", "B", "C" }));
    EXPECT_EQ (late.choices, (std::vector<std::string> { "- None -", "A", "B", "OnlyLate", "C" }));
    EXPECT_EQ (ownChooser.choices, (std::vector<std::string> { "- None -", "Extra", "A", "B", "C" }));
    EXPECT_EQ (early.maxValue, 3.0f);
}

TEST (ParameterList, SourceChoosersSeeEverySourceNameBeforeAndAfter)
{
    ParameterList list (2);
    list.addModulationSource ("Lfo1");
    auto& early = list.addParameter (std::make_unique<SourceParameter> (ParameterId::of (0), "EarlySource"));
    // Registered between the two choosers, so this name must be appended to the early one, while
    // the late one has to pick up both names when it is added.
    list.addModulationSource ("Macro1");
    auto& late = list.addParameter (std::make_unique<SourceParameter> (ParameterId::of (1), "LateSource"));

    const std::vector<std::string> expected { "- None -", "Lfo1", "Macro1" };
    EXPECT_EQ (choicesOf (&early), expected);
    EXPECT_EQ (choicesOf (&late), expected);
    EXPECT_EQ (list.getSourceParameters().size(), 2u);
    EXPECT_EQ (list.getModulationSourceNames().size(), 2u);
}

TEST (ParameterList, SortsParametersIntoTheirSublists)
{
    ParameterList list (6);
    list.addParameter (makeFloat (0, "Exposed"));
    list.addParameter (makeFloat (1, "Hidden", true, false));
    list.addParameter (makeFloat (2, "Fixed", true, true, false));
    list.addParameter (std::make_unique<UIParameter> (ParameterId::of (3), "Display"));
    list.addParameter (std::make_unique<StringParameter> (ParameterId::of (4), "Title", "x"));
    list.addParameter (std::make_unique<StringArrayParameter> (ParameterId::of (5), "Order",
                                                               std::vector<StringArrayParameter::Item> {}, 2));

    // Only the three float parameters count here; the display, string and string array parameters
    // are kept out of this sublist. Two of the three are exposed, and of those "Fixed" is not
    // modulatable, which leaves one destination.
    EXPECT_EQ (list.getParameters().size(), 3u);
    EXPECT_EQ (list.getExposedParameters().size(), 2u);
    ASSERT_EQ (list.getHiddenParameters().size(), 1u);
    EXPECT_EQ (list.getHiddenParameters()[0]->name, "Hidden");

    // Hidden parameters are never destinations, even when modulatable.
    ASSERT_EQ (list.getModulationDestinations().size(), 1u);
    EXPECT_EQ (list.getModulationDestinations()[0]->name, "Exposed");

    EXPECT_EQ (list.getStringParameters().size(), 1u);
    ASSERT_EQ (list.getStringArrayParameters().size(), 1u);
    EXPECT_EQ (list.getStringArrayParameter (ParameterId::of (5)), list.getStringArrayParameters()[0]);
    // Slot 4 holds a plain string parameter, so asking for a string array there gives null rather
    // than an exception.
    EXPECT_EQ (list.getStringArrayParameter (ParameterId::of (4)), nullptr);
}

TEST (ParameterList, TheHistoryReachesEveryRecordingParameter)
{
    ParameterList list (3);
    auto& number = dynamic_cast<Parameter&> (list.addParameter (makeFloat (0, "Number")));
    auto& text = dynamic_cast<StringParameter&> (list.addParameter (std::make_unique<StringParameter> (ParameterId::of (1), "Text", "a")));

    HistoryManager history;
    list.setHistoryManager (&history);

    // Added after the history was set, so the list must hand the history to later parameters as
    // well as to those it already holds.
    auto& late = dynamic_cast<Parameter&> (list.addParameter (makeFloat (2, "Late")));

    number.setValue (0.75f);
    late.setValue (0.25f);
    text.setValue ("b");

    // Nothing starts a new transaction between the three changes, so they are gathered as three
    // events in one transaction, and a single undo brings back all the starting values.
    ASSERT_EQ (history.getNumTransactions(), 1u);
    EXPECT_EQ (history.getUndoTransaction()->events.size(), 3u);

    EXPECT_TRUE (history.undo());
    EXPECT_EQ (number.getValue(), 0.5f);
    EXPECT_EQ (late.getValue(), 0.5f);
    EXPECT_EQ (text.getValue(), "a");
}

//==============================================================================
TEST (ParameterList, PageSelectorsOnlyForGroupsOfAtLeastTwoPages)
{
    // The list has one slot, yet selectors with ids 1 and 2 are accepted below: system parameters
    // are stored apart and are not limited by the count.
    ParameterList list (1);
    list.addPageParameters ({
        { ParameterId::of (0), { "Only" } },
        { ParameterId::of (1), { "Delay", "Cascade", "Modulation" } },
        { ParameterId::of (2), { "Left", "Right" } },
    });

    ASSERT_EQ (list.getSystemParameters().size(), 2u);
    // The indexed form keeps a gap where a group gets no selector. Ids 1 and 2 need three entries,
    // and entry 0 is null because its group has a single page, so readers of this form must expect
    // null.
    EXPECT_EQ (list.getSystemParametersByIndex().size(), 3u);
    EXPECT_EQ (list.getSystemParametersByIndex()[0], nullptr);

    const auto* first = dynamic_cast<const ChoiceParameter*> (list.getSystemParameters()[0]);
    const auto* second = dynamic_cast<const ChoiceParameter*> (list.getSystemParameters()[1]);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    EXPECT_EQ (first->id, ParameterId::of (1));
    EXPECT_EQ (first->choices.size(), 3u);
    EXPECT_EQ (first->name, "PageSelector1");
    EXPECT_EQ (first->displayName, "Page Selector 1");
    EXPECT_TRUE (first->isSystem);
    EXPECT_EQ (first->getValue(), 0.0f);
    EXPECT_EQ (second->id, ParameterId::of (2));
    EXPECT_EQ (second->choices.size(), 2u);

    // A selector can be found by name although it is absent from the ordinary parameters.
    EXPECT_EQ (list.getParameter ("PageSelector2"), second);
    EXPECT_TRUE (list.getParameters().empty());

    // A system parameter changes without the history.
    HistoryManager history;
    list.setHistoryManager (&history);
    list.getSystemParameters()[0]->setValue (2.0f);
    EXPECT_EQ (first->getValue(), 2.0f);
    EXPECT_EQ (history.getNumTransactions(), 0u);
}

//==============================================================================
TEST (ParameterList, ValuesAreRunAndReadThroughTheList)
{
    ParameterList list (2);
    auto& smooth = dynamic_cast<Parameter&> (list.addParameter (makeFloat (0, "Smooth")));
    list.addParameter (makeFloat (1, "Stepped", false));

    list.prepareValues (2, 48000.0);
    // Runs one block at the default, so the value has settled at 0.5 and the change below has a
    // last output to ramp from.
    list.beginBlockValues (480);
    list.endBlockValues (480);

    smooth.setValue (1.0f);
    list.beginBlockValues (480);

    const auto ramp = list.getBlockValue (ParameterId::of (0), nullptr);
    ASSERT_NE (ramp.buffer, nullptr);
    // The first sample of a ramp repeats the last output, which avoids a step at the block
    // boundary.
    EXPECT_EQ (ramp.buffer[0], 0.5f);
    // The default ramp of 0.02 s at 48000 Hz lasts 960 samples, so this block of 480 covers half
    // of it and its last sample is 0.5 + 0.5 * 479 / 960, about 0.7495.
    EXPECT_NEAR (ramp.buffer[479], 0.5f + 0.5f * 479.0f / 960.0f, 1.0e-5f);

    // A discrete value does not ramp: it is handed out as a constant with no need to read a
    // buffer.
    const auto stepped = list.getBlockValue (ParameterId::of (1), nullptr);
    EXPECT_TRUE (stepped.isConstant());
    EXPECT_EQ (stepped.value, 0.5f);

    list.endBlockValues (480);
}

TEST (ParameterList, ARecordMemberReadsWhatTheBlockValueGives)
{
    // A value that ramps, one that holds, one in per-channel copies, and an entry that is
    // not numeric: each read into a member as the by-value read gives it.
    ParameterList list (4);
    auto& ramping = dynamic_cast<Parameter&> (list.addParameter (makeFloat (0, "Ramping")));
    list.addParameter (makeFloat (1, "Held", false));
    auto& copied = dynamic_cast<Parameter&> (list.addParameter (makeFloat (2, "Copied")));
    list.addParameter (std::make_unique<UIParameter> (ParameterId::of (3), "Display"));

    auto pool = std::make_shared<BufferPool<float>>();
    // The pool gets its sizes and is updated before the list receives it, prepareValues comes
    // next, and per-channel values are switched on last. The other tests that use a pool keep the
    // same order.
    pool->publishSizes (0, 4, 2);
    pool->update();
    list.setBufferPool (pool);
    list.prepareValues (2, 48000.0);
    copied.getValueObject()->setPerChannelValues (true);
    list.beginBlockValues (64);
    list.endBlockValues (64);

    ramping.setValue (1.0f);
    list.beginBlockValues (64);

    for (std::int64_t index = 0; index < 4; ++index)
    {
        SCOPED_TRACE (index);
        const auto id = ParameterId::of (index);
        // The member starts with a value and an offset of its own, so any field that
        // readBlockValue fails to write shows up as a difference from the by-value read.
        BlockParameter<1> member (0.75f, false);
        member.sampleOffset = 5;
        list.readBlockValue (id, nullptr, member);
        const auto given = list.getBlockValue (id, nullptr);

        EXPECT_TRUE (member.hasValue);
        EXPECT_EQ (member.getKind(), 1);
        // Comparing bits is stricter than comparing floats, which would treat 0 and -0 as equal.
        EXPECT_EQ (std::bit_cast<std::uint32_t> (member.value), std::bit_cast<std::uint32_t> (given.value));
        // Both reads happen in the same block, so they must give the same pointers and not merely
        // equal samples.
        EXPECT_EQ (member.buffer, given.buffer);
        EXPECT_EQ (member.channelBuffers, given.channelBuffers);
        EXPECT_EQ (member.sampleOffset, given.sampleOffset);
    }

    // The cases differ where they should: a ramp, a constant, copies, the constant 0.
    BlockParameter<1> member;
    list.readBlockValue (ParameterId::of (0), nullptr, member);
    EXPECT_NE (member.buffer, nullptr);
    // The member is reused from the ramp above, so the old buffer pointer must be cleared or the
    // held value would not read as constant.
    list.readBlockValue (ParameterId::of (1), nullptr, member);
    EXPECT_TRUE (member.isConstant());
    list.readBlockValue (ParameterId::of (2), nullptr, member);
    EXPECT_TRUE (member.hasChannelBuffers());
    list.readBlockValue (ParameterId::of (3), nullptr, member);
    EXPECT_TRUE (member.isConstant());
    EXPECT_EQ (member.value, 0.0f);

    EXPECT_THROW (list.readBlockValue (ParameterId::of (4), nullptr, member), std::out_of_range);
    list.endBlockValues (64);
}

TEST (ParameterList, ModulatedValuesDisplayThroughTheRegistry)
{
    ParameterList list (2);
    auto& modulated = dynamic_cast<Parameter&> (list.addParameter (makeFloat (0, "Modulated")));
    list.addParameter (makeFloat (1, "Plain"));

    auto* value = dynamic_cast<ContinuousParameterValue*> (modulated.getValueObject());
    ASSERT_NE (value, nullptr);
    EXPECT_EQ (value->getVisualizer().getListener(), &list);
    // Both values are registered as soon as they are added, before any pool or preparation; being
    // active is a separate state.
    EXPECT_EQ (list.getActiveVisualizers().getRegistered().size(), 2u);

    // The DSP core sizes the pool with an array per destination and shares it.
    auto pool = std::make_shared<BufferPool<float>>();
    pool->publishSizes (0, 2, 2);
    pool->update();
    list.setBufferPool (pool);
    // The list passes the pool on to the values it already holds.
    EXPECT_EQ (value->getBufferPool(), pool);

    list.prepareValues (2, 48000.0);
    value->enablePerChannelValues();
    list.beginBlockValues (64);
    // Both values are read in the same way, so it is the per-channel state of the first, and not
    // the reading, that makes it the one active entry.
    list.getBlockValue (ParameterId::of (0), nullptr);
    list.getBlockValue (ParameterId::of (1), nullptr);

    std::vector<const Visualizable*> active;
    list.getActiveVisualizers().forEachActive ([&] (const Visualizable& v) { active.push_back (&v); });

    ASSERT_EQ (active.size(), 1u);
    EXPECT_EQ (active[0], &value->getVisualizer());
    list.endBlockValues (64);
}

TEST (ParameterList, ListUsersReadValuesAtTheirSampleOffsetDownToGrandchildren)
{
    auto list = std::make_shared<ParameterList> (1);
    list->addParameter (makeFloat (0, "Smooth"));
    list->prepareValues (1, 48000.0);
    list->beginBlockValues (64);

    ParameterListUser root, child, grandchild;
    child.addParameterListUser (grandchild);
    root.addParameterListUser (child);
    // The users are linked before the root gets its list and offset, so both have to travel down
    // two levels to reach the grandchild.
    root.setParameterList (list);
    root.setParameterSampleOffset (48);

    const auto value = grandchild.getParameterValue (ParameterId::of (0));
    EXPECT_EQ (value.sampleOffset, 48u);
    // The buffer pointer is the list's own, with no shift: the offset of 48 is carried beside it
    // and takes effect when a sample is read.
    EXPECT_EQ (value.buffer, list->getBlockValue (ParameterId::of (0), nullptr).buffer);
    EXPECT_EQ (value.getSample (0, 0), 0.5f);

    EXPECT_THROW (grandchild.getParameterValue (ParameterId::of (1)), std::out_of_range);
}

TEST (ParameterList, LinksAreKept)
{
    ParameterList list (1);
    auto link = std::make_unique<ParameterLink>();
    link->members = { ParameterId::of (0) };
    link->mode = ParameterLink::exclusive;
    // The list takes over ownership, so the pointer is empty from here on and the link is checked
    // through the list.
    list.addLink (std::move (link));

    ASSERT_EQ (list.getLinks().size(), 1u);
    EXPECT_EQ (list.getLinks()[0]->mode, ParameterLink::exclusive);
}

//==============================================================================
/** The samples a value ramping linearly to each new target produces: a straight line from
    the last output to the target, the first ramp sample being the last output, reaching
    the target after rampLength samples. Targets given at one position: the last wins. */
std::vector<double> rampModel (double initial, double rampLength, const std::vector<std::pair<std::size_t, double>>& events,
                               std::size_t numSamples)
{
    std::vector<double> out (numSamples);
    double from = initial, target = initial, last = initial;
    // Starting at rampLength means that no ramp is under way, so the output stays at the initial
    // value until the first event.
    double k = rampLength;
    std::size_t next = 0;

    for (std::size_t t = 0; t < numSamples; ++t)
    {
        // Events must be sorted by position, since one that is passed over would block all those
        // after it. For several at one position, from stays at the last output and only the target
        // is replaced: 0.3 and then 0.8 give a single ramp to 0.8.
        while (next < events.size() && events[next].first == t)
        {
            from = last;
            target = events[next++].second;
            k = 0.0;
        }

        // With a last output of 0.5, a target of 1 and a length of 100, the samples run 0.5,
        // 0.505, 0.51 and so on, and the one at k = 100 is exactly the target.
        const auto y = k < rampLength ? from + (target - from) * k / rampLength : target;
        k += 1.0;
        out[t] = last = y;
    }

    return out;
}

TEST (ParameterList, ReadersSeeTheRampModelWhetherValuesAreVisitedOrSettled)
{
    // Host blocks of 4096 samples, run in sub-blocks of the size under test; targets are
    // set before the sub-blocks that start at 4096 and 8192.
    constexpr std::size_t hostBlock = 4096, total = 3 * hostBlock;
    constexpr double rate = 48000.0;

    enum class Modulation
    {
        none,
        added,      // a node adds 0.25 to the one shared buffer
        perChannel  // a node adds 0.125 to channel 1 only
    };

    struct Case
    {
        const char* name;
        double rampLength;
        std::vector<std::pair<std::size_t, double>> events;
        Modulation modulation;
    };

    // In the interrupted case 4096 of the 6000 ramp samples have run when the second target
    // arrives, so the last output is 0.5 + 0.5 * 4095 / 6000 = 0.84125 and the new ramp starts
    // there. It too has 4096 samples left before the test ends, so it never settles.
    const std::vector<Case> cases {
        { "settled", 100.0, {}, Modulation::none },
        { "ramping, then a ramp from the settled value", 100.0, { { 4096, 1.0 }, { 8192, 0.25 } }, Modulation::none },
        { "a ramp longer than a host block, interrupted", 6000.0, { { 4096, 1.0 }, { 8192, 0.0 } }, Modulation::none },
        { "set twice in one block", 100.0, { { 4096, 0.3 }, { 4096, 0.8 } }, Modulation::none },
        { "modulated", 100.0, { { 4096, 1.0 } }, Modulation::added },
        { "per channel", 1000.0, { { 4096, 0.0 }, { 8192, 1.0 } }, Modulation::perChannel },
    };

    // Each size divides 4096, so sub-blocks start exactly at 4096 and 8192 and none crosses a host
    // block. With another size a target position could fall inside a sub-block and would never be
    // set.
    for (const std::size_t blockSize : { (std::size_t) 1, (std::size_t) 64, (std::size_t) 4096 })
    {
        ParameterList list (cases.size());
        std::vector<Parameter*> parameters;

        for (std::size_t i = 0; i < cases.size(); ++i)
        {
            // The attribute takes seconds, so the length in samples is divided by the rate: 100
            // samples at 48000 Hz are about 0.00208 s.
            auto& parameter = dynamic_cast<Parameter&> (list.addParameter (std::make_unique<FloatParameter> (
                ParameterId::of ((std::int64_t) i), "P" + std::to_string (i), 0.5f,
                FloatParameterAttributes (0.0f, 1.0f, UnitType::none)
                    .withValueKind (ValueKind::continuous)
                    .withRampTime ((float) (cases[i].rampLength / rate)))));
            parameters.push_back (&parameter);
        }

        auto pool = std::make_shared<BufferPool<float>>();
        pool->publishSizes (0, cases.size(), 2);
        pool->update();
        list.setBufferPool (pool);
        list.prepareValues (2, rate);

        // Both kinds of modulation make this call, with false where all channels share one buffer
        // and true where each channel gets its own copy.
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (cases[i].modulation != Modulation::none)
                parameters[i]->getValueObject()->setPerChannelValues (cases[i].modulation == Modulation::perChannel);

        std::vector<std::vector<float>> seen (cases.size()), seenChannel1 (cases.size());

        for (std::size_t t = 0; t < total; t += blockSize)
        {
            // Targets are set before the block begins, so that the ramp starts with the first
            // sample of this sub-block. Two targets at one position are set in list order, and the
            // later one must win.
            for (std::size_t i = 0; i < cases.size(); ++i)
                for (const auto& [position, target] : cases[i].events)
                    if (position == t)
                        parameters[i]->setValueWithoutRecording ((float) target);

            // The second argument is where the sub-block starts within its host block: with a size
            // of 64, t = 4160 gives 64.
            list.beginBlockValues (blockSize, t % hostBlock);

            for (std::size_t i = 0; i < cases.size(); ++i)
            {
                const auto id = ParameterId::of ((std::int64_t) i);

                if (cases[i].modulation != Modulation::none)
                {
                    // The node reads first and adds in place.
                    const auto node = list.getBlockValue (id, nullptr);
                    const auto channel = cases[i].modulation == Modulation::added ? 0 : 1;
                    auto* samples = node.getChannelPointer ((std::size_t) channel);

                    // The model adds the offset once per sample, so the buffer must be filled
                    // afresh for each sub-block even when the value has settled. Otherwise 0.25
                    // would pile up from block to block.
                    for (std::size_t k = 0; k < blockSize; ++k)
                        samples[k] += cases[i].modulation == Modulation::added ? 0.25f : 0.125f;
                }

                // A second read in the same sub-block has to return the samples the node has just
                // changed, without computing the ramp again over them.
                const auto reader = list.getBlockValue (id, nullptr);

                for (std::size_t k = 0; k < blockSize; ++k)
                {
                    seen[i].push_back (reader.getSample (0, k));
                    seenChannel1[i].push_back (reader.getSample (1, k));
                }
            }

            list.endBlockValues (blockSize);
        }

        for (std::size_t i = 0; i < cases.size(); ++i)
        {
            SCOPED_TRACE (std::string (cases[i].name) + ", sub-blocks of " + std::to_string (blockSize));
            const auto model = rampModel (0.5, cases[i].rampLength, cases[i].events, total);
            const auto added0 = cases[i].modulation == Modulation::added ? 0.25 : 0.0;
            // An addition to the shared buffer is heard in both channels, so channel 1 expects the
            // same 0.25; a per-channel addition leaves channel 0 at the plain model.
            const auto added1 = cases[i].modulation == Modulation::perChannel ? 0.125 : added0;

            for (std::size_t t = 0; t < total; ++t)
            {
                // ASSERT ends the test at the first wrong sample, which avoids up to 12288
                // messages for one case.
                ASSERT_NEAR (seen[i][t], model[t] + added0, 1.0e-5) << "sample " << t;
                ASSERT_NEAR (seenChannel1[i][t], model[t] + added1, 1.0e-5) << "channel 1, sample " << t;
            }
        }

        // At the end only the two modulated values and the long ramp, still under way, are
        // visited; every settled value reads as its constant.
        EXPECT_EQ (list.getNumVisitedValues(), 3u) << "sub-blocks of " << blockSize;
    }
}

} // namespace
} // namespace Zenket::DSP
