/*
 * Checks the two ways of finding trigger positions in a signal, upward crossings and impulses,
 * against tables and against simple searches written out here. A helper runs the finder block by
 * block and turns the block-relative positions into positions in the signal. Crossings depend on
 * the last sample of the previous block, so blocks must go in order and results may not change
 * with the partition. Impulses are judged within one block, so their tests use a single block.
 */
#include "framework/units/TriggerFinder.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

using Positions = std::vector<std::uint64_t>;

/** Runs a finder over signal in the given blocks; positions are counted from the signal's
    start. */
Positions findAll (int mode, const std::vector<float>& signal, const BlockPartition& partition, bool subtractHalf = true)
{
    auto finder = std::make_shared<TriggerFinder> (mode);
    finder->setSubtractHalf (subtractHalf);
    finder->prepare (1, 48000.0f);
    attachPool (*finder);

    TriggerPositions table;
    finder->prepareOutput (table);
    Positions found;

    forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
    {
        TriggerFinderData data;
        // The container points at the start of the signal and the offset moves it to the block, so
        // positions come back relative to the block.
        data.input.set (ValueContainer (0.0f, const_cast<float*> (signal.data()), nullptr, offset));
        data.output = &table;
        finder->process (data, n, { 0, 0, false });

        // The list is read straight after each block, because the same table serves the next one.
        for (const auto p : table[0])
            found.push_back (p + offset);
    });

    return found;
}

Positions findInOneBlock (int mode, const std::vector<float>& signal, bool subtractHalf = true)
{
    return findAll (mode, signal, fixedPartition (signal.size(), signal.size()), subtractHalf);
}

/** An upward crossing: a sample at or above 0 whose predecessor (the previous block's last
    one for the first) lies below 0. */
Positions naiveCrossings (const std::vector<float>& signal, float lowering)
{
    Positions found;
    // Starting at 0, which is not below 0, means that the first sample cannot be a crossing. The
    // value is kept after the lowering, as x is.
    auto previous = 0.0f;

    for (std::size_t i = 0; i < signal.size(); ++i)
    {
        const auto x = signal[i] - lowering;

        if (previous < 0.0f && x >= 0.0f)
            found.push_back (i);

        previous = x;
    }

    return found;
}

/** Within one block: search the rest for its first maximum, keep it when above 0, go on
    after it. */
Positions naiveImpulses (const std::vector<float>& block)
{
    Positions found;

    for (std::size_t start = 0; start < block.size();)
    {
        auto at = start;

        // The strict comparison keeps the first of equal maxima, so equal pulses are found one
        // after the other from left to right. For 0.5, 0, 1, 0, 0.5 the search finds 2, then 4;
        // the first 0.5 is passed over.
        for (auto i = start + 1; i < block.size(); ++i)
            if (block[i] > block[at])
                at = i;

        if (! (block[at] > 0.0f))
            break;

        found.push_back (at);
        start = at + 1;
    }

    return found;
}

TEST (TriggerFinder, UpwardCrossingsTable)
{
    struct Case
    {
        std::string name;
        std::vector<float> signal;
        // True lowers the signal by 0.5 first, so pulses between 0 and 1 swing from -0.5 to 0.5.
        // Left as it is, such a wave never goes below 0 and has no crossings.
        bool subtractHalf;
        Positions expected;
    };

    const std::vector<Case> cases {
        { "a square wave between 0 and 1: each rising edge once", { 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1 }, true, { 2, 6, 10 } },
        { "a signal that starts high is no crossing", { 1, 1, 0, 1 }, true, { 3 } },
        { "a fall to exactly 0 is no crossing", { 1, 0, 1, 0 }, false, {} },
        { "a fall to exactly the lowering is no crossing", { 1, 0.5f, 1, 0.5f, 0.7f }, true, {} },
        { "a rise through an exact 0 counts once, at the 0", { -1, 0, 1, -1, 0, 0, 1 }, false, { 1, 4 } },
        { "a rise from below to above", { -0.5f, 0.25f, -0.25f, 0.5f }, false, { 1, 3 } },
        { "constant silence", { 0, 0, 0, 0 }, false, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (findInOneBlock (TriggerFinder::upwardCrossings, c.signal, c.subtractHalf), c.expected) << c.name;
}

TEST (TriggerFinder, CrossingsAtBlockEdges)
{
    struct Case
    {
        std::string name;
        std::vector<float> signal;
        std::size_t firstBlock;
        // Positions count from the start of the signal: position 0 of the second block is 2 here.
        Positions expected;
    };

    const std::vector<Case> cases {
        { "0.4 to 0.6 across the edge is position 0 of the new block", { 0.3f, 0.4f, 0.6f, 0.7f }, 2, { 2 } },
        { "a fall from above to exactly 0.5 across the edge is none", { 0.7f, 0.6f, 0.5f, 0.6f }, 2, {} },
        { "from below to exactly 0.5 across the edge is one", { 0.2f, 0.4f, 0.5f, 0.6f }, 2, { 2 } },
        { "a crossing on the last sample of a block", { 0.2f, 0.6f, 0.7f, 0.1f }, 2, { 1 } },
    };

    for (const auto& c : cases)
    {
        BlockPartition partition { "split", { c.firstBlock, c.signal.size() - c.firstBlock } };
        EXPECT_EQ (findAll (TriggerFinder::upwardCrossings, c.signal, partition), c.expected) << c.name;
    }
}

TEST (TriggerFinder, CrossingsDoNotDependOnTheHostBlocks)
{
    auto signal = makeSine (20000, 37.0, 48000.0, 0.6);

    // Some samples land exactly on the lowering.
    for (std::size_t i = 0; i < signal.size(); i += 97)
        signal[i] = 0.0f;

    for (auto& s : signal)
        s += 0.5f;

    const auto expected = naiveCrossings (signal, 0.5f);
    // The sine alone has only about 15 upward crossings, so this shows that the forced zeros count
    // and that the comparison is not between empty lists.
    ASSERT_GT (expected.size(), 20u);

    for (const auto& partition : hostPartitions (signal.size()))
        EXPECT_EQ (findAll (TriggerFinder::upwardCrossings, signal, partition), expected) << partition.name;
}

TEST (TriggerFinder, ImpulsesTable)
{
    struct Case
    {
        std::string name;
        std::vector<float> signal;
        Positions expected;
    };

    const std::vector<Case> cases {
        { "all zero: nothing", { 0, 0, 0, 0 }, {} },
        { "pulses of 0 and 1: every 1", { 0, 1, 0, 0, 1, 1, 0, 1 }, { 1, 4, 5, 7 } },
        { "a later larger pulse hides earlier smaller ones", { 0.5f, 0, 1, 0, 0.5f }, { 2, 4 } },
        { "falling pulses are all found", { 1, 0.7f, 0, 0.5f }, { 0, 1, 3 } },
        { "negative samples are never found", { -1, -0.5f, -2 }, {} },
    };

    // The lowering stays on by default here, yet pulses of 0.5 are expected: impulses are measured
    // on the signal as it comes.
    for (const auto& c : cases)
        EXPECT_EQ (findInOneBlock (TriggerFinder::impulses, c.signal), c.expected) << c.name;
}

TEST (TriggerFinder, ImpulsesMatchTheRepeatedMaximumSearch)
{
    for (std::uint32_t seed = 1; seed <= 30; ++seed)
    {
        // Sparse pulses of a few heights over silence and small negative noise.
        auto block = makeNoise (777, seed, 0.1f);

        for (std::size_t i = 0; i < block.size(); ++i)
        {
            block[i] = block[i] < 0.0f ? block[i] : 0.0f;

            // 53 is prime and larger than the seeds, so pulses sit at multiples of 53 and the seed
            // changes only the noise. Heights run 0, 0.25, 0.5, 0.75 and repeat, which leaves 159,
            // 371, 583 and 742 to be found.
            if ((i * seed) % 53 == 0)
                block[i] = (float) ((i / 53) % 4) * 0.25f;
        }

        EXPECT_EQ (findInOneBlock (TriggerFinder::impulses, block), naiveImpulses (block)) << "seed " << seed;
    }
}

TEST (TriggerFinder, AnUnfilledInputEmptiesTheListsAndKeepsTheLastSample)
{
    auto finder = std::make_shared<TriggerFinder> (TriggerFinder::upwardCrossings);
    finder->prepare (2, 48000.0f);

    const std::vector<float> low (8, 0.0f);
    TriggerFinderData data;
    data.input.set (ValueContainer (0.0f, const_cast<float*> (low.data())));
    finder->process (data, 8, { 0, 1, false });
    // The last sample is stored after the lowering: 0 becomes -0.5.
    EXPECT_EQ (finder->getLastSamples(), (std::vector<float> { -0.5f, -0.5f }));

    const std::vector<float> high (8, 1.0f);
    data.input.set (ValueContainer (0.0f, const_cast<float*> (high.data())));
    finder->process (data, 8, { 0, 1, false });
    // The stored -0.5 followed by 0.5 is a crossing at the first sample of the new block.
    EXPECT_EQ (finder->getPositions()[1], Positions { 0 });

    TriggerFinderData unfilled;
    finder->process (unfilled, 8, { 0, 1, false });
    EXPECT_TRUE (finder->getPositions()[0].empty());
    EXPECT_TRUE (finder->getPositions()[1].empty());
    // The stored values stay at 0.5, so a high sample in the next filled block would not count as
    // a new crossing.
    EXPECT_EQ (finder->getLastSamples(), (std::vector<float> { 0.5f, 0.5f }));
}

} // namespace
} // namespace Zenket::DSP
