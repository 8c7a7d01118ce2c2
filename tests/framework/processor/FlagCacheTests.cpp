// JUCE's changed-parameter flags as the build's copy of JUCE has them: a summary word lets a
// scan with nothing set skip the words, and must never make a scan miss a flag.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_processors/utilities/juce_FlagCache.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace
{
std::vector<std::pair<std::size_t, std::uint32_t>> scan (juce::FlagCache<1>& cache)
{
    std::vector<std::pair<std::size_t, std::uint32_t>> found;
    cache.ifSet ([&] (std::size_t index, std::uint32_t bits) { found.emplace_back (index, bits); });
    return found;
}
} // namespace

TEST (FlagCache, EveryFlagSetBeforeAScanIsReportedOnceAndNothingElse)
{
    using Found = std::vector<std::pair<std::size_t, std::uint32_t>>;
    juce::FlagCache<1> cache (200);

    EXPECT_EQ (scan (cache), Found {});

    // Flags in one word and in words far apart, the last item included.
    for (const auto index : { 3u, 31u, 32u, 150u, 199u })
        cache.set (index, 1);

    EXPECT_EQ (scan (cache), (Found { { 3, 1 }, { 31, 1 }, { 32, 1 }, { 150, 1 }, { 199, 1 } }));
    EXPECT_EQ (scan (cache), Found {});

    // One flag between scans, then one set again after it was taken.
    cache.set (64, 1);
    EXPECT_EQ (scan (cache), (Found { { 64, 1 } }));
    cache.set (64, 1);
    EXPECT_EQ (scan (cache), (Found { { 64, 1 } }));
    EXPECT_EQ (scan (cache), Found {});

    // A cache moved into place (as the wrapper builds its own) keeps working.
    juce::FlagCache<1> moved;
    moved = juce::FlagCache<1> (40);
    moved.set (39, 1);
    EXPECT_EQ (scan (moved), (Found { { 39, 1 } }));
}

TEST (FlagCache, AFlagSetDuringAScanIsReportedByTheNextAtTheLatest)
{
    using Found = std::vector<std::pair<std::size_t, std::uint32_t>>;
    juce::FlagCache<1> cache (100);
    cache.set (10, 1);
    cache.set (40, 1);

    // The callback runs inside the scan: a flag set there (as the message thread may at any
    // moment) is either reported by this scan, if its word is still ahead, or by the next.
    Found first, second;
    cache.ifSet ([&] (std::size_t index, std::uint32_t bits)
    {
        first.emplace_back (index, bits);

        if (index == 40)
        {
            cache.set (5, 1);
            cache.set (90, 1);
        }
    });
    cache.ifSet ([&] (std::size_t index, std::uint32_t bits) { second.emplace_back (index, bits); });

    // 90's word is still ahead of the scan, 5's was passed: the next scan finds it.
    EXPECT_EQ (first, (Found { { 10, 1 }, { 40, 1 }, { 90, 1 } }));
    EXPECT_EQ (second, (Found { { 5, 1 } }));
    EXPECT_EQ (scan (cache), Found {});
}

TEST (FlagCache, TheWrappersQuickLookSaysNothingOnlyWhenAScanWouldFindNothing)
{
    // The wrapper looks before it scans after every block: a look that says nothing while a
    // flag waits would hold that change back from the host until some other flag is set.
    juce::FlagCache<1> cache (100);
    EXPECT_FALSE (cache.mayBeSet());

    cache.set (70, 1);
    EXPECT_TRUE (cache.mayBeSet());
    EXPECT_EQ (scan (cache).size(), 1u);
    EXPECT_FALSE (cache.mayBeSet());

    // A flag set inside a scan, behind it: the look after the scan still says so.
    cache.set (50, 1);
    cache.ifSet ([&] (std::size_t, std::uint32_t) { cache.set (10, 1); });
    EXPECT_TRUE (cache.mayBeSet());
    EXPECT_EQ (scan (cache).size(), 1u);
    EXPECT_FALSE (cache.mayBeSet());

    // The parameter cache the wrapper asks passes the same answer on.
    juce::FlaggedFloatCache<1> values (10);
    EXPECT_FALSE (values.mayBeSet());
    values.setValueAndBits (3, 0.5f, 1);
    EXPECT_TRUE (values.mayBeSet());
    values.ifSet ([] (std::size_t, float, std::uint32_t) {});
    EXPECT_FALSE (values.mayBeSet());
}
