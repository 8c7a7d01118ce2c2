#include "framework/dsp/ProcessBlock.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

/*  The per-block calls of a graph shaped like the product's: about 150 blocks, of which
    nine override beginBlock or endBlock, one of them deep below plain blocks. Beside it the
    plain baseline: the same nine calls made straight from a flat list.
*/

namespace
{

using namespace Zenket::DSP;

class PlainBlock : public ProcessBlock
{
public:
    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }
};

class CountingBlock final : public PlainBlock
{
public:
    CountingBlock() { receiveBlockCalls(); }

    void beginBlock (std::size_t numSamples) override
    {
        ProcessBlock::beginBlock (numSamples);
        samples = numSamples;
    }

    void endBlock (std::size_t numSamples) override
    {
        ProcessBlock::endBlock (numSamples);
        ++blocks;
    }

    std::size_t samples = 0;
    std::size_t blocks = 0;
};

struct Graph
{
    Graph()
    {
        // Units with a few sub-units each, as the signal chain holds them.
        for (int unit = 0; unit < 24; ++unit)
        {
            auto block = std::make_shared<PlainBlock>();

            for (int part = 0; part < 3; ++part)
                block->addChild (std::make_shared<PlainBlock>());

            root.addChild (block);
        }

        // Eight sources with their 32 slots, each slot with two sub-units.
        auto manager = std::make_shared<PlainBlock>();

        for (int source = 0; source < 8; ++source)
        {
            auto counting = std::make_shared<CountingBlock>();
            counting->addChild (std::make_shared<PlainBlock>());
            hooked.push_back (counting.get());
            manager->addChild (counting);

            for (int slot = 0; slot < 4; ++slot)
            {
                auto node = std::make_shared<PlainBlock>();
                node->addChild (std::make_shared<PlainBlock>());
                node->addChild (std::make_shared<PlainBlock>());
                manager->addChild (node);
            }
        }

        root.addChild (manager);

        // One receiver three levels down.
        auto outer = std::make_shared<PlainBlock>();
        auto inner = std::make_shared<PlainBlock>();
        auto deep = std::make_shared<CountingBlock>();
        hooked.push_back (deep.get());
        inner->addChild (deep);
        outer->addChild (inner);
        root.addChild (outer);
    }

    PlainBlock root;
    std::vector<CountingBlock*> hooked;
};

/** The plain baseline: only the blocks that take the calls, from a flat list. */
void blockCallsFromAFlatList (benchmark::State& state)
{
    Graph graph;
    std::vector<ProcessBlock*> flat (graph.hooked.begin(), graph.hooked.end());

    for (auto _ : state)
    {
        for (auto* block : flat)
            block->beginBlock (64);

        for (auto* block : flat)
            block->endBlock (64);

        benchmark::ClobberMemory();
    }
}
BENCHMARK (blockCallsFromAFlatList);

void blockCallsThroughTheGraph (benchmark::State& state)
{
    Graph graph;

    for (auto _ : state)
    {
        graph.root.beginBlock (64);
        graph.root.endBlock (64);
        benchmark::ClobberMemory();
    }

    if (graph.hooked.back()->blocks == 0)
        state.SkipWithError ("the deep block was not reached");
}
BENCHMARK (blockCallsThroughTheGraph);

} // namespace
