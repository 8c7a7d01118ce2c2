/*
 * Supplies repeatable test signals, ways to split them into blocks, plain reference computations
 * and the assertions that compare results with them. Noise and random splits depend on their seed
 * alone, so a failing case can be run again. The reference delay and comb work through the whole
 * signal one sample at a time in double precision, and matchesReference sets a float output
 * against theirs. For memory use, attachPool gives a block its pool, and loansWithinDeclarations
 * later compares what each block held with what it declared.
 */
#include "tests/support/ReferenceHarness.h"

#include "framework/dsp/BufferPool.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <typeinfo>

namespace Zenket::DSP::Testing
{

namespace
{
    /** A small generator of our own, so the signals are the same with every standard library. */
    class SplitMix
    {
    public:
        explicit SplitMix (std::uint64_t seed) : state (seed) {}

        std::uint64_t next() noexcept
        {
            // The state only steps by a constant, wrapping on unsigned overflow, and the mixing
            // below works on a copy. The sequence therefore depends on nothing but the seed.
            auto z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            return z ^ (z >> 31);
        }

        /** Uniform in [0, 1). */
        double uniform() noexcept { return (double) (next() >> 11) * (1.0 / 9007199254740992.0); }

    private:
        std::uint64_t state;
    };

    constexpr double pi = 3.14159265358979323846;

    // Expected may be float or double; both sides are widened to double before subtracting, so the
    // tolerance is not blurred by float rounding of the difference.
    template <typename Expected>
    ::testing::AssertionResult compare (const std::vector<float>& actual, const std::vector<Expected>& expected,
                                        double tolerance, std::size_t from, std::size_t to)
    {
        if (actual.size() != expected.size())
            return ::testing::AssertionFailure() << "lengths differ: " << actual.size() << " against " << expected.size();

        // A `to` past the end means up to the end. An empty range has no failures and so succeeds.
        to = std::min (to, actual.size());

        std::size_t failures = 0, firstFailure = 0, worstAt = from;
        double worst = 0.0;

        for (auto i = from; i < to; ++i)
        {
            const auto error = std::fabs ((double) actual[i] - (double) expected[i]);

            // NaN fails as well.
            if (! (error <= tolerance))
            {
                if (failures++ == 0)
                    firstFailure = i;
            }

            if (! (error <= worst))
            {
                worst = error;
                worstAt = i;
            }
        }

        if (failures == 0)
            return ::testing::AssertionSuccess();

        std::ostringstream message;
        message.precision (9);
        message << failures << " of " << (to - from) << " samples beyond " << tolerance << "; first at " << firstFailure
                << " (" << actual[firstFailure] << " against " << (double) expected[firstFailure] << "), largest error "
                << worst << " at " << worstAt << " (" << actual[worstAt] << " against " << (double) expected[worstAt] << ")";
        return ::testing::AssertionFailure() << message.str();
    }
} // namespace

//==============================================================================
std::vector<float> makeNoise (std::size_t length, std::uint32_t seed, float amplitude)
{
    SplitMix random (seed);
    std::vector<float> noise (length);

    // Maps [0, 1) to a range centred on zero: with amplitude 0.5, a draw of 0.75 becomes (1.5 - 1)
    // * 0.5 = 0.25.
    for (auto& x : noise)
        x = (float) ((random.uniform() * 2.0 - 1.0) * amplitude);

    return noise;
}

std::vector<float> makeImpulse (std::size_t length, std::size_t position, float height)
{
    std::vector<float> signal (length, 0.0f);

    // A position past the end gives a silent signal, not an error.
    if (position < length)
        signal[position] = height;

    return signal;
}

std::vector<float> makeSine (std::size_t length, double frequency, double sampleRate, double amplitude, double phase)
{
    std::vector<float> signal (length);

    // The angle is computed afresh from the index, so no rounding error builds up over a long
    // signal. The phase is in radians.
    for (std::size_t i = 0; i < length; ++i)
        signal[i] = (float) (amplitude * std::sin (2.0 * pi * frequency * (double) i / sampleRate + phase));

    return signal;
}

//==============================================================================
BlockPartition fixedPartition (std::size_t blockSize, std::size_t total)
{
    BlockPartition partition { "blocks of " + std::to_string (blockSize), {} };

    // The last block is cut to what remains: 130 samples in blocks of 64 give 64, 64 and 2.
    // blockSize must be above zero, or the loop would not advance.
    for (std::size_t done = 0; done < total; done += blockSize)
        partition.sizes.push_back (std::min (blockSize, total - done));

    return partition;
}

BlockPartition randomPartition (std::size_t total, std::uint32_t seed, std::size_t largest)
{
    SplitMix random (seed);
    BlockPartition partition { "random blocks (seed " + std::to_string (seed) + ")", {} };

    for (std::size_t done = 0; done < total;)
    {
        // The 1 + keeps a block from being empty, so the loop always advances, and the minimum
        // stops the sizes summing past total. largest must not be zero, as it is a divisor.
        const auto size = std::min<std::size_t> (1 + (std::size_t) (random.next() % largest), total - done);
        partition.sizes.push_back (size);
        done += size;
    }

    return partition;
}

std::vector<BlockPartition> hostPartitions (std::size_t total, std::uint32_t seed)
{
    // Each split adds up to the same total, so results can be compared across them. A total below
    // 4096 makes the fourth one a single block.
    return { fixedPartition (1, total), fixedPartition (63, total), fixedPartition (64, total),
             fixedPartition (4096, total), randomPartition (total, seed) };
}

//==============================================================================
double lagrangeFourPoint (const double (&y)[4], double u)
{
    // y[0] to y[3] sit at these positions, so u from 0 to 1 runs from y[1] to y[2]. Each basis is
    // 1 at its own node and 0 at the others, which returns the samples exactly at whole positions.
    // At u = 0.5 the weights are -1/16, 9/16, 9/16 and -1/16.
    constexpr double nodes[4] { -1.0, 0.0, 1.0, 2.0 };
    double result = 0.0;

    for (int j = 0; j < 4; ++j)
    {
        double basis = 1.0;

        for (int m = 0; m < 4; ++m)
            if (m != j)
                basis *= (u - nodes[m]) / (nodes[j] - nodes[m]);

        result += basis * y[j];
    }

    return result;
}

double readAt (const std::vector<float>& x, double time, Interpolation kind)
{
    const auto sampleAt = [&x] (double t) -> double
    {
        // Reads before the start or past the end count as silence, which also keeps the cast to an
        // unsigned index in range.
        if (t < 0.0 || t >= (double) x.size())
            return 0.0;

        return (double) x[(std::size_t) t];
    };

    // floor rounds down for negative times too, keeping u in [0, 1). Time -0.25 gives whole -1 and
    // u 0.75, so linear reading yields 0.75 * x[0].
    const auto whole = std::floor (time);
    const auto u = time - whole;

    if (kind == Interpolation::linear)
        return sampleAt (whole) * (1.0 - u) + sampleAt (whole + 1.0) * u;

    const double y[4] { sampleAt (whole - 1.0), sampleAt (whole), sampleAt (whole + 1.0), sampleAt (whole + 2.0) };
    return lagrangeFourPoint (y, u);
}

std::vector<double> referenceDelay (const std::vector<float>& x, double delaySamples, Interpolation kind)
{
    std::vector<double> y (x.size());

    // With a fractional delay below one sample, the four-point kind also reads x[t + 1], an input
    // later than the output being computed.
    for (std::size_t t = 0; t < x.size(); ++t)
        y[t] = readAt (x, (double) t - delaySamples, kind);

    return y;
}

std::vector<double> referenceComb (const std::vector<float>& x, std::size_t delaySamples, double gain)
{
    std::vector<double> w (x.size(), 0.0), y (x.size(), 0.0);

    for (std::size_t t = 0; t < x.size(); ++t)
    {
        // w holds the input plus feedback, and the output is w delaySamples earlier, so the direct
        // input is not in y. An impulse of 1 with delay 3 and gain 0.5 gives 1 at sample 3, 0.5 at
        // 6 and 0.25 at 9. The delay must be at least 1, because w[t] is written after this read.
        y[t] = t >= delaySamples ? w[t - delaySamples] : 0.0;
        w[t] = (double) x[t] + gain * y[t];
    }

    return y;
}

//==============================================================================
::testing::AssertionResult matchesReference (const std::vector<float>& actual, const std::vector<double>& expected,
                                             double tolerance, std::size_t from, std::size_t to)
{
    return compare (actual, expected, tolerance, from, to);
}

::testing::AssertionResult matchesReference (const std::vector<float>& actual, const std::vector<float>& expected,
                                             double tolerance, std::size_t from, std::size_t to)
{
    return compare (actual, expected, tolerance, from, to);
}

::testing::AssertionResult allFinite (const std::vector<float>& signal)
{
    for (std::size_t i = 0; i < signal.size(); ++i)
        if (! std::isfinite (signal[i]))
            return ::testing::AssertionFailure() << "sample " << i << " is " << signal[i];

    return ::testing::AssertionSuccess();
}

double peakOf (const std::vector<float>& signal, std::size_t from, std::size_t to)
{
    to = std::min (to, signal.size());
    double peak = 0.0;

    // std::max keeps the running peak when the sample is NaN, so allFinite is the check for such
    // samples. An empty range gives 0.
    for (auto i = from; i < to; ++i)
        peak = std::max (peak, std::fabs ((double) signal[i]));

    return peak;
}

//==============================================================================
void attachPool (ProcessBlock& root, std::size_t arrayChannels)
{
    auto pool = std::make_shared<BufferPool<float>>();

    // A block that borrows more than it declares fails its test rather than borrowing a spare.
    pool->setShortagePolicy (ShortagePolicy::throwError);
    root.setBufferPool (pool);

    // The pool is sized from the root's total requirements, whereas loansWithinDeclarations checks
    // each block against its own getBufferRequirements.
    const auto totals = root.getTotalBufferRequirements();
    pool->publishSizes (totals.first, totals.second, arrayChannels);
    pool->update();
}

::testing::AssertionResult loansWithinDeclarations (const ProcessBlock& root)
{
    const auto peak = root.getPeakLoans();
    const auto declared = root.getBufferRequirements();

    if (peak.first > declared.first || peak.second > declared.second)
        return ::testing::AssertionFailure() << typeid (root).name() << " held " << peak.first << " buffers and " << peak.second
                                             << " arrays at once but declares " << declared.first << " and " << declared.second;

    // Goes down the tree parent first and passes back the first failure, so the message names the
    // block that exceeded its own figures.
    for (const auto& child : root.getChildren())
        if (auto result = loansWithinDeclarations (*child); ! result)
            return result;

    return ::testing::AssertionSuccess();
}

ChannelBuffers::ChannelBuffers (std::size_t numChannels, std::size_t numSamplesToUse, float fill)
    : numSamples (numSamplesToUse),
      channels (numChannels, std::vector<float> (numSamplesToUse, fill)),
      pointers (numChannels)
{
}

// The table is one shared member, so each call overwrites the pointers returned by the last.
// Offsets 0, 64 and 128 step through a signal in blocks of 64; the offset must not exceed the
// channel length.
float** ChannelBuffers::tableAt (std::size_t offset) noexcept
{
    pointers.resize (channels.size());

    for (std::size_t c = 0; c < channels.size(); ++c)
        pointers[c] = channels[c].data() + offset;

    return pointers.data();
}

} // namespace Zenket::DSP::Testing
