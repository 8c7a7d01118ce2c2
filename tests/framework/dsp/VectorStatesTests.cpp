/*
 * Tests the FFT, biquad, sample history and ramp states by running the processing functions that
 * use them and looking at both the output and what the state holds afterwards. Seeded random
 * signals go through a slow double-precision model (a direct DFT sum or a plain difference
 * equation) and through the function under test, and the two must agree within a tolerance. Where
 * two runs of the tested code should do identical arithmetic, such as split against whole blocks,
 * the results are compared exactly. Output buffers are often prefilled with a value the code would
 * not produce, so a skipped or unwanted write shows up. The biquad tests run for float and double
 * through small templates that pick the matching function and state.
 */
#include "framework/dsp/VectorStates.h"

#include "framework/dsp/VectorOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace Zenket::DSP
{
namespace
{

// The same seed gives the same values within a build, so a test can be repeated and two signals
// differ only if their seeds do. Values lie in [-1, 1).
std::vector<float> randomSignal (int n, unsigned seed)
{
    std::mt19937 engine (seed);
    std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
    std::vector<float> values ((size_t) n);

    for (auto& v : values)
        v = distribution (engine);

    return values;
}

/** |X[k]|^2 of the windowed first `length` samples, straight from the DFT sum. */
std::vector<double> naivePowerSpectrum (const std::vector<float>& source, const std::vector<float>& window, int length)
{
    // The cast applies before the division, and the extra entry holds bin length / 2: length 8
    // gives 5 bins, 0 to 4, and length 1 gives just bin 0.
    std::vector<double> power ((size_t) length / 2 + 1);

    for (int k = 0; k <= length / 2; ++k)
    {
        std::complex<double> sum;

        for (int t = 0; t < length; ++t)
        {
            // The phase is worked out afresh in double for each term instead of by repeated
            // rotation, so rounding does not build up along the sum. The cost grows with the
            // square of the length.
            const auto angle = -2.0 * std::numbers::pi * (double) k * (double) t / (double) length;
            sum += (double) source[(size_t) t] * (double) window[(size_t) t] * std::polar (1.0, angle);
        }

        // std::norm is the squared magnitude, not the magnitude, so no further squaring is needed.
        power[(size_t) k] = std::norm (sum);
    }

    return power;
}

//==============================================================================
TEST (RealFFTState, CosineAtBinPutsItsEnergyInThatBinOnly)
{
    struct Case
    {
        int n;
        int bin;
    };

    // Bins stay between 1 and n / 2 - 1, where a cosine splits evenly between bin k and its
    // mirror; at bin 0 the sum would be N, not N / 2. Bin 1023 of 2048 is the last one that
    // powerSpectrum writes.
    for (const auto [n, bin] : { Case { 8, 1 }, Case { 64, 5 }, Case { 2048, 100 }, Case { 2048, 1023 }, Case { 4096, 7 } })
    {
        SCOPED_TRACE ("n " + std::to_string (n) + ", bin " + std::to_string (bin));

        std::vector<float> source ((size_t) n), ones ((size_t) n, 1.0f), power ((size_t) n / 2, -1.0f);

        for (int t = 0; t < n; ++t)
            source[(size_t) t] = (float) std::cos (2.0 * std::numbers::pi * bin * t / n);

        auto state = makeFFTState ((std::uint64_t) n);
        powerSpectrum (source.data(), ones.data(), power.data(), n, state.get());

        // A unit cosine at bin k gives X[k] = N / 2.
        const auto peak = std::pow (n / 2.0, 2.0);

        for (int k = 0; k < n / 2; ++k)
        {
            const auto expected = k == bin ? peak : 0.0;
            // Both limits scale with the peak. For n = 2048 the peak is 1024 * 1024 = 1048576, so
            // the peak bin may be off by about 10.5 and the others by about 0.001.
            const auto tolerance = k == bin ? peak * 1.0e-5 : peak * 1.0e-9;
            EXPECT_NEAR (power[(size_t) k], expected, tolerance) << "bin " << k;
        }
    }
}

TEST (RealFFTState, PowerSpectrumOfRandomDataMatchesNaiveDft)
{
    // Size 1 has no bins below n / 2, so the comparison loop runs zero times and only the
    // untouched entry at index 0 is checked.
    for (const auto n : { 1, 2, 4, 16, 256, 2048 })
    {
        SCOPED_TRACE ("n " + std::to_string (n));

        const auto source = randomSignal (n, (unsigned) n);
        // A different seed keeps the window from being a copy of the signal.
        const auto window = randomSignal (n, (unsigned) n + 1);
        const auto expected = naivePowerSpectrum (source, window, n);

        // One entry more than is written, so that index n / 2 is there to inspect. The max keeps
        // the buffer at two entries for n = 1.
        std::vector<float> power ((size_t) std::max (1, n / 2) + 1, -1.0f);
        auto state = makeFFTState ((std::uint64_t) n);
        powerSpectrum (source.data(), window.data(), power.data(), n, state.get());

        // The error allowed in each bin follows the largest bin, because float rounding in an FFT
        // spreads from strong bins into weak ones. A limit relative to each bin would fail on
        // those close to zero.
        const auto largest = *std::max_element (expected.begin(), expected.end());

        for (int k = 0; k < n / 2; ++k)
            ASSERT_NEAR (power[(size_t) k], expected[(size_t) k], largest * 2.0e-6 + 1.0e-12) << "bin " << k;

        EXPECT_EQ (power[(size_t) (n / 2)], -1.0f); // bin n / 2 is not written

        // The CCS spectrum: bins 0 and n / 2 are real.
        if (n > 1)
        {
            // Real and imaginary parts alternate, so bin k sits at 2k and 2k + 1. Index 1 is the
            // imaginary part of bin 0, and n and n + 1 are the two parts of bin n / 2; the
            // spectrum therefore spans n + 2 floats.
            const auto* spectrum = state->getSpectrum();
            EXPECT_EQ (spectrum[1], 0.0f);
            EXPECT_EQ (spectrum[n + 1], 0.0f);
            EXPECT_NEAR (spectrum[n] * spectrum[n], expected[(size_t) n / 2], largest * 2.0e-6 + 1.0e-12);
        }
    }
}

TEST (RealFFTState, SizeThatIsNotAPowerOfTwoUsesTheNextLowerPowerOfTwo)
{
    constexpr int n = 3000; // transform of 2048
    const auto source = randomSignal (n, 21);
    const std::vector<float> ones ((size_t) n, 1.0f);
    // The reference reads just the first 2048 samples; the remaining 952 must have no influence on
    // the result.
    const auto expected = naivePowerSpectrum (source, ones, 2048);

    auto state = makeFFTState (n);
    // The state reports the requested size and the length really transformed separately.
    EXPECT_EQ (state->getSize(), (std::uint64_t) n);
    EXPECT_EQ (state->getTransformLength(), 2048u);

    // The caller still gets n / 2 = 1500 bins. Bins 0 to 1024 carry the 2048-point spectrum, this
    // time including its top bin, and 1025 to 1499 must be set to zero, not left at -1.
    std::vector<float> power ((size_t) n / 2, -1.0f);
    powerSpectrum (source.data(), ones.data(), power.data(), n, state.get());

    const auto largest = *std::max_element (expected.begin(), expected.end());

    for (int k = 0; k <= 1024; ++k)
        ASSERT_NEAR (power[(size_t) k], expected[(size_t) k], largest * 2.0e-6) << "bin " << k;

    for (int k = 1025; k < n / 2; ++k)
        ASSERT_EQ (power[(size_t) k], 0.0f) << "bin " << k;
}

TEST (RealFFTState, SetSizeKeepsTablesUnlessSizeChangesOrForced)
{
    auto state = makeFFTState (512);
    const auto* spectrum = state->getSpectrum();
    const auto* input = state->getInput();

    state->setSize (512, false);
    EXPECT_EQ (state->getSpectrum(), spectrum);
    EXPECT_EQ (state->getInput(), input);

    // Repeated transforms at the same size work in the same memory.
    const auto source = randomSignal (512, 3);
    const std::vector<float> ones (512, 1.0f);
    std::vector<float> first (256), second (256);
    powerSpectrum (source.data(), ones.data(), first.data(), 512, state.get());
    powerSpectrum (source.data(), ones.data(), second.data(), 512, state.get());
    EXPECT_EQ (state->getSpectrum(), spectrum);
    EXPECT_EQ (first, second);

    // A new size, then a forced rebuild, still transform correctly.
    std::vector<float> resized (128);
    // The state is still at 512 here, so a call with another length has to resize it, as the size
    // check below confirms.
    powerSpectrum (source.data(), ones.data(), resized.data(), 256, state.get());
    EXPECT_EQ (state->getSize(), 256u);

    state->setSize (512, true);
    powerSpectrum (source.data(), ones.data(), second.data(), 512, state.get());
    // Exact equality: after going to 256 and back, the rebuilt state must reproduce the first
    // result bit for bit.
    EXPECT_EQ (first, second);

    state->setSize (0, false);
    EXPECT_EQ (state->getTransformLength(), 0u);
}

TEST (RealFFTState, StatesOfOneLengthBuiltOnTwoThreadsShareTablesAndStayIndependent)
{
    // The tables of a length are built once and shared; each state keeps its own input,
    // work and spectrum, so interleaved transforms of two signals give each its own result.
    constexpr int length = 2048;
    std::unique_ptr<RealFFTState> a, b;
    std::thread first ([&] { a = makeFFTState (length); });
    std::thread second ([&] { b = makeFFTState (length); });
    // Both joins must come before a and b are read, since the threads assign those pointers.
    first.join();
    second.join();

    const auto x = randomSignal (length, 21);
    const auto y = randomSignal (length, 22);
    const std::vector<float> ones ((std::size_t) length, 1.0f);
    std::vector<float> alone ((std::size_t) length / 2), fromA ((std::size_t) length / 2), fromB ((std::size_t) length / 2);

    // Constructed directly on this thread, as a baseline for the state that was built
    // concurrently.
    auto reference = std::make_unique<RealFFTState> (length);
    powerSpectrum (x.data(), ones.data(), alone.data(), length, reference.get());

    powerSpectrum (x.data(), ones.data(), fromA.data(), length, a.get());
    powerSpectrum (y.data(), ones.data(), fromB.data(), length, b.get());
    EXPECT_EQ (fromA, alone);

    const auto naive = naivePowerSpectrum (y, ones, length);

    // The limit is relative for bins above 1 and a flat 0.001 below that. The loop is bounded by
    // fromB, which has 1024 bins where the naive result has 1025.
    for (std::size_t k = 0; k < fromB.size(); ++k)
        ASSERT_NEAR (fromB[k], naive[k], 1.0e-3 * std::max (1.0, naive[k])) << "bin " << k;
}

TEST (RealFFTState, UnusableArgumentsDoNothing)
{
    const std::vector<float> source (64, 1.0f);
    std::vector<float> power (32, -1.0f);
    auto state = makeFFTState (64);

    // In turn: no state, no source, and zero length. The last one must also leave the state's size
    // alone, hence the check for 64 at the end.
    powerSpectrum (source.data(), source.data(), power.data(), 64, nullptr);
    powerSpectrum (nullptr, source.data(), power.data(), 64, state.get());
    powerSpectrum (source.data(), source.data(), power.data(), 0, state.get());

    EXPECT_TRUE (std::all_of (power.begin(), power.end(), [] (float v) { return v == -1.0f; }));
    EXPECT_EQ (state->getSize(), 64u);
}

//==============================================================================
// Biquads against a naive double-precision difference equation (direct form I).

struct NaiveBiquad
{
    std::array<double, 5> c; // b0, b1, b2, a1, a2
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double process (double x)
    {
        // Coefficients are normalised to a0 = 1, and the feedback terms are subtracted. Code using
        // the opposite sign for a1 and a2 would not match this model.
        const auto y = c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
        // The older value has to be moved before the newer one is overwritten; swapping these
        // lines would make x2 equal to x1.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// A resonant low-pass near 1 kHz at 48 kHz (a1 = 2 (K^2 - 1) n form, Q = 4).
std::array<double, 5> lowPassCoefficients()
{
    // The tangent maps the analogue cutoff onto the digital frequency axis, giving k of about
    // 0.0655. The coefficients come out near b0 = 0.00421, a1 = -1.951 and a2 = 0.968, and 4 * b0
    // / (1 + a1 + a2) = 1, so a constant signal passes at unit gain.
    const auto k = std::tan (std::numbers::pi * 1000.0 / 48000.0);
    const auto q = 4.0;
    const auto norm = 1.0 / (1.0 + k / q + k * k);
    const auto b0 = k * k * norm;
    return { b0, 2.0 * b0, b0, 2.0 * (k * k - 1.0) * norm, (1.0 - k / q + k * k) * norm };
}

template <typename Sample>
std::array<Sample, 5> asSamples (const std::array<double, 5>& c)
{
    return { (Sample) c[0], (Sample) c[1], (Sample) c[2], (Sample) c[3], (Sample) c[4] };
}

// The offset applies to input and output alike, so a chunk lands where a single pass would have
// put it. Continuity between chunks comes from passing the same state again.
template <typename Sample>
void process (const std::vector<Sample>& in, std::vector<Sample>& out, size_t from, size_t count,
              const std::array<Sample, 5>& c, BiquadState* state)
{
    // The branch must be chosen at compile time: the pointers of one sample type would not compile
    // in the call for the other.
    if constexpr (std::is_same_v<Sample, float>)
        biquadProcessFloat (in.data() + from, c.data(), out.data() + from, (int) count, state);
    else
        biquadProcessDouble (in.data() + from, c.data(), out.data() + from, (int) count, state);
}

// Nothing here lets the compiler deduce Sample, so callers name it. It must match the type given
// to process, because a state of the other precision is refused.
template <typename Sample>
std::unique_ptr<BiquadState> makeState()
{
    if constexpr (std::is_same_v<Sample, float>)
        return makeBiquadStateFloat();
    else
        return makeBiquadStateDouble();
}

template <typename Sample>
class BiquadProcess : public ::testing::Test
{
};

using SampleTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE (BiquadProcess, SampleTypes);

TYPED_TEST (BiquadProcess, MatchesNaiveDifferenceEquation)
{
    using Sample = TypeParam;
    const auto coefficients = lowPassCoefficients();
    const auto c = asSamples<Sample> (coefficients);

    // The naive model runs on the rounded coefficients, so only the arithmetic differs.
    NaiveBiquad naive { { (double) c[0], (double) c[1], (double) c[2], (double) c[3], (double) c[4] } };

    const auto signal = randomSignal (400, 9);
    std::vector<Sample> in (signal.begin(), signal.end()), out (in.size());
    auto state = makeState<Sample>();
    process (in, out, 0, in.size(), c, state.get());

    const auto tolerance = std::is_same_v<Sample, float> ? 1.0e-5 : 1.0e-12;

    // The model advances by one sample per call, so it has to be called exactly once for each
    // index, in order.
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR ((double) out[i], naive.process ((double) in[i]), tolerance) << i;
}

TYPED_TEST (BiquadProcess, TwoChunksEqualOnePassAndInPlaceEqualsSeparate)
{
    using Sample = TypeParam;
    const auto c = asSamples<Sample> (lowPassCoefficients());
    const auto signal = randomSignal (500, 10);
    const std::vector<Sample> in (signal.begin(), signal.end());

    std::vector<Sample> whole (in.size()), chunked (in.size());
    auto first = makeState<Sample>();
    auto second = makeState<Sample>();

    process (in, whole, 0, in.size(), c, first.get());
    // The split is 137 + 363 samples. An odd first chunk means the boundary does not fall on an
    // even block size.
    process (in, chunked, 0, 137, c, second.get());
    process (in, chunked, 137, in.size() - 137, c, second.get());
    EXPECT_EQ (whole, chunked);

    // auto drops the const of in, which gives a writable copy to serve as both input and output.
    auto inPlace = in;
    auto third = makeState<Sample>();
    process (inPlace, inPlace, 0, in.size(), c, third.get());
    EXPECT_EQ (whole, inPlace);
}

TYPED_TEST (BiquadProcess, CoefficientChangeKeepsTheMemory)
{
    using Sample = TypeParam;
    const auto c = asSamples<Sample> (lowPassCoefficients());
    NaiveBiquad naive { { (double) c[0], (double) c[1], (double) c[2], (double) c[3], (double) c[4] } };

    const auto signal = randomSignal (200, 11);
    const std::vector<Sample> in (signal.begin(), signal.end());
    std::vector<Sample> out (in.size());
    auto state = makeState<Sample>();
    process (in, out, 0, in.size(), c, state.get());

    // Run for its side effect only: it leaves the last two inputs and outputs in the model, from
    // which the expected tail is computed.
    for (const auto x : in)
        naive.process ((double) x);

    // With all coefficients 0 the section outputs only what its memory holds: the parts of
    // the next two outputs that the previous inputs and outputs contribute.
    const std::vector<Sample> silence (4, (Sample) 0);
    // Prefilled with 9 so that the final zeros must really have been written.
    std::vector<Sample> tail (4, (Sample) 9);
    process (silence, tail, 0, 4, std::array<Sample, 5> {}, state.get());

    const auto [b0, b1, b2, a1, a2] = naive.c;
    (void) b0;
    // A non-zero tail under zero coefficients requires the memory to hold terms already multiplied
    // by the old coefficients, not raw samples. The first output takes all four stored terms; one
    // step later only those weighted by b2 and a2 remain, and from the third on nothing is left.
    // b0 plays no part, as it only scales the current input.
    const auto expectedFirst = b1 * naive.x1 + b2 * naive.x2 - a1 * naive.y1 - a2 * naive.y2;
    const auto expectedSecond = b2 * naive.x1 - a2 * naive.y1;
    const auto tolerance = std::is_same_v<Sample, float> ? 1.0e-5 : 1.0e-12;

    // Guards the test itself: if the expected value were almost zero, a filter that lost its
    // memory would pass too.
    EXPECT_GT (std::abs (expectedFirst), 1.0e-3);
    EXPECT_NEAR ((double) tail[0], expectedFirst, tolerance);
    EXPECT_NEAR ((double) tail[1], expectedSecond, tolerance);
    EXPECT_EQ (tail[2], (Sample) 0);
    EXPECT_EQ (tail[3], (Sample) 0);
}

TYPED_TEST (BiquadProcess, ResetClearsTheMemory)
{
    using Sample = TypeParam;
    const auto c = asSamples<Sample> (lowPassCoefficients());
    const auto signal = randomSignal (300, 12);
    const std::vector<Sample> in (signal.begin(), signal.end());

    std::vector<Sample> fresh (in.size()), afterReset (in.size()), scratch (in.size());
    auto freshState = makeState<Sample>();
    auto usedState = makeState<Sample>();

    // Leaves the state with non-zero memory, so that the reset has something to clear; the output
    // is not used.
    process (in, scratch, 0, in.size(), c, usedState.get());
    usedState->reset();

    process (in, fresh, 0, in.size(), c, freshState.get());
    process (in, afterReset, 0, in.size(), c, usedState.get());
    EXPECT_EQ (fresh, afterReset);
}

TYPED_TEST (BiquadProcess, NonFiniteInputDoesNotStayInTheMemory)
{
    using Sample = TypeParam;
    const auto c = asSamples<Sample> (lowPassCoefficients());
    auto state = makeState<Sample>();

    std::vector<Sample> poisoned (16, (Sample) 0.5), out (16);
    // In a recursive filter a NaN feeds back into each later output, so one bad sample would
    // otherwise silence the section until a reset. Only the following block is checked, not the
    // output of this one.
    poisoned[3] = std::numeric_limits<Sample>::quiet_NaN();
    process (poisoned, out, 0, 16, c, state.get());

    const std::vector<Sample> ones (16, (Sample) 1);
    process (ones, out, 0, 16, c, state.get());
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (Sample v) { return std::isfinite (v); }));
}

TEST (BiquadStates, MissingOrMismatchedStateDoesNothing)
{
    const auto c = asSamples<float> (lowPassCoefficients());
    const std::vector<float> in (8, 1.0f);
    std::vector<float> out (8, -1.0f);
    auto doubleState = makeBiquadStateDouble();

    biquadProcessFloat (in.data(), c.data(), out.data(), 8, nullptr);
    // A state made for double must be turned down by the float function, leaving the output at -1.
    biquadProcessFloat (in.data(), c.data(), out.data(), 8, doubleState.get());
    // The temporary state lives until the end of this statement, so its pointer stays valid during
    // the call. The missing coefficients are what should stop the processing.
    biquadProcessFloat (in.data(), nullptr, out.data(), 8, makeBiquadStateFloat().get());

    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return v == -1.0f; }));
}

//==============================================================================
TEST (SampleHistoryState, StartsZeroAndResetZeroesAgain)
{
    SampleHistoryState history;
    const auto isZero = [&history] { return std::all_of (history.data(), history.data() + SampleHistoryState::length, [] (float v) { return v == 0.0f; }); };

    EXPECT_TRUE (isZero());
    // Makes the contents non-zero first; otherwise the second check would pass even if reset did
    // nothing.
    std::fill_n (history.data(), SampleHistoryState::length, 3.0f);
    history.reset();
    EXPECT_TRUE (isZero());
}

TEST (RampAccumulatorState, ResetClearsTheDelayValue)
{
    RampAccumulatorState state;
    const std::array<float, 2> increments { 0.5f, 0.25f };
    std::array<float, 2> out {};
    // The state keeps the running total after the last increment: 1 + 0.5 + 0.25 = 1.75. These
    // values are exact in binary, so comparing for equality is sound.
    rampFrom (1.0f, increments.data(), out.data(), 2, &state);
    EXPECT_EQ (state.delayValue, 1.75f);

    state.reset();
    EXPECT_EQ (state.delayValue, 0.0f);
}

} // namespace
} // namespace Zenket::DSP
