/*
 * Tests a hand-over in which writers fill a routing inside the callback given to publish, and one
 * reader collects it with takeOver and then looks at it through getActive. The reader's view
 * changes in takeOver alone, which reports whether anything new was waiting. The first test pins
 * that down on one thread, the second parks a writer inside its callback while the reader runs,
 * and the third lets three writers race a polling reader.
 */
#include "framework/modulation/RoutingHandOver.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using Routing = std::vector<int>;

TEST (RoutingHandOver, TakesOverOnlyWhatWasPublished)
{
    RoutingHandOver<Routing> handOver;
    EXPECT_FALSE (handOver.takeOver());
    EXPECT_TRUE (handOver.getActive().empty());

    handOver.publish ([] (Routing& r) { r = { 1, 2 }; });
    EXPECT_TRUE (handOver.getActive().empty());
    EXPECT_TRUE (handOver.takeOver());
    EXPECT_EQ (handOver.getActive(), (Routing { 1, 2 }));
    EXPECT_FALSE (handOver.takeOver());
    EXPECT_EQ (handOver.getActive(), (Routing { 1, 2 }));

    // Two publications before a take-over: the later one wins, in a slot that may have
    // held an older routing.
    handOver.publish ([] (Routing& r) { r = { 3 }; });
    handOver.publish ([] (Routing& r) { r = { 4, 5, 6 }; });
    EXPECT_TRUE (handOver.takeOver());
    EXPECT_EQ (handOver.getActive(), (Routing { 4, 5, 6 }));

    for (int i = 0; i < 5; ++i)
    {
        handOver.publish ([i] (Routing& r) { r = { i }; });
        EXPECT_TRUE (handOver.takeOver());
        EXPECT_EQ (handOver.getActive(), (Routing { i }));
    }
}

TEST (RoutingHandOver, AudioThreadDoesNotWaitForAWriterAndLosesNothing)
{
    RoutingHandOver<Routing> handOver;
    handOver.publish ([] (Routing& r) { r = { 1 }; });
    ASSERT_TRUE (handOver.takeOver());

    // The audio thread comes in while a writer is half-way through its publication and a
    // previous one is still waiting.
    handOver.publish ([] (Routing& r) { r = { 2 }; });

    std::promise<void> writerInside;
    std::promise<void> audioDone;
    // Starts as true, so the check for false passes only if the audio thread really stored its
    // result.
    bool tookOverMeanwhile = true;
    Routing seenMeanwhile;

    std::thread audio ([&]
    {
        writerInside.get_future().wait();
        tookOverMeanwhile = handOver.takeOver();
        seenMeanwhile = handOver.getActive();
        audioDone.set_value();
    });

    // The callback returns only after audioDone is set, so a takeOver that waited for the writer
    // would hang the test instead of failing it.
    handOver.publish ([&] (Routing& r)
    {
        r = { 3 };
        writerInside.set_value();
        audioDone.get_future().wait();
    });

    audio.join();

    // It returned at once with the routing it had; the next block takes the latest.
    EXPECT_FALSE (tookOverMeanwhile);
    EXPECT_EQ (seenMeanwhile, (Routing { 1 }));
    EXPECT_TRUE (handOver.takeOver());
    EXPECT_EQ (handOver.getActive(), (Routing { 3 }));
}

TEST (RoutingHandOver, ConcurrentWritersEndWithTheLastPublication)
{
    RoutingHandOver<Routing> handOver;
    std::atomic<bool> stop { false };
    std::atomic<int> last { -1 };

    std::thread audio ([&]
    {
        while (! stop.load())
        {
            handOver.takeOver();
            const auto& active = handOver.getActive();

            // A routing is always seen whole.
            if (! active.empty())
            {
                // The size is derived from the content: 20005 % 7 is 6, so that routing holds
                // seven copies of 20005. A size that does not fit the first element means a mix of
                // two publications.
                ASSERT_EQ (active.size(), (std::size_t) active[0] % 7 + 1);
            }
        }
    });

    std::vector<std::thread> writers;

    for (int w = 0; w < 3; ++w)
    {
        writers.emplace_back ([&, w]
        {
            for (int i = 0; i < 3000; ++i)
            {
                const auto value = w * 10000 + i;
                handOver.publish ([&] (Routing& r)
                {
                    r.assign ((std::size_t) value % 7 + 1, value);
                    // Stored inside the callback to follow the order of the publications; after
                    // publish had returned, two writers could store in the opposite order.
                    last = value;
                });
            }
        });
    }

    for (auto& writer : writers)
        writer.join();

    stop = true;
    audio.join();

    // Collects a publication the audio thread had not reached when it stopped. The result is
    // ignored, since that thread may already have taken the last one.
    handOver.takeOver();
    ASSERT_FALSE (handOver.getActive().empty());
    EXPECT_EQ (handOver.getActive()[0], last.load());
}

} // namespace
} // namespace Zenket::DSP
