/*
 * Compares the FIR filter with a plain double-precision convolution, then checks the edges:
 * windows of 0, 1 and 2 samples, lengths above the capacity, settling time and the clearing of
 * histories. The reference is built from referenceKernel, which makes the taps, and convolve,
 * which applies them; run sends the same audio through the filter in blocks and overwrites it. The
 * window type is fixed at construction, while the length comes with the data of each block. Both
 * sides look only at samples before the current one.
 */
#include "framework/units/FIRFilter.h"

#include "tests/framework/units/ScopedFlushToZero.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace Zenket::DSP
{
namespace
{

// The standard fixes the output of mt19937 but not that of the distribution, so values may differ
// between standard libraries. Compare against a reference computed from the same vector, not
// against stored numbers.
std::vector<float> noise (std::size_t n, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
    std::vector<float> x (n);

    for (auto& v : x)
        v = distribution (random);

    return x;
}

/** The taps of a normalised window of length n, in double precision. */
std::vector<double> referenceKernel (int windowType, std::size_t n)
{
    std::vector<double> taps (n, 1.0);

    // Below three points the Hann formula is of no use: n = 2 gives zero for both taps and n = 1
    // divides by zero. The taps then stay flat at 1.
    if (windowType == FIRFilter::hann && n >= 3)
        for (std::size_t k = 0; k < n; ++k)
            taps[k] = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (double) k / (double) (n - 1));

    // The mean square of a Hann window is 3/8 for long windows, so sqrt (8/3) brings it to 1, the
    // same as the rectangular window. Dividing by n makes the rectangular taps add up to 1.
    const auto scale = windowType == FIRFilter::hann ? std::sqrt (8.0 / 3.0) : 1.0;

    for (auto& t : taps)
        t *= scale / (double) n;

    return taps;
}

/** y[i] = sum over k of taps[k] x[i - n + k]: the n samples before i, oldest on the first tap. */
std::vector<double> convolve (const std::vector<double>& taps, const std::vector<float>& x)
{
    const auto n = taps.size();
    std::vector<double> y (x.size(), 0.0);

    // The test i + k >= n skips taps that reach before the start and keeps the unsigned index from
    // wrapping. With n = 2, y[0] is 0, y[1] is taps[1] x[0], and y[2] is taps[0] x[0] + taps[1]
    // x[1].
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t k = 0; k < n; ++k)
            if (i + k >= n)
                y[i] += taps[k] * (double) x[i + k - n];

    return y;
}

/** Runs channels through the filter in blocks of blockSize with window length n. */
void run (FIRFilter& filter, std::vector<std::vector<float>>& channels, std::uint64_t n, std::size_t blockSize)
{
    std::vector<float*> pointers;

    for (auto& channel : channels)
        pointers.push_back (channel.data());

    // The first channel sets the length for all, so the channels must be equally long.
    const auto total = channels[0].size();

    for (std::size_t start = 0; start < total; start += blockSize)
    {
        FIRFilterData data;
        // The pointers keep pointing at the channel starts and start selects the block. The data
        // is inOut, so a caller who needs the input must copy it first.
        data.inOut.setValues (ValueContainer (0.0f, nullptr, pointers.data(), start));
        data.length = n;
        filter.process (data, std::min (blockSize, total - start), { 0, channels.size() - 1, false });
    }
}

//==============================================================================
TEST (FIRFilter, MatchesADirectConvolution)
{
    ScopedFlushToZero ftz;

    struct Case
    {
        int windowType;
        std::uint64_t n;
        std::size_t blockSize;
    };

    // The pairs put the window below, at and above the block size. A Hann window of 64 in blocks
    // of 1 has to draw its whole history from earlier calls, while 1000 in blocks of 5000 finds
    // most of it inside the block.
    const Case cases[] = {
        { FIRFilter::rectangular, 2, 64 },   { FIRFilter::rectangular, 7, 33 },    { FIRFilter::rectangular, 256, 512 },
        { FIRFilter::rectangular, 1000, 5000 }, { FIRFilter::hann, 2, 17 },        { FIRFilter::hann, 3, 100 },
        { FIRFilter::hann, 64, 1 },          { FIRFilter::hann, 4096, 4096 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("window " + std::to_string (c.windowType) + ", n " + std::to_string (c.n) + ", blocks of "
                      + std::to_string (c.blockSize));

        FIRFilter filter (c.windowType);
        filter.prepare (2, 48000.0f);

        std::vector<std::vector<float>> channels { noise (9000, 1), noise (9000, 2) };
        const auto input = channels;

        run (filter, channels, c.n, c.blockSize);

        const auto taps = referenceKernel (c.windowType, (std::size_t) c.n);

        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            const auto expected = convolve (taps, input[ch]);

            for (std::size_t i = 0; i < expected.size(); ++i)
                ASSERT_NEAR (channels[ch][i], expected[i], 2.0e-5) << "channel " << ch << ", sample " << i;
        }
    }
}

// Lengths 0 and 1 bypass the filter, so the output must equal the input exactly and without delay.
// The reference convolution with n = 1 would shift it by one sample.
TEST (FIRFilter, ShortWindowsPassTheAudioUnchanged)
{
    for (std::uint64_t n : { 0u, 1u })
    {
        FIRFilter filter (FIRFilter::hann);
        filter.prepare (1, 48000.0f);

        std::vector<std::vector<float>> channels { noise (300, 3) };
        const auto input = channels;
        run (filter, channels, n, 100);

        EXPECT_EQ (channels, input) << n;
    }
}

TEST (FIRFilter, TwoTapHannKernelIsFlat)
{
    FIRFilter filter (FIRFilter::hann);
    filter.prepare (1, 48000.0f);

    std::vector<std::vector<float>> channels { std::vector<float> (8, 1.0f) };
    run (filter, channels, 2, 8);

    // The length reaches the filter with the processed data, so the kernel is read after run. The
    // assertion stops the test before the two taps are indexed; each should be about 0.8165.
    ASSERT_EQ (filter.getKernelLength(), 2u);
    EXPECT_NEAR (filter.getKernel()[0], std::sqrt (8.0 / 3.0) / 2.0, 1.0e-6);
    EXPECT_NEAR (filter.getKernel()[1], std::sqrt (8.0 / 3.0) / 2.0, 1.0e-6);
}

TEST (FIRFilter, ConstantInputSettlesAfterTheWindowLength)
{
    for (std::uint64_t n : { 2u, 10u, 333u })
    {
        FIRFilter filter (FIRFilter::rectangular);
        filter.prepare (1, 44100.0f);

        std::vector<std::vector<float>> channels { std::vector<float> (1000, 1.0f) };
        run (filter, channels, n, 128);

        // For a constant 1 the output at sample i is i / n until the window is full. With n = 10,
        // sample 9 gives 0.9, below the limit of 0.95, and sample 10 is the first to reach 1.
        EXPECT_LT (channels[0][n - 1], 1.0f - 0.5f / (float) n) << "still rising before n samples";

        for (std::size_t i = n; i < 1000; ++i)
            ASSERT_NEAR (channels[0][i], 1.0f, 1.0e-5f) << n << ", sample " << i;
    }
}

TEST (FIRFilter, WindowsBeyondTheKernelCapacityAreTakenAtTheCapacity)
{
    ScopedFlushToZero ftz;

    FIRFilter capped (FIRFilter::rectangular), atCapacity (FIRFilter::rectangular);
    capped.prepare (1, 48000.0f);
    atCapacity.prepare (1, 48000.0f);

    std::vector<std::vector<float>> a { noise (10000, 5) }, b = a;
    // A length of 100000 must act as maxLength does: same output to the bit, and the same kernel
    // length reported. The other filter gets maxLength directly and runs on a copy of the noise.
    run (capped, a, 100000, 4096);
    run (atCapacity, b, FIRFilter::maxLength, 4096);

    EXPECT_EQ (a, b);
    EXPECT_EQ (capped.getKernelLength(), FIRFilter::maxLength);
}

TEST (FIRFilter, PrepareClearsTheHistories)
{
    FIRFilter filter (FIRFilter::rectangular);
    filter.prepare (1, 48000.0f);

    std::vector<std::vector<float>> channels { std::vector<float> (64, 1.0f) };
    run (filter, channels, 8, 64);

    // Preparing again must drop the eight ones still in the window. If they stayed, the silent run
    // would begin with 1, 7/8, 6/8 and so on instead of zeros.
    filter.prepare (1, 48000.0f);
    std::vector<std::vector<float>> silence { std::vector<float> (64, 0.0f) };
    run (filter, silence, 8, 64);

    EXPECT_EQ (silence[0], std::vector<float> (64, 0.0f));
}

} // namespace
} // namespace Zenket::DSP
