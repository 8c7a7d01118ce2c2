#include "framework/dsp/Visualizable.h"

#include "framework/dsp/Random.h"
#include "tests/support/SteppedThread.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace Zenket::DSP
{
namespace
{

constexpr auto gateVisualizer = ParameterId::of (61);

/** Records what a hand-over delivers, as the DSP core's listener would receive it. */
struct Receiver
{
    struct Delivery
    {
        ParameterId id;
        std::vector<float> values;
        float minimum, maximum, centre;
    };

    void visualizerDataReady (ParameterId id, const float* values, std::size_t count, float minimum, float maximum, float centre)
    {
        deliveries.push_back ({ id, std::vector<float> (values, values + count), minimum, maximum, centre });
    }

    void visualizerStopped (ParameterId id) { stopped.push_back (id); }

    std::vector<Delivery> deliveries;
    std::vector<ParameterId> stopped;
};

/** Counts deliveries only, for loops that run many blocks. */
struct CountingReceiver
{
    void visualizerDataReady (ParameterId, const float*, std::size_t, float, float, float) { ++ready; }
    void visualizerStopped (ParameterId) { ++stopped; }

    std::size_t ready = 0;
    std::size_t stopped = 0;
};

/** A registry that also notes the calls it receives. */
struct RecordingRegistry : VisualizableRegistry
{
    void addVisualizable (Visualizable* v) override
    {
        log.push_back ("add");
        EXPECT_EQ (v->getState(), VisualizableState::active) << "the state changes before the registry is told";
    }

    void removeVisualizable (Visualizable*) override
    {
        log.push_back ("remove");

        if (onRemove)
            onRemove();
    }

    std::vector<std::string> log;
    std::function<void()> onRemove;
};

Visualizable& bind (Visualizable& v, VisualizableRegistry& registry)
{
    v.setParameterId (gateVisualizer);
    v.setRange (0.0f, 1.0f, 0.0f);
    v.setNumValues (1);
    v.setListener (&registry);
    registry.registerVisualizable (v);
    return v;
}

/** The end of one audio block: the core hands over every active record, then each owner
    handles its stop request. */
template <typename AnyReceiver>
void endBlock (VisualizableRegistry& registry, AnyReceiver& receiver)
{
    registry.forEachActive ([&] (Visualizable& v) { v.getVisualizerData().handOver (v.getParameterId(), receiver); });

    for (auto* v : registry.getRegistered())
        v->handleStopRequest();
}

//==============================================================================
TEST (Visualizable, StartsIdleWithTheDefaultRange)
{
    Visualizable v;
    const auto& data = v.getVisualizerData();

    EXPECT_EQ (v.getState(), VisualizableState::inactive);
    EXPECT_FALSE (v.getParameterId().isValid());
    EXPECT_EQ (v.getListener(), nullptr);
    EXPECT_EQ (data.changed.load(), 0);
    EXPECT_EQ (data.numValues.load(), 0);
    EXPECT_EQ (data.minimum.load(), 0.0f);
    EXPECT_EQ (data.maximum.load(), 1.0f);
    EXPECT_EQ (data.centre.load(), 0.5f);
    EXPECT_EQ (data.lastValues, std::vector<float> { 0.0f });
    EXPECT_EQ (data.postedValues, std::vector<float> { 0.0f });
    EXPECT_EQ (data.handedOverValues, std::vector<float> { 0.0f });
}

enum class Op
{
    start,
    stop,
    report,     // the core's hand-over
    handle
};

struct StateStep
{
    Op op;
    VisualizableState returned; // for stop and handle
    VisualizableState after;
};

struct StateCase
{
    std::string name;
    std::vector<StateStep> steps;
    std::vector<std::string> registryCalls;
};

TEST (Visualizable, StateMachine)
{
    using S = VisualizableState;

    const std::vector<StateCase> cases {
        { "start, stop, report, handle", { { Op::start, S::active, S::active }, { Op::stop, S::active, S::stopRequested }, { Op::report, S::stopRequested, S::stopReported }, { Op::handle, S::stopReported, S::inactive } }, { "add", "remove" } },
        { "a stop not yet reported waits for the hand-over", { { Op::start, S::active, S::active }, { Op::stop, S::active, S::stopRequested }, { Op::handle, S::stopRequested, S::stopRequested }, { Op::report, S::stopRequested, S::stopReported }, { Op::handle, S::stopReported, S::inactive } }, { "add", "remove" } },
        { "handle changes nothing in 0 or 1", { { Op::handle, S::inactive, S::inactive }, { Op::start, S::active, S::active }, { Op::handle, S::active, S::active } }, { "add" } },
        { "stop while inactive stays inactive", { { Op::stop, S::inactive, S::inactive }, { Op::handle, S::inactive, S::inactive } }, {} },
        { "a second stop keeps the request", { { Op::start, S::active, S::active }, { Op::stop, S::active, S::stopRequested }, { Op::stop, S::stopRequested, S::stopRequested }, { Op::report, S::stopRequested, S::stopReported }, { Op::handle, S::stopReported, S::inactive } }, { "add", "remove" } },
        { "a stop after the report is not reported again", { { Op::start, S::active, S::active }, { Op::stop, S::active, S::stopRequested }, { Op::report, S::stopRequested, S::stopReported }, { Op::stop, S::stopReported, S::stopReported }, { Op::handle, S::stopReported, S::inactive } }, { "add", "remove" } },
        { "a start before the stop is handled wins", { { Op::start, S::active, S::active }, { Op::stop, S::active, S::stopRequested }, { Op::report, S::stopRequested, S::stopReported }, { Op::start, S::active, S::active }, { Op::handle, S::active, S::active } }, { "add", "add" } },
        { "restart after a handled stop", { { Op::start, S::active, S::active }, { Op::stop, S::active, S::stopRequested }, { Op::report, S::stopRequested, S::stopReported }, { Op::handle, S::stopReported, S::inactive }, { Op::start, S::active, S::active } }, { "add", "remove", "add" } },
    };

    for (const auto& testCase : cases)
    {
        RecordingRegistry registry;
        Visualizable v;
        bind (v, registry);
        int index = 0;

        for (const auto& step : testCase.steps)
        {
            const auto where = testCase.name + ", step " + std::to_string (index++);

            switch (step.op)
            {
                case Op::start: v.startVisualizing(); break;
                case Op::stop: EXPECT_EQ (v.stopVisualizing(), step.returned) << where; break;
                case Op::report:
                {
                    Receiver receiver;
                    EXPECT_EQ (v.getState(), step.returned) << where;
                    v.getVisualizerData().handOver (v.getParameterId(), receiver);
                    EXPECT_EQ (receiver.stopped.size(), step.returned == S::stopRequested ? 1u : 0u) << where;
                    break;
                }
                case Op::handle: EXPECT_EQ (v.handleStopRequest(), step.returned) << where; break;
            }

            EXPECT_EQ (v.getState(), step.after) << where;
        }

        EXPECT_EQ (registry.log, testCase.registryCalls) << testCase.name;
    }
}

TEST (Visualizable, WithoutAParameterIdItNeverRegisters)
{
    RecordingRegistry registry;
    Visualizable v;

    v.setListener (&registry);
    v.startVisualizing();

    EXPECT_EQ (v.getListener(), nullptr);
    EXPECT_EQ (v.getState(), VisualizableState::inactive);
    EXPECT_TRUE (registry.log.empty());
}

TEST (Visualizable, WithoutAListenerStartAndStopStillWork)
{
    // Such a start is reported (a debug build stops there by default); it still works.
    Visualizable::setUnregisteredStartHandler ([] (const Visualizable&) {});
    Visualizable v;
    v.setParameterId (gateVisualizer);

    v.startVisualizing();
    EXPECT_EQ (v.getState(), VisualizableState::active);
    EXPECT_EQ (v.stopVisualizing(), VisualizableState::active);
    Receiver receiver;
    v.getVisualizerData().handOver (v.getParameterId(), receiver);
    EXPECT_EQ (v.handleStopRequest(), VisualizableState::stopReported);
    EXPECT_EQ (v.getState(), VisualizableState::inactive);
    Visualizable::setUnregisteredStartHandler (nullptr);
}

TEST (Visualizable, AStartBetweenTheReadOfTheStopAndItsStoreIsKept)
{
    RecordingRegistry registry;
    Visualizable v;
    bind (v, registry);

    v.startVisualizing();
    v.stopVisualizing();
    Receiver receiver;
    v.getVisualizerData().handOver (v.getParameterId(), receiver);

    // The registry is told of the removal after the stop was read and before 0 is stored:
    // exactly the window in which a display may switch on again.
    registry.onRemove = [&] { v.startVisualizing(); };

    EXPECT_EQ (v.handleStopRequest(), VisualizableState::active);
    EXPECT_EQ (v.getState(), VisualizableState::active);

    v.postValue (0, 0.5f);
    endBlock (registry, receiver);
    ASSERT_EQ (receiver.deliveries.size(), 1u) << "the restarted display still receives values";
}

TEST (Visualizable, AStartJustBeforeTheRemovalStaysRegistered)
{
    // A registry that keeps a real set: a start that lands after the stop was read but
    // before the removal is erased by that removal unless the object registers again.
    struct SetRegistry : VisualizableRegistry
    {
        void addVisualizable (Visualizable* v) override { members.insert (v); }

        void removeVisualizable (Visualizable* v) override
        {
            if (auto hook = std::exchange (beforeRemove, nullptr))
                hook();

            members.erase (v);
        }

        std::set<Visualizable*> members;
        std::function<void()> beforeRemove;
    };

    SetRegistry registry;
    Visualizable v;
    bind (v, registry);

    v.startVisualizing();
    v.stopVisualizing();
    Receiver receiver;
    v.getVisualizerData().handOver (v.getParameterId(), receiver);
    registry.beforeRemove = [&] { v.startVisualizing(); };

    EXPECT_EQ (v.handleStopRequest(), VisualizableState::active);
    EXPECT_EQ (registry.members.count (&v), 1u);
}

//==============================================================================
TEST (Visualizable, HandOverDeliversChangedValuesOnce)
{
    VisualizableRegistry registry;
    Visualizable v;
    bind (v, registry);
    v.setRange (-1.0f, 1.0f, 0.0f);
    v.startVisualizing();

    Receiver receiver;
    v.postValue (0, 0.25f);
    endBlock (registry, receiver);

    ASSERT_EQ (receiver.deliveries.size(), 1u);
    EXPECT_EQ (receiver.deliveries[0].id, gateVisualizer);
    EXPECT_EQ (receiver.deliveries[0].values, std::vector<float> { 0.25f });
    EXPECT_EQ (receiver.deliveries[0].minimum, -1.0f);
    EXPECT_EQ (receiver.deliveries[0].maximum, 1.0f);
    EXPECT_EQ (receiver.deliveries[0].centre, 0.0f);

    // The value already posted changes nothing: no delivery for this block.
    v.postValue (0, 0.25f);
    EXPECT_EQ (v.getVisualizerData().changed.load(), 0);
    endBlock (registry, receiver);
    EXPECT_EQ (receiver.deliveries.size(), 1u);
}

TEST (Visualizable, NaNAlwaysCountsAsAChange)
{
    VisualizableRegistry registry;
    Visualizable v;
    bind (v, registry);
    v.startVisualizing();

    Receiver receiver;
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    for (int block = 0; block < 2; ++block)
    {
        v.postValue (0, nan);
        EXPECT_EQ (v.getVisualizerData().changed.load(), 1) << "block " << block;
        endBlock (registry, receiver);
    }

    ASSERT_EQ (receiver.deliveries.size(), 2u);
    EXPECT_TRUE (std::isnan (receiver.deliveries[1].values[0]));
}

TEST (Visualizable, TheValueVectorsOnlyGrow)
{
    VisualizableRegistry registry;
    Visualizable v;
    bind (v, registry);
    v.startVisualizing();

    v.setNumValues (4);
    v.setNumValues (1);

    const auto& data = v.getVisualizerData();
    EXPECT_EQ (data.lastValues.size(), 4u);
    EXPECT_EQ (data.postedValues.size(), 4u);
    EXPECT_EQ (data.handedOverValues.size(), 4u);

    v.setNumValues (3); // below the size reached: nothing shrinks
    EXPECT_EQ (data.postedValues.size(), 4u);

    v.setNumValues (1);
    v.postValue (0, 0.5f);
    v.postValue (3, 0.75f);
    v.postValue (9, 1.0f); // beyond the vectors: ignored

    Receiver receiver;
    endBlock (registry, receiver);

    ASSERT_EQ (receiver.deliveries.size(), 1u);
    EXPECT_EQ (receiver.deliveries[0].values, std::vector<float> { 0.5f });
}

TEST (Visualizable, AStopRequestYieldsExactlyOneStoppedReport)
{
    VisualizableRegistry registry;
    Visualizable v, idle;
    bind (v, registry);
    bind (idle, registry);
    registry.registerVisualizable (v); // a second registration adds nothing

    EXPECT_EQ (registry.getRegistered().size(), 2u);

    v.startVisualizing();
    v.postValue (0, 1.0f);
    v.stopVisualizing();

    Receiver receiver;

    for (int block = 0; block < 3; ++block)
        endBlock (registry, receiver);

    EXPECT_TRUE (receiver.deliveries.empty()) << "a stopping display receives no more values";
    ASSERT_EQ (receiver.stopped.size(), 1u);
    EXPECT_EQ (receiver.stopped[0], gateVisualizer);
    EXPECT_EQ (v.getState(), VisualizableState::inactive);
}

TEST (VisualizableRegistry, WalksOnlyActiveAndStoppingRecords)
{
    VisualizableRegistry registry;
    Visualizable a, b, c;
    bind (a, registry);
    bind (b, registry);
    bind (c, registry);

    a.startVisualizing();
    c.startVisualizing();
    c.stopVisualizing();

    std::vector<const Visualizable*> visited;
    registry.forEachActive ([&] (Visualizable& v) { visited.push_back (&v); });

    EXPECT_EQ (visited, (std::vector<const Visualizable*> { &a, &c }));
}

TEST (VisualizableRegistry, AWalkVisitsExactlyTheDisplayingMembersInSlotOrderThroughAnyHistory)
{
    // Starts, stops, completed stops, unregistrations and new registrations in a random
    // order over a table of members; after every step the walk must visit what a plain look
    // at every slot finds displaying, in slot order, however long a member has idled.
    constexpr std::size_t numMembers = 150;
    VisualizableRegistry registry;
    std::vector<Visualizable> members (numMembers);

    for (auto& v : members)
        bind (v, registry);

    RandomSequence random (2024);
    Receiver receiver;

    for (int step = 0; step < 4000; ++step)
    {
        auto& v = members[(std::size_t) random.next() % numMembers];

        switch (random.next() % 6)
        {
            case 0: case 1: v.startVisualizing(); break;
            case 2: v.stopVisualizing(); break;
            case 3: v.getVisualizerData().handOver (v.getParameterId(), receiver); v.handleStopRequest(); break;
            case 4: registry.unregisterVisualizable (v); break;
            default: registry.registerVisualizable (v); break;
        }

        std::vector<const Visualizable*> expected;

        for (auto* member : registry.getRegistered())
            if (member->getState() != VisualizableState::inactive)
                expected.push_back (member);

        // Twice: the first walk unmarks what it found idle, the second must agree.
        for (int walk = 0; walk < 2; ++walk)
        {
            std::vector<const Visualizable*> visited;
            registry.forEachActive ([&] (Visualizable& member) { visited.push_back (&member); });
            ASSERT_EQ (visited, expected) << "step " << step << ", walk " << walk;
        }
    }
}

TEST (VisualizableRegistry, AStartWhileTheWalkUnmarksAnIdleSlotIsVisited)
{
    // The walk finds the member idle; before it unmarks the slot a display starts it. The
    // walk must visit it, and so must every walk after it.
    struct HookedRegistry : VisualizableRegistry
    {
        void beforeUnmarking (std::size_t) const noexcept override
        {
            if (auto* member = std::exchange (startHere, nullptr))
                member->startVisualizing();
        }

        mutable Visualizable* startHere = nullptr;
    };

    HookedRegistry registry;
    Visualizable a, b;
    bind (a, registry);
    bind (b, registry);
    b.startVisualizing();

    std::vector<const Visualizable*> visited;
    const auto walk = [&]
    {
        visited.clear();
        registry.forEachActive ([&] (Visualizable& member) { visited.push_back (&member); });
        return visited;
    };

    registry.startHere = &a;
    EXPECT_EQ (walk(), (std::vector<const Visualizable*> { &a, &b })) << "a started before its slot was unmarked";
    EXPECT_EQ (registry.startHere, nullptr) << "the hook ran";
    EXPECT_EQ (walk(), (std::vector<const Visualizable*> { &a, &b })) << "its slot stays marked";
}

TEST (Visualizable, AStartFromAnotherThreadIsNeverLost)
{
    // A display thread asks to stop and starts again each round; the audio thread hands
    // over and handles stop requests. The display thread runs only when the audio side
    // hands it a step, and the audio side waits meanwhile, so each round's start lands at a
    // chosen point, the rounds taking each in turn: at once after the stop, where the
    // hand-over has told the receiver of the stop, where the end of block has taken the
    // object out of its registry, and after the block. A start that lands while the audio
    // thread handles the stop must leave the record active; if it were overwritten with 0,
    // the display would stay dark.
    constexpr int rounds = 20000;

    VisualizableRegistry registry;
    Visualizable v;
    bind (v, registry);

    ::Zenket::Testing::SteppedThread display;
    const auto stop = [&] { v.stopVisualizing(); };
    const auto start = [&] { v.startVisualizing(); };

    enum Landing { atOnce, whereTheStopWasTold, whereItLeftTheRegistry, afterTheBlock, numLandings };

    using InsideTheBlock = ::Zenket::Testing::LandingPoints<numLandings>;
    InsideTheBlock inside;

    inside.land = [&] { display.run (start); };
    v.getVisualizerData().setStopHook ([] (void* c, VisualizerData::StopPoint point)
    {
        static_cast<InsideTheBlock*> (c)->reached (point == VisualizerData::StopPoint::told ? whereTheStopWasTold
                                                                                             : whereItLeftTheRegistry);
    }, &inside);

    CountingReceiver receiver;
    float value = 0.0f;
    int lostAt = 0;
    int completed = 0;

    // The first round starts the object, which a stop leaves as it is while it is idle.
    for (int i = 1; i <= rounds && lostAt == 0; ++i)
    {
        const auto at = (i - 1) % numLandings;
        display.run (stop);

        if (at == atOnce)
        {
            display.run (start);
            ++inside.landed[at];
        }
        else if (at != afterTheBlock)
        {
            inside.armedAt = at;
        }

        v.postValue (0, value += 1.0f);
        endBlock (registry, receiver);

        if (at == afterTheBlock)
        {
            display.run (start);
            ++inside.landed[at];
            v.postValue (0, value += 1.0f);
            endBlock (registry, receiver);
        }

        // The start of this round came before the block just ended finished.
        if (v.getState() != VisualizableState::active)
            lostAt = i;
        else
            completed = i;
    }

    v.getVisualizerData().setStopHook (nullptr, nullptr);

    EXPECT_EQ (lostAt, 0) << "the start of round " << lostAt << " was lost";
    EXPECT_EQ (completed, rounds);
    EXPECT_EQ (v.getState(), VisualizableState::active);

    for (int at = 0; at < numLandings; ++at)
        EXPECT_EQ (inside.landed[at], rounds / numLandings) << "landing " << at;

    const auto before = receiver.ready;
    v.postValue (0, -1.0f);
    endBlock (registry, receiver);
    EXPECT_EQ (receiver.ready, before + 1);
}

//==============================================================================
TEST (VisualizableRegistry, RegistersAndUnregistersWhileTheAudioSideWalks)
{
    // Writers act at the race point: inside the audio side's walk, between two visits.
    VisualizableRegistry registry (4);
    Visualizable a, b, late;
    bind (a, registry);
    bind (b, registry);
    late.setParameterId (gateVisualizer);
    late.setListener (&registry);

    a.startVisualizing();
    b.startVisualizing();

    std::vector<const Visualizable*> visited;
    registry.forEachActive ([&] (Visualizable& v)
    {
        visited.push_back (&v);

        if (&v == &a)
        {
            std::thread writer ([&]
            {
                registry.unregisterVisualizable (b);
                late.startVisualizing(); // registers itself: it was never a member
            });
            writer.join();
        }
    });

    // b left before the walk reached it; late took b's slot, behind the walk's position.
    EXPECT_EQ (visited, (std::vector<const Visualizable*> { &a, &late }));
    EXPECT_FALSE (registry.isRegistered (b));
    EXPECT_TRUE (registry.isRegistered (late));

    visited.clear();
    registry.forEachActive ([&] (Visualizable& v) { visited.push_back (&v); });
    EXPECT_EQ (visited, (std::vector<const Visualizable*> { &a, &late }));
}

TEST (VisualizableRegistry, AFullTableAndAStartWithoutRegistryAreReported)
{
    static int reports = 0;
    reports = 0;
    Visualizable::setUnregisteredStartHandler ([] (const Visualizable&) { ++reports; });

    VisualizableRegistry registry (2);
    Visualizable a, b, c, loose;
    EXPECT_TRUE (registry.registerVisualizable (a));
    EXPECT_TRUE (registry.registerVisualizable (b));
    EXPECT_TRUE (registry.registerVisualizable (a));
    EXPECT_FALSE (registry.registerVisualizable (c));
    EXPECT_EQ (reports, 1);

    // A freed slot is used again.
    EXPECT_TRUE (registry.unregisterVisualizable (a));
    EXPECT_FALSE (registry.unregisterVisualizable (a));
    EXPECT_TRUE (registry.registerVisualizable (c));
    EXPECT_EQ (registry.getRegistered(), (std::vector<Visualizable*> { &c, &b }));

    loose.setParameterId (gateVisualizer);
    loose.startVisualizing();
    EXPECT_EQ (reports, 2);

    Visualizable::setUnregisteredStartHandler (nullptr);
}

} // namespace
} // namespace Zenket::DSP
