/*
 * Times GranularPitchShifter against a hand-written two-head shifter in the same run, so that the
 * ratio of their rates is the result. Both get the same sine pass, pitch and grain length, one
 * channel per call, and work in place on a fresh copy of the input. Their setup stays outside the
 * timed loop, while grain position and history carry over from one iteration to the next. Both
 * count samples over both channels, 128 per iteration, which makes the two rates directly
 * comparable.
 */
#include "framework/dsp/BufferPool.h"
#include "framework/units/GranularPitchShifter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

using namespace Zenket::DSP;

constexpr float sampleRate = 48000.0f;
constexpr std::size_t passLength = 64;
constexpr std::size_t numChannels = 2;
constexpr float grainMs = 100.0f;
constexpr float pitch = 7.0f;

std::vector<float> makeInput()
{
    std::vector<float> input (passLength);

    for (std::size_t i = 0; i < passLength; ++i)
        input[i] = (float) std::sin ((double) i * 0.05);

    return input;
}

/** The cascade's pitch-shifter block: a pass of 64 samples, one channel per call. */
void granularPitchShifter (benchmark::State& state)
{
    GranularPitchShifter shifter;
    shifter.prepare (numChannels, sampleRate);

    auto pool = std::make_shared<BufferPool<float>>();
    shifter.setBufferPool (pool);
    // The requirements are read from the prepared unit, and the pool is sized and updated from
    // them before the first process call.
    const auto totals = shifter.getTotalBufferRequirements();
    pool->publishSizes (totals.first, totals.second, numChannels);
    pool->update();

    const auto input = makeInput();
    std::vector<std::vector<float>> io (numChannels, input);
    std::vector<float*> channels { io[0].data(), io[1].data() };
    std::vector<float> pitches (passLength, pitch);

    for (auto _ : state)
    {
        for (std::size_t c = 0; c < numChannels; ++c)
        {
            // The pass is overwritten by the shifter, so without this copy each iteration would
            // shift the previous output again.
            std::copy (input.begin(), input.end(), io[c].begin());

            GranularPitchShifterData data;
            data.bus = BlockBus (0.0f, nullptr, channels.data());
            data.grainSize.set (ValueContainer (grainMs));
            // The pitch goes in as a per-sample buffer although it is constant, whereas the plain
            // version works out its ratio once per call.
            data.pitch.set (ValueContainer (0.0f, pitches.data()));
            shifter.process (data, passLength, { c, c, false });
        }

        benchmark::DoNotOptimize (io[0].data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * (std::int64_t) (passLength * numChannels));
}

//==============================================================================
/** The same sound written plainly: a power-of-two ring per channel, one phase per channel,
    two linearly interpolated heads and their windows in one loop. */
class PlainShifter
{
public:
    PlainShifter()
    {
        for (auto& channel : channels)
            channel.ring.assign (ringLength, 0.0f);
    }

    void process (float* x, std::size_t n, std::size_t c) noexcept
    {
        auto& s = channels[c];
        const auto ratio = std::exp2 (pitch / 12.0f);
        // Phase change per sample. At pitch 7 the ratio is about 1.498, so the delay of 4800 *
        // phase shrinks by about 0.498 samples per sample and the head reads at 1.498 times normal
        // speed.
        const auto speed = -(ratio - 1.0f) / (grainMs * 0.001f) / sampleRate;
        const auto grainSamples = grainMs * 0.001f * sampleRate;

        for (std::size_t i = 0; i < n; ++i)
        {
            s.ring[s.write & mask] = x[i];

            const auto p1 = s.phase;
            // The second head runs half a grain away, so one sine window peaks while the other is
            // near zero, which hides the jump when a phase wraps.
            const auto p2 = p1 < 0.5f ? p1 + 0.5f : p1 - 0.5f;
            x[i] = std::sin (3.14159265f * p1) * read (s, 128.0f + p1 * grainSamples)
                 + std::sin (3.14159265f * p2) * read (s, 128.0f + p2 * grainSamples);

            s.phase += speed;
            // An upward shift makes the speed negative; floor then gives -1 below zero, so -0.0001
            // wraps to 0.9999.
            s.phase -= std::floor (s.phase);
            ++s.write;
        }
    }

private:
    // Must stay a power of two for the mask to wrap indices, and longer than the largest delay,
    // 128 + 4800 samples here.
    static constexpr std::size_t ringLength = 1 << 14;
    static constexpr std::size_t mask = ringLength - 1;

    struct Channel
    {
        std::vector<float> ring;
        // Starting a full ring in keeps write - whole - 1 from going below zero on the first
        // reads.
        std::size_t write = ringLength;
        float phase = 0.0f;
    };

    static float read (const Channel& s, float delay) noexcept
    {
        // Truncation splits the delay: 130.25 reads 130 and 131 samples back and moves a quarter
        // of the way to the older one.
        const auto whole = (std::size_t) delay;
        const auto t = delay - (float) whole;
        const auto newer = s.ring[(s.write - whole) & mask];
        const auto older = s.ring[(s.write - whole - 1) & mask];
        return newer + t * (older - newer);
    }

    Channel channels[numChannels];
};

void plainBaseline (benchmark::State& state)
{
    PlainShifter shifter;
    const auto input = makeInput();
    std::vector<std::vector<float>> io (numChannels, input);

    for (auto _ : state)
    {
        for (std::size_t c = 0; c < numChannels; ++c)
        {
            std::copy (input.begin(), input.end(), io[c].begin());
            shifter.process (io[c].data(), passLength, c);
        }

        benchmark::DoNotOptimize (io[0].data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * (std::int64_t) (passLength * numChannels));
}

BENCHMARK (granularPitchShifter);
BENCHMARK (plainBaseline);

} // namespace
