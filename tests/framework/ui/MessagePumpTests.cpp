/*
 * Checks the test helper that runs JUCE's message queue by hand: until nothing is left, until a
 * condition holds, or until a time-out.
 */
#include "tests/support/MessagePump.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Zenket::Testing
{
namespace
{

TEST (MessagePump, RunsPostedCallsUntilIdle)
{
    int calls = 0;
    juce::MessageManager::callAsync ([&] { ++calls; });
    juce::MessageManager::callAsync ([&] { ++calls; });

    // Only a lower bound on the returned count; the counter below shows that both calls ran.
    EXPECT_GE (MessagePump::runUntilIdle(), 1);
    EXPECT_EQ (calls, 2);
    EXPECT_EQ (MessagePump::runUntilIdle(), 0);
}

TEST (MessagePump, WaitsForCallsFromOtherThreadsAndTimers)
{
    std::atomic<bool> posted { false };
    // A plain bool is enough, as the callback runs on the message thread and the worker merely
    // posts it.
    bool received = false;
    std::thread worker ([&] {
        juce::MessageManager::callAsync ([&] { received = true; });
        posted = true;
    });

    EXPECT_TRUE (MessagePump::runUntil ([&] { return received; }));
    // A std::thread destroyed while still joinable would end the program.
    worker.join();

    int ticks = 0;
    struct Ticker : juce::Timer
    {
        explicit Ticker (int& countIn) : count (countIn) {}
        void timerCallback() override { ++count; }
        int& count;
    } ticker (ticks);
    ticker.startTimer (5);
    EXPECT_TRUE (MessagePump::runUntil ([&] { return ticks >= 2; }));
    ticker.stopTimer();
}

TEST (MessagePump, GivesUpAtTheTimeOut)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (MessagePump::runUntil ([] { return false; }, std::chrono::milliseconds (30)));
    // No upper limit, so a slow machine can't fail it.
    EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (30));
}

} // namespace
} // namespace Zenket::Testing
