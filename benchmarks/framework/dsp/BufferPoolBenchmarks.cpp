#include "framework/dsp/BufferPool.h"

#include <benchmark/benchmark.h>

namespace
{

class BenchUser : public Zenket::DSP::BufferPoolUser<float>
{
public:
    Zenket::DSP::BufferRequirements getBufferRequirements() const override { return { 4, 2 }; }
};

// A loan and its return on the audio path: a stack move each way, no allocation.
void takeAndReturnBuffer (benchmark::State& state)
{
    BenchUser user;
    user.ensureBufferPool();

    for (auto _ : state)
    {
        auto loan = user.takeBuffer();
        benchmark::DoNotOptimize (loan.get());
    }
}
BENCHMARK (takeAndReturnBuffer);

void takeAndReturnFourBuffersAndTwoArrays (benchmark::State& state)
{
    BenchUser user;
    user.ensureBufferPool();

    for (auto _ : state)
    {
        auto a = user.takeBuffer();
        auto b = user.takeBuffer();
        auto c = user.takeBuffer();
        auto d = user.takeBuffer();
        auto x = user.takeBufferArray();
        auto y = user.takeBufferArray();
        benchmark::DoNotOptimize (a.get());
        benchmark::DoNotOptimize (d.get());
        benchmark::DoNotOptimize (y.get());
    }
}
BENCHMARK (takeAndReturnFourBuffersAndTwoArrays);

// An update with nothing published runs at the start of every audio block.
void updateWithNothingPublished (benchmark::State& state)
{
    BenchUser user;
    user.ensureBufferPool();
    auto& pool = *user.getBufferPool();

    for (auto _ : state)
        pool.update();
}
BENCHMARK (updateWithNothingPublished);

} // namespace
