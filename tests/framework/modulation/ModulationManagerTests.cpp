/*
 * Exercises the routing between modulation sources and parameters, mostly through a rig that holds
 * a core, a manager and test sources with two nodes each. Routing calls change a pending state and
 * the next block takes it over, so a typical test routes, runs a block and then reads the running
 * order, the levels or the values the core saw. Some tests leave that sequence on purpose and
 * route from other threads, in the middle of a block or through a remembered request. The
 * Modulator tests at the end turn to a source's output cache, node list and channels.
 */
#include "framework/modulation/ModulationManager.h"

#include "tests/support/AllocationCounter.h"
#include "ModulationRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using Testing::id;
using Testing::ModulationRig;
namespace Index = Testing::Index;

// One rig.route call: the source's name, which of its nodes, and the index of the parameter to
// modulate. A destination of -1 disconnects the node.
struct Routing
{
    std::string source;
    int slot;
    std::int64_t destination;
};

// Each row routes a fresh rig in the listed order, runs one block and reads the order and the
// levels; then it runs one more block per source and compares run counters. Without a cycle, a
// level is the length of the longest chain of sources modulated after this one, so a higher level
// has to run earlier; equal levels keep the order of registration.
TEST (ModulationManager, ProcessingOrder)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> registration;
        std::vector<Routing> routings;
        std::vector<std::string> expectedOrder;
        std::map<std::string, std::int64_t> expectedLevels;
    };

    // The numbers in rate and amount follow the source's name, A as 0 and B as 1, whatever the
    // registration. In the chain row A feeds B, B feeds C and C feeds D, which gives the levels 3,
    // 2, 1 and 0 and the order A, B, C, D although C was registered before B. In a cycle one
    // connection does not count: with A and B feeding each other, B gets level 1 and A 0, so B
    // runs first.
    const Row rows[] = {
        { "nothing connected runs nothing", { "A", "B" }, {}, {}, { { "A", 0 }, { "B", 0 } } },
        { "one plain destination", { "A", "B" }, { { "A", 0, Index::mix } }, { "A" }, { { "A", 0 } } },
        { "two plain sources keep registration order", { "B", "A" },
          { { "A", 0, Index::mix }, { "B", 0, Index::gain } }, { "B", "A" }, { { "A", 0 }, { "B", 0 } } },
        { "a source that modulates an earlier one runs first", { "A", "B" },
          { { "A", 0, Index::mix }, { "B", 0, Index::rate (0) } }, { "B", "A" }, { { "A", 0 }, { "B", 1 } } },
        { "modulating another source's node amount", { "A", "B" },
          { { "B", 0, Index::gain }, { "A", 0, Index::amount (1, 1) } }, { "A", "B" }, { { "A", 1 }, { "B", 0 } } },
        { "the same, registered the other way round", { "B", "A" },
          { { "B", 0, Index::gain }, { "A", 0, Index::amount (1, 1) } }, { "A", "B" }, { { "A", 1 }, { "B", 0 } } },
        { "a chain registered out of order runs along the chain", { "A", "C", "B", "D" },
          { { "A", 0, Index::rate (1) }, { "B", 0, Index::rate (2) }, { "C", 0, Index::rate (3) }, { "D", 0, Index::mix } },
          { "A", "B", "C", "D" }, { { "A", 3 }, { "B", 2 }, { "C", 1 }, { "D", 0 } } },
        { "one source with two targets runs before both", { "A", "B", "C" },
          { { "A", 0, Index::mix }, { "B", 0, Index::gain }, { "C", 0, Index::rate (0) }, { "C", 1, Index::rate (1) } },
          { "C", "A", "B" }, { { "A", 0 }, { "B", 0 }, { "C", 1 } } },
        { "a source feeding a modulated source runs before both", { "A", "B", "C" },
          { { "A", 0, Index::rate (1) }, { "C", 0, Index::rate (1) }, { "C", 1, Index::rate (0) }, { "B", 0, Index::mix } },
          { "C", "A", "B" }, { { "A", 1 }, { "B", 0 }, { "C", 2 } } },
        { "self-modulation", { "A", "B" }, { { "A", 0, Index::rate (0) } }, { "A" }, { { "A", 0 } } },
        { "a cycle terminates", { "A", "B" },
          { { "A", 0, Index::rate (1) }, { "B", 0, Index::rate (0) } }, { "B", "A" }, { { "A", 0 }, { "B", 1 } } },
        { "a longer cycle is broken where the walk closes it", { "A", "B", "C" },
          { { "A", 0, Index::rate (1) }, { "B", 0, Index::rate (2) }, { "C", 0, Index::rate (0) } },
          { "C", "A", "B" }, { { "A", 1 }, { "B", 0 }, { "C", 2 } } },
        { "a disconnected node drops its source", { "A", "B" },
          { { "A", 0, Index::mix }, { "B", 0, Index::gain }, { "A", 0, -1 } }, { "B" }, { { "B", 0 } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ModulationRig rig (row.registration);

        for (const auto& routing : row.routings)
            rig.route (routing.source, routing.slot, routing.destination);

        rig.run();
        EXPECT_EQ (rig.runningOrder(), row.expectedOrder);

        for (const auto& [name, level] : row.expectedLevels)
            EXPECT_EQ (rig.source (name).getLevel(), level) << name;

        // Only the sources in the order ran in the last block.
        for (const auto& [name, source] : rig.sources)
        {
            const auto inOrder = std::find (row.expectedOrder.begin(), row.expectedOrder.end(), name) != row.expectedOrder.end();
            // A source left out of the order still reports a level of 0, so the run counter is
            // what proves that it stayed idle.
            const auto before = source->runs.load();
            rig.run();
            EXPECT_EQ (source->runs.load() - before, inOrder ? 1 : 0) << name;
        }
    }
}

// Nodes moved to their sources together (as the product's core connects its nodes when it
// is built) end with the running order, levels and node sets that moving them one at a
// time gives.
TEST (ModulationManager, NodesConnectedTogetherGiveTheOrderOfNodesConnectedOneAtATime)
{
    const auto build = [] (bool together)
    {
        auto rig = std::make_unique<ModulationRig> (std::vector<std::string> { "A", "B", "C" });
        rig->route ("A", 0, Index::rate (1));
        rig->route ("B", 0, Index::mix);
        rig->route ("C", 1, Index::gain);

        // Every node of A moves to C, C's to B, B's to A.
        const std::vector<std::pair<std::string, std::string>> moves { { "A", "C" }, { "C", "B" }, { "B", "A" } };
        // The list is complete before the first node moves, so a node that has just arrived at C
        // is not passed on to B with C's own.
        std::vector<std::pair<Modulator*, ModulationNode*>> connections;

        for (const auto& [from, to] : moves)
            for (int k = 0; k < Index::slotsPerSource; ++k)
                connections.emplace_back (&rig->source (to), &rig->node (from, k));

        if (together)
            rig->manager->connectNodes (connections);
        else
            for (const auto& [source, node] : connections)
                rig->manager->connectNode (source, *node);

        rig->run();
        return rig;
    };

    const auto one = build (false);
    const auto together = build (true);
    EXPECT_EQ (together->runningOrder(), one->runningOrder());
    // After the moves C holds the node on B's rate, A the node on mix and B the node on gain. C
    // therefore gets level 1 and runs first, while A and B share level 0 and keep their
    // registration order.
    EXPECT_EQ (together->runningOrder(), (std::vector<std::string> { "C", "A", "B" }));

    for (const auto* name : { "A", "B", "C" })
    {
        EXPECT_EQ (together->source (name).getLevel(), one->source (name).getLevel()) << name;
        EXPECT_EQ (together->source (name).getPendingNodes().size(), one->source (name).getPendingNodes().size()) << name;
    }
}

TEST (ModulationManager, UnconnectedSourcesRunOnlyWhileVisualising)
{
    ModulationRig rig ({ "A", "B" });
    rig.route ("A", 0, Index::mix);
    rig.run();
    EXPECT_EQ (rig.runningOrder(), (std::vector<std::string> { "A" }));

    // With the display on, B joins the order behind A though it feeds nothing, and even its
    // unrouted node becomes active.
    rig.manager->setVisualizing (true);
    rig.run();
    EXPECT_EQ (rig.runningOrder(), (std::vector<std::string> { "A", "B" }));
    EXPECT_EQ (rig.source ("B").getState(), VisualizableState::active);
    EXPECT_EQ (rig.node ("B", 1).getState(), VisualizableState::active);

    const auto before = rig.source ("B").runs.load();
    rig.run();
    EXPECT_EQ (rig.source ("B").runs.load(), before + 1);

    // B shows its output (1.0) on its display.
    EXPECT_EQ (rig.source ("B").getVisualizerData().postedValues[0], 1.0f);

    rig.manager->setVisualizing (false);
    rig.run();
    EXPECT_EQ (rig.runningOrder(), (std::vector<std::string> { "A" }));
    EXPECT_EQ (rig.source ("B").getState(), VisualizableState::inactive);
}

TEST (ModulationManager, StartsEverySourcesBlock)
{
    // The sources take no block calls of their own: the manager starts each one's count,
    // so a block's samples are counted from 0 again whatever the size of the last block.
    ModulationRig rig ({ "A", "B" });
    rig.route ("A", 0, Index::mix);

    // Running 64 twice shows that the count is not carried over (it would read 128); 17 and 300
    // show the same for a shorter and a longer block.
    for (const std::size_t n : { std::size_t { 64 }, std::size_t { 64 }, std::size_t { 17 }, std::size_t { 300 } })
    {
        rig.run (n);
        EXPECT_EQ (rig.source ("A").getSamplesDone(), n) << n;
    }
}

TEST (ModulationManager, ASourceRoutedAfterBlocksWithNothingRunningCountsItsFirstBlockFromZero)
{
    // Blocks with no source running start none; the first block a source runs in starts
    // every source's count, once, however many times the sources run in it.
    ModulationRig rig ({ "A", "B" });

    // No routing exists yet, so these blocks leave nothing running; a count left over from them
    // would show up below as more than 17.
    for (const std::size_t n : { std::size_t { 300 }, std::size_t { 64 }, std::size_t { 64 } })
        rig.run (n);

    EXPECT_TRUE (rig.runningOrder().empty());
    EXPECT_EQ (rig.source ("A").runs.load(), 0);

    rig.route ("A", 0, Index::mix);
    rig.run (17);
    EXPECT_EQ (rig.source ("A").runs.load(), 1);
    EXPECT_EQ (rig.source ("A").getSamplesDone(), 17u);
    EXPECT_EQ (rig.source ("B").getSamplesDone(), 0u) << "started, not run";
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 0), 0.75f);

    // Routed away again: no source runs, and a later routing starts them afresh.
    rig.route ("A", 0, -1);
    rig.run (40);
    rig.run (40);
    rig.route ("A", 0, Index::mix);
    rig.run (23);
    EXPECT_EQ (rig.source ("A").getSamplesDone(), 23u);
}

// connectNode moves the node's parameters to the new source at once, while the audio side follows
// with the next block. Hence the parameter lists are checked before the run, and the values, run
// counters and active nodes after it.
TEST (ModulationManager, MovingANodeTakesEffectFromTheNextBlock)
{
    ModulationRig rig ({ "A", "B" });
    // 0.5 is the middle of a source's output and contributes nothing, so the mix falls back to its
    // own 0.25 once B drives it.
    rig.source ("B").level = 0.5f;
    rig.route ("A", 0, Index::mix);
    rig.run();

    // A's full source adds half the range to 0.25.
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 0), 0.75f);

    auto& node = rig.node ("A", 0);
    rig.manager->connectNode (&rig.source ("B"), node);

    const auto idsOfA = rig.source ("A").getParameterIds();
    EXPECT_EQ (std::count (idsOfA.begin(), idsOfA.end(), id (Index::amount (0, 0))), 0);
    const auto idsOfB = rig.source ("B").getParameterIds();
    EXPECT_EQ (std::count (idsOfB.begin(), idsOfB.end(), id (Index::amount (0, 0))), 1);
    EXPECT_EQ (node.getSourceIndex(), rig.source ("B").getIndex());

    const auto runsOfA = rig.source ("A").runs.load();
    rig.run();

    // B's centred source adds nothing, and A, feeding nothing now, no longer runs.
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 0), 0.25f);
    EXPECT_EQ (rig.source ("A").runs.load(), runsOfA);
    EXPECT_EQ (rig.runningOrder(), (std::vector<std::string> { "B" }));
    const auto& active = rig.source ("B").getActiveNodes();
    EXPECT_NE (std::find (active.begin(), active.end(), &node), active.end());
}

// Neither source modulates the other, so registration alone decides which contribution comes
// first; the routing calls are the same in both rows.
TEST (ModulationManager, NodesOnOneDestinationAddInRunningOrderWithAClampAfterEach)
{
    struct Row
    {
        std::vector<std::string> registration;
        float expected;
    };

    // From 0.75, A adds 0.5 and B (at 0) takes 0.5 away: A first clamps at 1 and ends at
    // 0.5; B first ends at 0.75. A sum clamped once would give 0.75 both ways.
    for (const auto& row : { Row { { "A", "B" }, 0.5f }, Row { { "B", "A" }, 0.75f } })
    {
        ModulationRig rig (row.registration);
        rig.set (Index::mix, 0.75f);
        rig.source ("B").level = 0.0f;
        rig.route ("A", 0, Index::mix);
        rig.route ("B", 1, Index::mix);
        rig.run();

        EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 0), row.expected) << row.registration[0];
        EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 1, 63), row.expected) << row.registration[0];
    }
}

// Requests stops between blocks and expects them to complete within the very next one. A node
// whose neighbour stops must keep displaying, so a manager that ended all nodes together, or just
// the first it found, would fail a row.
TEST (ModulationManager, EveryRequestedStopCompletesAtTheNextBlockAndOnlyThatOne)
{
    ModulationRig rig ({ "A", "B" });
    auto* mix = rig.list->getParameter (id (Index::mix));
    auto& a = rig.node ("A", 0);
    auto& b = rig.node ("B", 1);

    struct Step
    {
        const char* name;
        bool stopA, stopB;
        VisualizableState afterA, afterB;
    };

    const auto on = VisualizableState::active;
    const auto off = VisualizableState::inactive;

    // Each round starts with both nodes displaying; blocks without a request run between.
    const std::vector<Step> steps {
        { "no stop", false, false, on, on },
        { "A stops", true, false, off, on },
        { "B stops", false, true, on, off },
        { "both stop", true, true, off, off },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        a.setDestination (mix);
        b.setDestination (mix);
        rig.run();
        rig.run();
        ASSERT_EQ (a.getState(), on);
        ASSERT_EQ (b.getState(), on);

        if (step.stopA)
            a.setDestination (nullptr);

        if (step.stopB)
            b.setDestination (nullptr);

        rig.run();
        EXPECT_EQ (a.getState(), step.afterA);
        EXPECT_EQ (b.getState(), step.afterB);

        a.setDestination (nullptr);
        b.setDestination (nullptr);
        rig.run();
        EXPECT_EQ (a.getState(), off);
        EXPECT_EQ (b.getState(), off);
    }
}

TEST (ModulationManager, AStopBetweenTheHandOverAndTheManagersEndOfBlockIsReportedFirst)
{
    // A block that ends after the core's hand-over and before the manager stops a node's
    // display: the manager must look again at the next block, report, then complete it.
    struct Listener final : DSPCore::Listener
    {
        void stateChanged (bool, bool) override {}
        void parameterValueChanged (ParameterId, float) override {}
        void stringParameterChanged (ParameterId, std::string) override {}
        void stringArrayParameterChanged (ParameterId, std::vector<DSPCore::StringArrayItem>) override {}
        void visualizerDataReady (ParameterId, const float*, std::size_t, float, float, float) override {}
        void visualizerStopped (ParameterId id) override { stopped.push_back (id); }
        std::vector<ParameterId> stopped;
    } listener;

    // Stops the node's display from inside its own end-of-block call, once each time it is armed:
    // exchange reads the flag and clears it, so later blocks leave the node alone. It asks for end
    // calls alone and needs no buffers.
    struct StopInEndOfBlock final : ProcessBlock
    {
        StopInEndOfBlock() { receiveBlockCalls (BlockCalls::endOnly); }
        BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }
        void endBlock (std::size_t) override { if (std::exchange (armed, false)) node->setDestination (nullptr); }

        ModulationNode* node = nullptr;
        bool armed = false;
    };

    ModulationRig rig ({ "A" });
    rig.core.setListener (&listener);
    rig.core.setVisualizing (true);
    auto& node = rig.node ("A", 0);
    node.setDestination (rig.list->getParameter (id (Index::mix)));
    rig.run();
    ASSERT_EQ (node.getState(), VisualizableState::active);

    // The hook goes in before the manager, so its end of block runs first.
    std::shared_ptr<ProcessBlock> managerBlock;

    // The shared pointer found here keeps the manager alive while it is out of the core, between
    // removeChild and addChild.
    for (const auto& child : rig.core.getChildren())
        if (child.get() == rig.manager)
            managerBlock = child;

    ASSERT_NE (managerBlock, nullptr);
    auto hook = std::make_shared<StopInEndOfBlock>();
    hook->node = &node;
    rig.core.removeChild (managerBlock);
    rig.core.addChild (hook);
    rig.core.addChild (managerBlock);

    // Adding the manager again passed it the core's display switch, which started the
    // node's display again.
    rig.run();
    ASSERT_EQ (node.getState(), VisualizableState::active);
    listener.stopped.clear();

    hook->armed = true;
    rig.run();
    // In the armed block the stop came too late to be reported, so the state waits at
    // stopRequested. Completing it here would lose the report to the listener.
    EXPECT_TRUE (listener.stopped.empty());
    EXPECT_EQ (node.getState(), VisualizableState::stopRequested);

    rig.run();
    EXPECT_EQ (listener.stopped.size(), 1u);
    EXPECT_EQ (node.getState(), VisualizableState::inactive);
    rig.core.setListener (nullptr);
}

// The third argument of discreteParameterChanged tells whether the call comes from the audio
// thread. With true the manager remembers the request and leaves the node as it is; with false it
// routes within the call.
TEST (ModulationManager, ADestinationFromTheAudioThreadWaitsForARoutingThread)
{
    ModulationRig rig ({ "A" });
    auto& node = rig.node ("A", 0);
    const auto destinationId = id (Index::destination (0, 0));
    auto* mix = rig.list->getParameter (id (Index::mix));
    auto* gain = rig.list->getParameter (id (Index::gain));

    // Remembered only; routed when a routing thread applies it.
    EXPECT_TRUE (rig.manager->discreteParameterChanged (destinationId, (float) rig.destinationNumber (Index::mix), true));
    EXPECT_EQ (node.getDestination(), nullptr);
    EXPECT_TRUE (rig.manager->isRoutingRequested());
    EXPECT_TRUE (rig.manager->applyRequestedRouting());
    EXPECT_EQ (node.getDestination(), mix);
    EXPECT_FALSE (rig.manager->applyRequestedRouting());

    // A change routed at once afterwards is not undone by an older request.
    rig.manager->discreteParameterChanged (destinationId, (float) rig.destinationNumber (Index::mix), true);
    rig.manager->discreteParameterChanged (destinationId, (float) rig.destinationNumber (Index::gain), false);
    EXPECT_EQ (node.getDestination(), gain);
    // The remembered mix is older than the gain routed directly. If that routing had not discarded
    // it, this call would bring the mix back.
    rig.manager->applyRequestedRouting();
    EXPECT_EQ (node.getDestination(), gain);
}

TEST (ModulationManager, TheStartOfABlockRoutesARememberedDestinationWithoutWaitingOrAllocating)
{
    ModulationRig rig ({ "A", "B" });
    auto& node = rig.node ("A", 0);
    auto* mix = rig.list->getParameter (id (Index::mix));
    const auto destinationId = id (Index::destination (0, 0));
    // Makes the call on a thread of its own, so that a lock held by the test belongs to another
    // thread. The counter is created inside that thread, after its start, to cover the call alone;
    // allocations begins at 1 so that a count that was never written fails the check.
    const auto atBlockStart = [&]
    {
        auto routed = false;
        std::size_t allocations = 1;

        std::thread audio ([&]
        {
            Zenket::Testing::AllocationCounter counter;
            routed = rig.manager->applyRequestedRoutingWithoutWaiting();
            allocations = counter.getCount();
        });

        audio.join();
        EXPECT_EQ (allocations, 0u);
        return routed;
    };

    rig.manager->discreteParameterChanged (destinationId, (float) rig.destinationNumber (Index::mix), true);

    {
        // A routing thread holds the routing: the block goes on, the request stays.
        const auto held = rig.manager->lockRouting();
        // Must return without routing. Waiting for the lock here would hang the test, since the
        // lock is released only after the audio thread has been joined.
        EXPECT_FALSE (atBlockStart());
        EXPECT_EQ (node.getDestination(), nullptr);
        EXPECT_TRUE (rig.manager->isRoutingRequested());
    }

    // The next block routes it, with the order and the mapping the routing thread gives.
    EXPECT_TRUE (atBlockStart());
    EXPECT_EQ (node.getDestination(), mix);
    EXPECT_FALSE (rig.manager->isRoutingRequested());
    // The pending order is already rebuilt before any block has run; the run below makes it the
    // running one and activates the mapping.
    EXPECT_EQ (rig.manager->getPendingOrder(), (std::vector<Modulator*> { &rig.source ("A") }));

    rig.run();
    EXPECT_EQ (rig.manager->getRunningOrder(), rig.manager->getPendingOrder());
    EXPECT_EQ (node.getModulation().getActiveDestination(), mix);
    EXPECT_EQ (node.getModulation().getActiveMapping().maximum, captureDestinationMapping (*mix).maximum);

    // None disconnects it the same way, and the source stops running.
    rig.manager->discreteParameterChanged (destinationId, 0.0f, true);
    EXPECT_TRUE (atBlockStart());
    EXPECT_EQ (node.getDestination(), nullptr);
    EXPECT_TRUE (rig.manager->getPendingOrder().empty());
    EXPECT_FALSE (atBlockStart());
}

// Bad numbers must disconnect instead of throwing or keeping the last routing. Source index 0 is
// the value for no source, as registered sources count from 1.
TEST (ModulationManager, OutOfRangeIndicesMeanNone)
{
    ModulationRig rig ({ "A" });
    auto& node = rig.node ("A", 0);
    rig.route ("A", 0, Index::mix);
    ASSERT_TRUE (node.isConnected());

    for (const std::int64_t index : { (std::int64_t) 999, (std::int64_t) -3 })
    {
        // Routed anew for each index, so the null destination below comes from the bad number and
        // not from the pass before.
        rig.route ("A", 0, Index::mix);
        EXPECT_NO_THROW (rig.manager->destinationChanged (index, node));
        EXPECT_EQ (node.getDestination(), nullptr);
    }

    EXPECT_NO_THROW (rig.manager->sourceChanged (42, node));
    EXPECT_EQ (node.getSourceIndex(), 0u);
    EXPECT_TRUE (rig.source ("A").getPendingNodes().size() == 1);

    // A source of another manager is none too.
    ModulationRig other ({ "A" });
    // The other rig's source has the same name and index as this rig's own A, so a match by either
    // would accept it by mistake.
    rig.manager->connectNode (&other.source ("A"), rig.node ("A", 1));
    EXPECT_EQ (rig.node ("A", 1).getSourceIndex(), 0u);
    EXPECT_TRUE (other.source ("A").getPendingNodes().size() == 2);
}

// The mix and the display are not parameters the manager routes by, so it has to answer false and
// leave the gain's samples identical in the next block.
TEST (ModulationManager, UnknownParameterChangesNothing)
{
    ModulationRig rig ({ "A" });
    rig.route ("A", 0, Index::gain);
    rig.run();
    const auto before = rig.core.allSeen (Index::gain);

    EXPECT_FALSE (rig.manager->discreteParameterChanged (id (Index::mix), 1.0f));
    EXPECT_FALSE (rig.manager->discreteParameterChanged (id (Index::display (0)), 1.0f));
    rig.run();
    EXPECT_EQ (rig.core.allSeen (Index::gain), before);
}

TEST (ModulationManager, RegistrationOffersNamesAndDisplays)
{
    ModulationRig rig ({ "B", "A" });
    EXPECT_EQ (rig.list->getModulationSourceNames(), (std::vector<std::string> { "B", "A" }));
    EXPECT_EQ (rig.source ("B").getIndex(), 1u);
    EXPECT_EQ (rig.source ("A").getIndex(), 2u);
    EXPECT_EQ (rig.manager->getModulator (2), &rig.source ("A"));
    EXPECT_EQ (rig.manager->getModulator (0), nullptr);

    const auto& registered = rig.list->getActiveVisualizers().getRegistered();
    const auto isRegistered = [&] (Visualizable& v) { return std::find (registered.begin(), registered.end(), &v) != registered.end(); };
    EXPECT_TRUE (isRegistered (rig.source ("A")));
    EXPECT_TRUE (isRegistered (rig.node ("B", 1)));
    EXPECT_EQ (rig.node ("B", 1).getListener(), rig.list.get());

    // Two sources with two slots each: one work buffer and an array per node and one more.
    EXPECT_EQ (rig.manager->getBufferRequirements(), (BufferRequirements { 1, 5 }));
}

// One thread flips A's node between two destinations with very different ranges while the test
// thread runs blocks. A contribution scaled for gain, -24 to 24, that landed on mix, 0 to 1, could
// leave the range and be caught.
TEST (ModulationManager, SwitchingTheDestinationUnderAudioKeepsEveryValueInItsRange)
{
    ModulationRig rig ({ "A" });
    const auto gain = rig.destinationNumber (Index::gain);
    const auto mix = rig.destinationNumber (Index::mix);
    auto& node = rig.node ("A", 0);
    rig.route ("A", 0, Index::gain);
    rig.run();

    std::atomic<bool> done { false };
    std::thread writer ([&]
    {
        for (int i = 0; i < 2000; ++i)
            rig.manager->destinationChanged (i % 2 == 0 ? mix : gain, node);

        done = true;
    });

    int blocks = 0;
    bool inRange = true;

    // At least 10 blocks run even if the writer finishes first; otherwise the loop could end with
    // nothing checked.
    while (! done.load() || blocks < 10)
    {
        rig.run (32);
        ++blocks;

        for (const auto v : rig.core.allSeen (Index::mix))
            inRange = inRange && v >= 0.0f && v <= 1.0f;

        for (const auto v : rig.core.allSeen (Index::gain))
            inRange = inRange && v >= -24.0f && v <= 24.0f;
    }

    writer.join();
    EXPECT_TRUE (inRange);
}

// Two threads change sources and destinations at random while the test thread runs blocks. What
// each block sees is not fixed, so the checks wait for the end: once both writers have finished
// and one more block has run, the active routing must equal the pending one.
TEST (ModulationManager, RoutingStressEndsWithTheActiveRoutingEqualToThePending)
{
    ModulationRig rig ({ "A", "B", "C" });
    const auto numDestinations = (std::int64_t) rig.manager->getDestinations().size();
    std::vector<ModulationNode*> allNodes = rig.manager->getNodes();

    std::atomic<int> writersLeft { 2 };

    // The editor or randomiser moves nodes while host automation switches destinations.
    std::thread mover ([&]
    {
        // Each thread has its own generator with a fixed seed: std::mt19937 must not be shared
        // without a lock, and the sequence of picks stays the same from run to run.
        std::mt19937 random (7);

        for (int i = 0; i < 1500; ++i)
        {
            auto* node = allNodes[random() % allNodes.size()];
            // Picks 0 to 4: three sources are registered as 1 to 3, so 0 disconnects and 4 is out
            // of range, which counts as none as well.
            rig.manager->sourceChanged ((std::int64_t) (random() % 5), *node);
        }

        --writersLeft;
    });

    std::thread automation ([&]
    {
        std::mt19937 random (11);

        for (int i = 0; i < 1500; ++i)
        {
            auto* node = allNodes[random() % allNodes.size()];
            // Yields -1 to numDestinations. The remainder is made signed before the 1 is taken
            // off; unsigned, a remainder of 0 would wrap to a huge number instead of -1.
            node->parameterChanged (node->getId (ModulationNode::destinationSlot),
                                    (float) ((std::int64_t) (random() % (std::uint32_t) (numDestinations + 2)) - 1));
        }

        --writersLeft;
    });

    while (writersLeft.load() > 0)
        rig.run (32);

    mover.join();
    automation.join();
    // The last change may have come after the last block of the loop, so one further block has to
    // take it over.
    rig.run (32);

    std::vector<Modulator*> pending = rig.manager->getPendingOrder();
    EXPECT_EQ (rig.manager->getRunningOrder(), pending);

    // What the audio thread runs has caught up with routing: every running source runs its
    // pending nodes, and every node it runs applies its pending destination. (A source or
    // node that does not run takes its routing over when it runs again.)
    for (const auto& [name, source] : rig.sources)
    {
        for (auto* node : source->getPendingNodes())
            EXPECT_EQ (node->getSourceIndex(), source->getIndex()) << name;

        if (std::find (pending.begin(), pending.end(), source.get()) == pending.end())
            continue;

        EXPECT_EQ (source->getActiveNodes(), source->getPendingNodes()) << name;

        for (auto* node : source->getActiveNodes())
        {
            if (node->isConnected())
            {
                EXPECT_EQ (node->getModulation().getActiveDestination(), node->getDestination()) << name;
            }
        }
    }

    // Works from the nodes back to the order: a node with a destination must have a source that is
    // due to run, or its modulation would be lost.
    for (auto* node : allNodes)
    {
        if (node->isConnected())
        {
            const auto* source = rig.manager->getModulator ((std::int64_t) node->getSourceIndex());
            EXPECT_NE (std::find (pending.begin(), pending.end(), source), pending.end());
        }
    }
}

// The first two runs and the later routing calls lie outside the counters: the claim covers
// running blocks, including the one that takes a new routing over, and not the routing calls
// themselves.
TEST (ModulationManager, AudioPathAllocatesNothing)
{
    ModulationRig rig ({ "A", "B" });
    rig.route ("A", 0, Index::mix);
    rig.route ("A", 1, Index::rate (1));
    rig.route ("B", 0, Index::gain);
    rig.run();
    rig.run();

    {
        Zenket::Testing::AllocationCounter counter;

        for (int i = 0; i < 50; ++i)
            rig.run (64);

        EXPECT_EQ (counter.getCount(), 0u);
    }

    // Taking over a new routing allocates nothing either.
    rig.route ("B", 1, Index::toggle);
    rig.manager->connectNode (&rig.source ("B"), rig.node ("A", 0));

    Zenket::Testing::AllocationCounter counter;
    rig.run (64);
    EXPECT_EQ (counter.getCount(), 0u);
}

TEST (ModulationManager, ARoutingThatArrivesMidBlockNeverChangesAPlainValue)
{
    ModulationRig rig ({ "A" });
    // Slot 1 on gain keeps A running; without a connected node A would not process, and the
    // callback that connects slot 0 mid-block would not be reached.
    rig.route ("A", 1, Index::gain);
    rig.run();

    // The mix is connected while A runs, after the values began the block: the mix still
    // holds its plain ramp in this block, which must not take the contribution.
    rig.source ("A").onProcess = [&] { rig.manager->destinationChanged (rig.destinationNumber (Index::mix), rig.node ("A", 0)); };
    rig.run();
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 0), 0.25f);

    rig.run();
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 0), 0.75f);

    // Once disconnected, the mix is its own value again.
    rig.route ("A", 0, -1);
    rig.run();
    rig.run();
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 0), 0.25f);
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 1, 63), 0.25f);
}

// Calls a source directly, without a manager, twice for the same samples and moves its level from
// 0.3 to 0.9 in between. With two voices the second call copies the cached 0.3 and the counter
// stays at 1; a source that must process, or one with a single voice, computes again and shows
// 0.9.
TEST (Modulator, LaterVoicesOfABlockReuseTheCachedOutput)
{
    struct Row
    {
        const char* name;
        std::size_t voices;
        bool mustProcess;
        int expectedRuns;
        float expectedSecond;
    };

    // The second run of the same samples sees the level changed to 0.9 in between.
    const Row rows[] = {
        { "two voices copy the first voice's output", 2, false, 1, 0.3f },
        { "a source that must process runs for every voice", 2, true, 2, 0.9f },
        { "one voice has no cache and runs again", 1, false, 2, 0.9f },
    };

    class Source : public Testing::TestSource
    {
    public:
        Source (bool mustProcessToUse) : TestSource ("A", 0), always (mustProcessToUse) {}
        bool mustProcess() const override { return always; }
        const bool always;
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Source source (row.mustProcess);
        source.prepare (2, 48000.0f);
        source.setNumVoices (row.voices);
        source.startBlock (64);

        source.level = 0.3f;
        source.runBlock (BlockBus (0.0f), 64);
        EXPECT_EQ (source.getVisualizerData().postedValues[0], 0.3f);

        source.level = 0.9f;
        source.runBlock (BlockBus (0.0f), 64);
        EXPECT_EQ (source.runs.load(), row.expectedRuns);
        EXPECT_EQ (source.getVisualizerData().postedValues[0], row.expectedSecond);

        // A new block runs afresh.
        source.startBlock (64);
        // startBlock dropped the cache, so each row shows 0.9 here, including the one that copied
        // 0.3 before.
        source.runBlock (BlockBus (0.0f), 64);
        EXPECT_EQ (source.getVisualizerData().postedValues[0], 0.9f);
    }
}

// Plays the same steps twice, first with setConnectedNodesKept off and then on, and collects each
// recorded parameter's samples block after block. The two collections must match bit for bit, so a
// kept list that missed a routing change would show as a difference.
TEST (Modulator, KeptConnectedNodesRunAsAskingEveryNodeEveryBlock)
{
    // Routing moves between blocks (connections, a second slot, a new destination, a node
    // moved to another source, disconnections): the sources that keep which nodes are
    // connected leave every destination as the ones that ask all their nodes every block.
    struct Step
    {
        const char* source;
        int slot;
        std::int64_t destination;
    };

    // After the sixth step A's first node, routed to toggle by the fifth, moves to B, so B for a
    // while has three connected nodes: toggle, glide and mix.
    const Step steps[] = {
        { "A", 0, Index::mix }, { "A", 1, Index::gain }, { "B", 0, Index::glide }, { "A", 0, -1 },
        { "A", 0, Index::toggle }, { "B", 1, Index::mix }, { "A", 1, -1 }, { "B", 0, -1 }, { "A", 0, -1 },
        { "B", 1, Index::gain },
    };

    std::array<std::map<std::int64_t, std::vector<float>>, 2> seen;

    for (const auto kept : { false, true })
    {
        auto& found = seen[kept ? 1 : 0];
        ModulationRig rig ({ "A", "B" });
        rig.source ("A").level = 0.8f;
        rig.source ("B").level = 0.3f;

        for (const auto* name : { "A", "B" })
            rig.source (name).setConnectedNodesKept (kept);

        for (std::size_t k = 0; k < std::size (steps); ++k)
        {
            const auto& step = steps[k];
            rig.route (step.source, step.slot, step.destination);

            // Half-way, A's first node goes over to B.
            if (k == 5)
                rig.manager->connectNode (&rig.source ("B"), rig.node ("A", 0));

            for (int block = 0; block < 2; ++block)
            {
                rig.run();

                for (const auto index : rig.core.recorded)
                {
                    auto values = rig.core.allSeen (index);
                    auto& all = found[index];
                    all.insert (all.end(), values.begin(), values.end());
                }
            }
        }
    }

    ASSERT_EQ (seen[1].size(), seen[0].size());

    for (const auto& [index, values] : seen[0])
    {
        SCOPED_TRACE (index);
        ASSERT_EQ (seen[1][index].size(), values.size());
        // Compares bits and not values: 0.0f and -0.0f, equal under ==, would count as different.
        EXPECT_EQ (0, std::memcmp (seen[1][index].data(), values.data(), values.size() * sizeof (float)));
    }
}

// An unmodulated source gives one value for both channels. A modulated rate can differ by channel,
// so the source switches to a buffer for each, and the display then holds two values.
TEST (Modulator, AModulatedSourceWritesOneBufferPerChannel)
{
    ModulationRig rig ({ "A", "B" });
    rig.route ("A", 0, Index::mix);
    rig.run();
    EXPECT_EQ (rig.source ("A").getVisualizerData().getNumValues(), 1u);

    // B modulates A's rate, so A's channels may differ.
    rig.route ("B", 0, Index::rate (0));
    rig.run();
    EXPECT_EQ (rig.source ("A").getIncomingCount(), 1);
    EXPECT_EQ (rig.source ("A").getVisualizerData().getNumValues(), 2u);
}

// A source with alike set hands over the first channel alone. Running each row with alike off and
// on must give the same samples and the same display, so the first channel has to stand in for the
// second wherever the output is read.
TEST (Modulator, AlikeChannelsReachTheNodesDisplayAndCacheAsTheFirstOne)
{
    struct Row
    {
        const char* name;
        std::int64_t destination;
        float level;
    };

    const Row rows[] = {
        { "a plain destination", Index::mix, 1.0f },
        { "a ramping destination", Index::glide, 0.8f },
        { "a gain in dB", Index::gain, 0.3f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        // The same blocks with the channels written out and with only the first one.
        std::array<std::vector<float>, 2> seen;
        std::array<float, 2> shown {};

        for (const auto alike : { false, true })
        {
            ModulationRig rig ({ "A", "B" });

            // B modulates A's rate, so A writes a buffer per channel.
            rig.route ("B", 0, Index::rate (0));
            rig.route ("A", 0, row.destination);
            rig.source ("A").level = row.level;
            rig.source ("A").alike = alike;
            rig.run();
            rig.run();

            seen[alike ? 1 : 0] = rig.core.allSeen (row.destination);
            const auto& display = rig.source ("A").getVisualizerData();
            ASSERT_EQ (display.getNumValues(), 2u);
            EXPECT_EQ (display.postedValues[1], row.level);
            shown[alike ? 1 : 0] = display.postedValues[1];
        }

        EXPECT_EQ (seen[1], seen[0]);
        EXPECT_EQ (shown[1], shown[0]);
    }

    // A later voice of the block copies the cached output to every channel.
    class Source : public Testing::TestSource
    {
    public:
        Source() : TestSource ("A", 0) {}
        // Makes the source report separate channels with no modulation on it, so the cache has two
        // channels to fill.
        bool hasSingleOutput() const override { return false; }
    };

    Source source;
    source.prepare (2, 48000.0f);
    source.setNumVoices (2);
    source.alike = true;
    source.level = 0.25f;
    source.startBlock (64);
    source.runBlock (BlockBus (0.0f), 64);
    // With two voices the second call is served from the cache: the counter stays at 1, and both
    // channels show the 0.25 that was written to the first.
    source.runBlock (BlockBus (0.0f), 64);
    EXPECT_EQ (source.runs.load(), 1);
    ASSERT_EQ (source.getVisualizerData().getNumValues(), 2u);
    EXPECT_EQ (source.getVisualizerData().postedValues[0], 0.25f);
    EXPECT_EQ (source.getVisualizerData().postedValues[1], 0.25f);
}

} // namespace
} // namespace Zenket::DSP
