/*
 * Tests host name lookup through the system resolver and the check that recognises numeric
 * addresses. Each lookup gets a deadline and a cancel flag owned by the test, and either a set
 * flag or a passed deadline must lead to an empty answer.
 */
#include "framework/web/HostResolver.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using Zenket::HostResolver;
using Clock = HostResolver::Clock;
using namespace std::chrono_literals;

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Only names the machine answers itself (numeric and the hosts file): no name server.
TEST(SystemHostResolver, AnswersNamesTheMachineKnows)
{
    const std::atomic<bool> cancelled { false };
    auto resolver = HostResolver::getSystemResolver();

    EXPECT_EQ(resolver->lookUp("127.0.0.1", Clock::now() + 5s, cancelled), std::vector<std::string> { "127.0.0.1" });

    // Machines differ in whether localhost maps to IPv4, IPv6 or both, so one loopback address is
    // enough.
    const auto local = resolver->lookUp("localhost", Clock::now() + 5s, cancelled);
    EXPECT_TRUE(contains(local, "127.0.0.1") || contains(local, "::1"));
}

TEST(SystemHostResolver, ACancelledOrLateLookupAnswersNothing)
{
    auto resolver = HostResolver::getSystemResolver();
    const std::atomic<bool> cancelled { true };
    const std::atomic<bool> running { false };

    EXPECT_TRUE(resolver->lookUp("127.0.0.1", Clock::now() + 5s, cancelled).empty());
    // The flag is clear here, so the deadline one millisecond in the past is the sole reason for
    // the empty answer.
    EXPECT_TRUE(resolver->lookUp("127.0.0.1", Clock::now() - 1ms, running).empty());
}

TEST(HostResolver, NumericAddressesNeedNoLookup)
{
    struct Case
    {
        const char* host;
        bool numeric;
    };

    // Brackets count as numeric when they are paired around an IPv6 address; an unclosed bracket,
    // three parts instead of four and an empty host do not.
    const Case cases[] {
        { "127.0.0.1", true },
        { "::1", true },
        { "[::1]", true },
        { "[2001:db8::7]", true },
        { "api.zenket.invalid", false },
        { "localhost", false },
        { "127.0.0", false },
        { "[127.0.0.1", false },
        { "", false },
    };

    for (const auto& testCase : cases)
        EXPECT_EQ(HostResolver::isNumericAddress(testCase.host), testCase.numeric) << testCase.host;
}

} // namespace
