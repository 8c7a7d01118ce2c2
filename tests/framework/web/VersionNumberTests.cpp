/*
 * Checks three static functions against literal strings: which texts count as a version, how two
 * versions are ordered, and when one is newer than another. The first two tests walk tables with
 * EXPECT macros, so a failing row does not stop the later ones. The last test shows that the
 * newer-than answer depends on validity as well as order.
 */
#include "framework/web/VersionNumber.h"

#include <gtest/gtest.h>

namespace
{
using Zenket::VersionNumber;

TEST(VersionNumber, AcceptsOnlyShortDottedDigitGroups)
{
    struct Case
    {
        const char* text;
        bool valid;
    };

    // Four groups pass and five fail; 32 characters pass and 33 fail, even as a single group.
    const Case cases[] {
        { "1", true },
        { "1.2.8", true },
        { "1.2.10", true },
        { "10.0.0.1", true },
        { "01.002", true },
        { "1.2.3.4.5", false },
        { "", false },
        { ".", false },
        { "1.", false },
        { ".1", false },
        { "1..2", false },
        { "1.2.9-beta", false },
        { "v1.2.9", false },
        { "1.2 ", false },
        { "1,2", false },
        { "-1.2", false },
        { "1.2.\xd9\xa3", false }, // an Arabic-Indic digit is still no ASCII digit
        { "<b>9</b>", false },
        { "12345678901234567890123456789012", true },
        { "123456789012345678901234567890123", false },
    };

    // fromUTF8 matters for the row with bytes above 127, which the plain char constructor does not
    // decode as UTF-8.
    for (const auto& testCase : cases)
        EXPECT_EQ(VersionNumber::isValid(juce::String::fromUTF8(testCase.text)), testCase.valid) << testCase.text;
}

TEST(VersionNumber, ComparesPartByPartAsNumbers)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };

    const Case cases[] {
        { "1.2.9", "1.2.8", 1 },
        { "1.2.8", "1.2.8", 0 },
        { "1.2.7", "1.2.8", -1 },
        { "1.2.10", "1.2.8", 1 },
        { "1.10.0", "1.2.8", 1 },
        { "1.3", "1.2.8", 1 },
        { "2", "1.2.8", 1 },
        { "1.2", "1.2.8", -1 },
        { "1.2.8.1", "1.2.8", 1 },
        { "1.2.8.0", "1.2.8", 0 },
        { "1.02.8", "1.2.8", 0 },
        { "0.9.99", "1.2.8", -1 },
        // Parts far beyond any integer type still compare by value.
        { "99999999999999999999999.0", "99999999999999999999998.9", 1 },
        { "0001", "1", 0 },
    };

    for (const auto& testCase : cases)
    {
        EXPECT_EQ(VersionNumber::compare(testCase.a, testCase.b), testCase.expected) << testCase.a << " vs " << testCase.b;
        // Swapping the arguments must flip the sign exactly, and equal versions must stay at 0.
        EXPECT_EQ(VersionNumber::compare(testCase.b, testCase.a), -testCase.expected) << testCase.b << " vs " << testCase.a;
    }
}

TEST(VersionNumber, IsNewerNeedsTwoValidVersions)
{
    EXPECT_TRUE(VersionNumber::isNewer("1.2.10", "1.2.8"));
    EXPECT_FALSE(VersionNumber::isNewer("1.2.8", "1.2.8"));
    // 9 against 1 would win on numbers alone, so the suffix must be what makes this false.
    EXPECT_FALSE(VersionNumber::isNewer("9.9.9-rc1", "1.2.8"));
    EXPECT_FALSE(VersionNumber::isNewer("9.9.9", "unknown"));
}

} // namespace
