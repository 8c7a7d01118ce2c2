/*
 * Checks how ParametersData turns maps from slot to table index into bindings, and which binding
 * it reports as the main parameter. Index maps go through fromBindingMaps together with the
 * table's bindings, and come out both as ordered maps and as one flat list. The tests recognise a
 * result by comparing parameter pointers with those owned by a local Table, so that table has to
 * stay alive while the data is inspected.
 */
#include "framework/parameters/ParametersData.h"

#include "framework/parameters/Parameter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using Binding = ParametersData::Binding;

/** Ten parameters and the processor-style table of their bindings, by index. */
struct Table
{
    Table()
    {
        for (std::int64_t i = 0; i < 10; ++i)
        {
            // Id, name and vector position all come from i, so an index of 7 in a map is expected
            // to yield parameters[7].
            parameters.push_back (std::make_unique<UIParameter> (ParameterId::of (i), "P" + std::to_string (i)));
            // The raw pointer stays valid while the vector grows, because only the unique_ptr
            // moves and not the parameter it owns.
            bindings.push_back ({ parameters.back().get(), nullptr, nullptr });
        }
    }

    std::vector<std::unique_ptr<UIParameter>> parameters;
    std::vector<Binding> bindings;
};

ParameterId slot (std::int64_t index) { return ParameterId::of (index); }

TEST (ParametersData, ASingleBindingIsTheMainParameter)
{
    Table table;
    const ParametersData data (table.bindings[4]);

    ASSERT_NE (data.getMainParameter(), nullptr);
    EXPECT_EQ (data.getMainParameter()->parameter, table.parameters[4].get());
    EXPECT_EQ (data.bindings.size(), 1u);
}

TEST (ParametersData, NoMainParameterWithoutSlotZeroOfTheFirstMap)
{
    Table table;

    const ParametersData empty;
    EXPECT_EQ (empty.getMainParameter(), nullptr);

    // Slot 0 exists only in the second map here, which shows that the search does not go on past
    // an empty first map.
    ParametersData emptyFirstMap;
    emptyFirstMap.bindingMaps.resize (2);
    emptyFirstMap.bindingMaps[1][slot (0)] = table.bindings[1];
    EXPECT_EQ (emptyFirstMap.getMainParameter(), nullptr);

    // Slot 1 leads to table index 3, so one binding is recorded although none qualifies as main.
    const std::vector<std::map<ParameterId, int, ParametersData::SlotOrder>> fromSlotOne { { { slot (1), 3 } } };
    const auto startsAtOne = ParametersData::fromBindingMaps (fromSlotOne, table.bindings);
    EXPECT_EQ (startsAtOne.getMainParameter(), nullptr);
    EXPECT_EQ (startsAtOne.bindings.size(), 1u);
}

TEST (ParametersData, BindingsFollowTheMapsInSlotOrder)
{
    Table table;

    // Listed out of slot order on purpose: the record orders each map by slot.
    const std::vector<std::vector<std::pair<ParameterId, std::int64_t>>> node {
        { { slot (1), 7 }, { slot (0), 5 } },
        { { slot (0), 9 } },
    };

    // The first map gives slot 0 index 5 and slot 1 index 7, the second gives slot 0 index 9, so
    // the flat list reads 5, 7, 9.
    const auto data = ParametersData::fromBindingMaps (node, table.bindings);

    ASSERT_EQ (data.bindings.size(), 3u);
    EXPECT_EQ (data.bindings[0].parameter, table.parameters[5].get());
    EXPECT_EQ (data.bindings[1].parameter, table.parameters[7].get());
    EXPECT_EQ (data.bindings[2].parameter, table.parameters[9].get());
    ASSERT_EQ (data.bindingMaps.size(), 2u);
    EXPECT_EQ (data.bindingMaps[1].at (slot (0)).parameter, table.parameters[9].get());

    ASSERT_NE (data.getMainParameter(), nullptr);
    EXPECT_EQ (data.getMainParameter()->parameter, table.parameters[5].get());

    const ParametersData copy (data);
    EXPECT_EQ (copy.bindings.size(), 3u);
    EXPECT_EQ (copy.getMainParameter()->parameter, table.parameters[5].get());
    // The copy finds its main binding in its own storage, while both bindings still point at the
    // same parameter.
    EXPECT_NE (copy.getMainParameter(), data.getMainParameter());
}

TEST (ParametersData, AnIndexOutsideTheTableThrows)
{
    Table table;
    // The table holds indices 0 to 9, so 10 is the first one past its end.
    const std::vector<std::map<ParameterId, std::int64_t, ParametersData::SlotOrder>> tooFar { { { slot (0), 10 } } };
    const std::vector<std::map<ParameterId, std::int64_t, ParametersData::SlotOrder>> negative { { { slot (0), -1 } } };

    EXPECT_THROW (ParametersData::fromBindingMaps (tooFar, table.bindings), std::out_of_range);
    EXPECT_THROW (ParametersData::fromBindingMaps (negative, table.bindings), std::out_of_range);
}

} // namespace
} // namespace Zenket::DSP
