/*
 * Checks that a queue carries parameter, page selector and visualiser notices from producer calls
 * to a caller that drains them. Parameter and page changes merge into one report per index, while
 * visualiser data is kept as separate records in arrival order, up to a fixed number. Each test
 * raises notices, calls drain with a Drained object and compares its lists. The first three tests
 * run on one thread; the last two drain while producer threads append, one holding an append open
 * through a hook, the other running many rounds at full speed.
 */
#include "framework/processor/EditorNotificationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace
{
using Zenket::DSP::EditorNotificationQueue;
using Zenket::DSP::ParameterId;

TEST (EditorNotificationQueue, ReportsEveryRaisedIndexOnceAndIgnoresOthers)
{
    // Eight parameters and three page groups, so valid indices are 0 to 7 and 0 to 2; the 8 and 3
    // raised below are the first values past each end.
    EditorNotificationQueue queue (8, 3);

    // Index 6 is raised before 2, five times over, yet the drain must give 2, 6: ascending order,
    // one entry each.
    for (int round = 0; round < 5; ++round)
    {
        queue.parameterChanged (ParameterId::of (6));
        queue.parameterChanged (ParameterId::of (2));
    }

    queue.parameterChanged (ParameterId::of (8));   // outside
    queue.parameterChanged (ParameterId::of (-1));  // outside
    queue.parameterChanged (ParameterId {});        // not valid
    queue.pageSelectorChanged (ParameterId::of (1));
    queue.pageSelectorChanged (ParameterId::of (3)); // outside

    EXPECT_TRUE (queue.hasPending());

    EditorNotificationQueue::Drained drained;
    queue.drain (drained);
    EXPECT_EQ (drained.parameters, (std::vector<std::size_t> { 2, 6 }));
    EXPECT_EQ (drained.pageGroups, (std::vector<std::size_t> { 1 }));

    // Reusing the same Drained object also shows that a drain replaces its old contents instead of
    // adding to them.
    queue.drain (drained);
    EXPECT_TRUE (drained.empty());
    EXPECT_FALSE (queue.hasPending());
}

TEST (EditorNotificationQueue, VisualiserRecordsCopyTheValuesInArrivalOrder)
{
    EditorNotificationQueue queue (4, 0);
    // More values than a record holds, so the copy must be cut at the record's capacity.
    float values[20];

    for (int i = 0; i < 20; ++i)
        values[i] = (float) i;

    queue.visualizerDataReady (ParameterId::of (1), values, 20, -1.0f, 2.0f, 0.5f);
    queue.visualizerStopped (ParameterId::of (3));
    values[0] = 99.0f; // the audio side overwrites its buffer after the hand-over

    EditorNotificationQueue::Drained drained;
    queue.drain (drained);
    ASSERT_EQ (drained.visualizers.size(), 2u);

    const auto& data = drained.visualizers[0];
    EXPECT_EQ (data.id, ParameterId::of (1));
    EXPECT_FALSE (data.stopped);
    EXPECT_EQ (data.count, EditorNotificationQueue::VisualizerRecord::capacity);
    // Would read 99 if the record kept the pointer instead of copying the values.
    EXPECT_EQ (data.values[0], 0.0f);
    EXPECT_EQ (data.values[15], 15.0f);
    EXPECT_EQ (data.minimum, -1.0f);
    EXPECT_EQ (data.maximum, 2.0f);
    EXPECT_EQ (data.origin, 0.5f);

    EXPECT_EQ (drained.visualizers[1].id, ParameterId::of (3));
    EXPECT_TRUE (drained.visualizers[1].stopped);

    // A null buffer with a count of 5 still makes a record, but with a count of 0, so a reader
    // never looks for values.
    queue.visualizerDataReady (ParameterId::of (0), nullptr, 5, 0.0f, 1.0f, 0.0f);
    queue.drain (drained);
    ASSERT_EQ (drained.visualizers.size(), 1u);
    EXPECT_EQ (drained.visualizers[0].count, 0u);
}

TEST (EditorNotificationQueue, AFullListCountsDroppedDataButKeepsStopsAfterIt)
{
    EditorNotificationQueue queue (4, 0, 2);
    const float value = 0.25f;

    queue.visualizerDataReady (ParameterId::of (0), &value, 1, 0.0f, 1.0f, 0.0f);
    queue.visualizerDataReady (ParameterId::of (2), &value, 1, 0.0f, 1.0f, 0.0f);
    queue.visualizerDataReady (ParameterId::of (1), &value, 1, 0.0f, 1.0f, 0.0f); // dropped
    queue.visualizerStopped (ParameterId::of (2));                                // kept as a flag

    // Both the third data call and the stop found the list full, so both count here, even though
    // the stop is still delivered below.
    EXPECT_EQ (queue.getDroppedCount(), 2u);

    EditorNotificationQueue::Drained drained;
    queue.drain (drained);
    // Two records from the list plus the flagged stop, which comes last so that it follows the
    // data of the same id.
    ASSERT_EQ (drained.visualizers.size(), 3u);
    EXPECT_EQ (drained.visualizers[0].id, ParameterId::of (0));
    EXPECT_EQ (drained.visualizers[1].id, ParameterId::of (2));
    EXPECT_FALSE (drained.visualizers[1].stopped);
    EXPECT_EQ (drained.visualizers[2].id, ParameterId::of (2));
    EXPECT_TRUE (drained.visualizers[2].stopped);

    // The list has room again.
    queue.visualizerDataReady (ParameterId::of (1), &value, 1, 0.0f, 1.0f, 0.0f);
    queue.drain (drained);
    EXPECT_EQ (drained.visualizers.size(), 1u);
}

// A drain that comes while a producer is half-way through an append waits only for that
// append, and the record lands in that drain or the next, never lost.
TEST (EditorNotificationQueueThreads, ADrainDuringAnAppendLosesNothing)
{
    EditorNotificationQueue queue (4, 0);
    std::mutex m;
    std::condition_variable cv;
    bool producerInside = false, drainStarted = false;

    // Runs on the producer's thread in the middle of its append and holds it there until the main
    // thread sets drainStarted.
    queue.hookWhileAppending = [&]
    {
        std::unique_lock<std::mutex> guard (m);
        producerInside = true;
        cv.notify_all();
        cv.wait (guard, [&] { return drainStarted; });
    };

    const float value = 0.7f;
    std::thread producer ([&] { queue.visualizerDataReady (ParameterId::of (3), &value, 1, 0.0f, 1.0f, 0.0f); });

    {
        std::unique_lock<std::mutex> guard (m);
        cv.wait (guard, [&] { return producerInside; });
        // Must be set before drain is called: a drain that waits for the append would otherwise
        // wait forever on a producer still held in the hook.
        drainStarted = true;
        cv.notify_all();
    }

    queue.parameterChanged (ParameterId::of (1));

    EditorNotificationQueue::Drained first, second;
    queue.drain (first);
    producer.join();
    // Cleared only after the join, when the producer can no longer be calling it.
    queue.hookWhileAppending = nullptr;
    queue.drain (second);

    const auto total = first.visualizers.size() + second.visualizers.size();
    ASSERT_EQ (total, 1u);
    // The total of 1 asserted above means exactly one of the two lists has an element to index.
    const auto& record = first.visualizers.empty() ? second.visualizers[0] : first.visualizers[0];
    EXPECT_EQ (record.id, ParameterId::of (3));
    EXPECT_EQ (record.values[0], 0.7f);
    EXPECT_EQ (first.parameters, (std::vector<std::size_t> { 1 }));
}

// Producers on two threads against a draining thread: every index raised after the last
// drain of the message thread is reported by the final drain, and no record is lost while
// the list has room.
TEST (EditorNotificationQueueThreads, ConcurrentProducersAndDrainsLoseNoUpdate)
{
    // 2000 rounds over 64 indices raise each one at least 31 times; raises between drains merge,
    // so the end checks ask only for one report or more.
    constexpr std::size_t count = 64;
    constexpr int rounds = 2000;
    // Room for 100000 records against 2000 sent, so nothing is dropped even if the drainer hardly
    // runs.
    EditorNotificationQueue queue (count, 4, 100000);
    std::atomic<bool> stop { false };
    // Neither seen nor records is atomic: the drainer alone touches them until it is joined, then
    // the main thread does.
    std::vector<int> seen (count, 0);
    std::size_t records = 0;

    std::thread parameters ([&]
    {
        for (int r = 0; r < rounds; ++r)
            queue.parameterChanged (ParameterId::of (r % (int) count));
    });

    std::thread visualisers ([&]
    {
        const float values[2] { 0.1f, 0.2f };

        for (int r = 0; r < rounds; ++r)
            queue.visualizerDataReady (ParameterId::of (r % 8), values, 2, 0.0f, 1.0f, 0.0f);
    });

    EditorNotificationQueue::Drained drained;
    std::thread drainer ([&]
    {
        while (! stop.load())
        {
            queue.drain (drained);

            for (auto index : drained.parameters)
                ++seen[index];

            records += drained.visualizers.size();
        }
    });

    parameters.join();
    visualisers.join();
    // Set after both producers have ended; the drainer may then leave without a last pass, so the
    // drain below collects what remains.
    stop = true;
    drainer.join();

    queue.drain (drained);

    for (auto index : drained.parameters)
        ++seen[index];

    records += drained.visualizers.size();

    for (std::size_t i = 0; i < count; ++i)
        EXPECT_GE (seen[i], 1) << i;

    EXPECT_EQ (records, (std::size_t) rounds);
    EXPECT_EQ (queue.getDroppedCount(), 0u);
}
} // namespace
