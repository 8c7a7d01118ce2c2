#include "framework/dsp/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace Zenket::DSP
{
namespace
{

std::vector<int> draw (int count)
{
    std::vector<int> values ((size_t) count);

    for (auto& v : values)
        v = Random::next();

    return values;
}

std::vector<int> drawOnNewThread (int count)
{
    std::vector<int> values;
    std::thread ([&values, count] { values = draw (count); }).join();
    return values;
}

TEST (Random, KnownSequenceAfterSeed)
{
    // The classic linear congruential generator's first values for seed 1.
    Random::seed (1);
    EXPECT_EQ (draw (5), (std::vector<int> { 41, 18467, 6334, 26500, 19169 }));
}

TEST (Random, StartsFromOneBeforeAnySeed)
{
    // Run in a fresh process, where nothing has seeded or drawn yet.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::exit (Random::next() == 41 ? 0 : 1), ::testing::ExitedWithCode (0), "");
}

TEST (Random, ValuesCoverTheFifteenBitRange)
{
    Random::seed (12345);
    int lowest = Random::maxValue, highest = 0;

    for (int i = 0; i < (1 << 20); ++i)
    {
        const auto v = Random::next();
        lowest = std::min (lowest, v);
        highest = std::max (highest, v);
    }

    EXPECT_EQ (lowest, 0);
    EXPECT_EQ (highest, Random::maxValue);
    EXPECT_EQ (Random::maxValue, 32767);
}

TEST (Random, SeedMakesTheSequenceReproducible)
{
    Random::seed (987654321u);
    const auto first = draw (1000);
    Random::seed (987654321u);
    EXPECT_EQ (draw (1000), first);

    Random::seed (987654322u);
    EXPECT_NE (draw (1000), first);
}

TEST (Random, UniformIsNextOverMaxValue)
{
    Random::seed (77);
    const auto values = draw (100);
    Random::seed (77);

    for (const auto v : values)
    {
        const auto u = Random::uniform();
        EXPECT_EQ (u, (float) v / 32767.0f);
        EXPECT_GE (u, 0.0f);
        EXPECT_LE (u, 1.0f);
    }
}

TEST (Random, ThreadThatHasNotDrawnStartsFromTheLatestSeed)
{
    Random::seed (2024);
    const auto expected = draw (20);

    draw (5); // the seeding thread's own draws do not move the start value
    EXPECT_EQ (drawOnNewThread (20), expected);
    EXPECT_EQ (drawOnNewThread (20), expected);
}

TEST (Random, ThreadsKeepTheirOwnSequences)
{
    Random::seed (31);
    const auto reference = draw (10);

    // A worker draws half of its sequence, waits while this thread reseeds and draws, then
    // finishes: its sequence must be the unbroken one from the seed it started with.
    std::atomic<int> stage { 0 };
    std::vector<int> worker;

    std::thread thread ([&]
    {
        worker = draw (5);
        stage = 1;

        while (stage.load() != 2)
            std::this_thread::yield();

        const auto rest = draw (5);
        worker.insert (worker.end(), rest.begin(), rest.end());
    });

    while (stage.load() != 1)
        std::this_thread::yield();

    Random::seed (99);
    const auto reseeded = draw (10);
    stage = 2;
    thread.join();

    EXPECT_EQ (worker, reference);

    Random::seed (99);
    EXPECT_EQ (draw (10), reseeded);

    // Seeding on another thread leaves this thread's sequence alone.
    Random::seed (5);
    const auto own = draw (3);
    Random::seed (5);
    draw (1);
    std::thread ([] { Random::seed (1234); }).join();
    EXPECT_EQ (draw (2), (std::vector<int> { own[1], own[2] }));

    // ... while threads that have not drawn yet start from that seed.
    const auto fromOtherSeed = drawOnNewThread (3);
    Random::seed (1234);
    EXPECT_EQ (fromOtherSeed, draw (3));
}

} // namespace
} // namespace Zenket::DSP
