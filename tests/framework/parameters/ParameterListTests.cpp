#include "framework/parameters/ParameterList.h"

#include "framework/parameters/ParameterValue.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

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
        EXPECT_EQ (choicesOf (choosers[0]), (std::vector<std::string> { "- None -", "A", "B" }));
        EXPECT_EQ (list.getDestinationParameters().size(), 1u);
        ASSERT_EQ (list.getModulationDestinations().size(), 2u);
        EXPECT_EQ (list.getModulationDestinations()[0]->name, "A");
    }
}

TEST (ParameterList, SourceChoosersSeeEverySourceNameBeforeAndAfter)
{
    ParameterList list (2);
    list.addModulationSource ("Lfo1");
    auto& early = list.addParameter (std::make_unique<SourceParameter> (ParameterId::of (0), "EarlySource"));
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
    EXPECT_EQ (list.getStringArrayParameter (ParameterId::of (4)), nullptr);
}

TEST (ParameterList, TheHistoryReachesEveryRecordingParameter)
{
    ParameterList list (3);
    auto& number = dynamic_cast<Parameter&> (list.addParameter (makeFloat (0, "Number")));
    auto& text = dynamic_cast<StringParameter&> (list.addParameter (std::make_unique<StringParameter> (ParameterId::of (1), "Text", "a")));

    HistoryManager history;
    list.setHistoryManager (&history);

    auto& late = dynamic_cast<Parameter&> (list.addParameter (makeFloat (2, "Late")));

    number.setValue (0.75f);
    late.setValue (0.25f);
    text.setValue ("b");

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
    ParameterList list (1);
    list.addPageParameters ({
        { ParameterId::of (0), { "Only" } },
        { ParameterId::of (1), { "Delay", "Cascade", "Modulation" } },
        { ParameterId::of (2), { "Left", "Right" } },
    });

    ASSERT_EQ (list.getSystemParameters().size(), 2u);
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
    list.beginBlockValues (480);
    list.endBlockValues (480);

    smooth.setValue (1.0f);
    list.beginBlockValues (480);

    const auto ramp = list.getBlockValue (ParameterId::of (0), nullptr);
    ASSERT_NE (ramp.buffer, nullptr);
    EXPECT_EQ (ramp.buffer[0], 0.5f);
    EXPECT_NEAR (ramp.buffer[479], 0.5f + 0.5f * 479.0f / 960.0f, 1.0e-5f);

    const auto stepped = list.getBlockValue (ParameterId::of (1), nullptr);
    EXPECT_TRUE (stepped.isConstant());
    EXPECT_EQ (stepped.value, 0.5f);

    list.endBlockValues (480);
}

TEST (ParameterList, ModulatedValuesDisplayThroughTheRegistry)
{
    ParameterList list (2);
    auto& modulated = dynamic_cast<Parameter&> (list.addParameter (makeFloat (0, "Modulated")));
    list.addParameter (makeFloat (1, "Plain"));

    auto* value = dynamic_cast<ContinuousParameterValue*> (modulated.getValueObject());
    ASSERT_NE (value, nullptr);
    EXPECT_EQ (value->getVisualizer().getListener(), &list);
    EXPECT_EQ (list.getActiveVisualizers().getRegistered().size(), 2u);

    // The DSP core sizes the pool with an array per destination and shares it.
    auto pool = std::make_shared<BufferPool<float>>();
    pool->publishSizes (0, 2, 2);
    pool->update();
    list.setBufferPool (pool);
    EXPECT_EQ (value->getBufferPool(), pool);

    list.prepareValues (2, 48000.0);
    value->enablePerChannelValues();
    list.beginBlockValues (64);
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
    root.setParameterList (list);
    root.setParameterSampleOffset (48);

    const auto value = grandchild.getParameterValue (ParameterId::of (0));
    EXPECT_EQ (value.sampleOffset, 48u);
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
    list.addLink (std::move (link));

    ASSERT_EQ (list.getLinks().size(), 1u);
    EXPECT_EQ (list.getLinks()[0]->mode, ParameterLink::exclusive);
}

} // namespace
} // namespace Zenket::DSP
