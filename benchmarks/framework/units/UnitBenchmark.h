#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

/*  What the unit benchmarks share: 512-sample stereo blocks at 48 kHz, and the counters
    every one reports. */

namespace Zenket::DSP::Benchmarks
{

inline constexpr float sampleRate = 48000.0f;
inline constexpr std::size_t blockSize = 512;
inline constexpr std::size_t numChannels = 2;

/** Samples per second, and how many times faster than real time a block is done. */
inline void reportRealTime (benchmark::State& state)
{
    state.SetItemsProcessed (state.iterations() * (std::int64_t) blockSize);
    state.counters["realtime x"] = benchmark::Counter ((double) blockSize / sampleRate * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
}

} // namespace Zenket::DSP::Benchmarks
