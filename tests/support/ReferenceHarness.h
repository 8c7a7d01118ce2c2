#pragma once

#include "framework/dsp/ProcessBlock.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

/*  Reference harness for the signal-processing unit tests.

    Deterministic test signals, the host block partitions a unit must be indifferent to,
    naive double-precision reference models to check units against, a comparison that
    says where and by how much a signal departs from its reference, and the plumbing a
    unit needs to run outside a DSP core (its own buffer pool, multi-channel buffers).
*/

namespace Zenket::DSP::Testing
{

/** The sample rates hosts run at. */
inline const std::vector<float> hostSampleRates { 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f };

/** The largest block a host hands over in one call. */
inline constexpr std::size_t largestHostBlock = 4096;

//==============================================================================
// Signals

/** Uniform noise in [-amplitude, amplitude], the same for the same seed on every platform. */
std::vector<float> makeNoise (std::size_t length, std::uint32_t seed, float amplitude = 1.0f);

/** Silence with one sample of height at position. */
std::vector<float> makeImpulse (std::size_t length, std::size_t position, float height = 1.0f);

/** amplitude x sin (2 pi frequency n / sampleRate + phase), computed in double. */
std::vector<float> makeSine (std::size_t length, double frequency, double sampleRate, double amplitude = 1.0, double phase = 0.0);

//==============================================================================
// Host block partitions

/** How a host splits a signal into calls: the block sizes in order, adding up to the length. */
struct BlockPartition
{
    std::string name;
    std::vector<std::size_t> sizes;
};

/** Blocks of blockSize, the last one shorter when the length is not a multiple. */
BlockPartition fixedPartition (std::size_t blockSize, std::size_t total);

/** Blocks of random sizes from 1 to largest, the same for the same seed. */
BlockPartition randomPartition (std::size_t total, std::uint32_t seed, std::size_t largest = largestHostBlock);

/** The partitions a unit's output must not depend on: 1, 63, 64 and 4096 samples, and random. */
std::vector<BlockPartition> hostPartitions (std::size_t total, std::uint32_t seed = 1234);

/** Calls process (offset, numSamples) for every block of the partition, in order. */
template <typename Process>
void forEachBlock (const BlockPartition& partition, Process&& process)
{
    std::size_t offset = 0;

    for (const auto size : partition.sizes)
    {
        process (offset, size);
        offset += size;
    }
}

//==============================================================================
// Naive reference models, in double precision

enum class Interpolation
{
    /** Plain linear interpolation between the two neighbouring samples. */
    linear,

    /** Third-order Lagrange interpolation through the four samples around the read point. */
    lagrange
};

/** The third-order Lagrange polynomial through y[0..3] at x = -1, 0, 1, 2, evaluated at u,
    formed from its basis polynomials. */
double lagrangeFourPoint (const double (&y)[4], double u);

/** The signal read at a fractional time; samples before 0 or past the end are 0. */
double readAt (const std::vector<float>& x, double time, Interpolation kind);

/** y[t] = x (t - delay), read with the given interpolation. */
std::vector<double> referenceDelay (const std::vector<float>& x, double delaySamples, Interpolation kind);

/** A feedback comb: y[t] = w[t - delay], w[t] = x[t] + gain y[t]. An impulse gives echoes at
    k x delay of height gain^(k - 1). */
std::vector<double> referenceComb (const std::vector<float>& x, std::size_t delaySamples, double gain);

//==============================================================================
// Comparison

/** Passes when |actual - expected| <= tolerance for every sample in [from, to); otherwise
    tells the first failing sample, the largest error and where it lies. */
::testing::AssertionResult matchesReference (const std::vector<float>& actual, const std::vector<double>& expected,
                                             double tolerance, std::size_t from = 0,
                                             std::size_t to = std::numeric_limits<std::size_t>::max());

/** The same against a single-precision expectation. */
::testing::AssertionResult matchesReference (const std::vector<float>& actual, const std::vector<float>& expected,
                                             double tolerance, std::size_t from = 0,
                                             std::size_t to = std::numeric_limits<std::size_t>::max());

/** Passes when no sample is NaN or infinite. */
::testing::AssertionResult allFinite (const std::vector<float>& signal);

double peakOf (const std::vector<float>& signal, std::size_t from = 0, std::size_t to = std::numeric_limits<std::size_t>::max());

//==============================================================================
// Running units outside a DSP core

/** Gives root's tree a pool of its own, sized to the tree's declared requirements, whose
    buffer arrays have arrayChannels channels. Call after prepare (which may add blocks).
    The pool throws on a shortage, so a block that borrows more than it declares fails. */
void attachPool (ProcessBlock& root, std::size_t arrayChannels = 2);

/** Passes when no block of root's tree has held more loans at once than it declares. */
::testing::AssertionResult loansWithinDeclarations (const ProcessBlock& root);

/** Channels of equal length and the pointer table a container's per-channel field takes. */
class ChannelBuffers
{
public:
    ChannelBuffers (std::size_t numChannels, std::size_t numSamples, float fill = 0.0f);

    std::size_t getNumChannels() const noexcept { return channels.size(); }
    std::size_t getNumSamples() const noexcept { return numSamples; }

    float* operator[] (std::size_t channel) noexcept { return channels[channel].data(); }
    std::vector<float>& channel (std::size_t c) noexcept { return channels[c]; }
    const std::vector<float>& channel (std::size_t c) const noexcept { return channels[c]; }

    /** The pointer table, one entry per channel, built afresh on every call: it stays valid
        until the buffers are copied, moved or a channel is assigned. */
    float** table() noexcept { return tableAt (0); }

    /** Every channel from offset on, for containers that take a table without an offset. */
    float** tableAt (std::size_t offset) noexcept;

private:
    std::size_t numSamples = 0;
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
};

} // namespace Zenket::DSP::Testing
