#pragma once

#include <cmath>
#include <cstring>
#include <limits>

/*  The vector-operation layer of the audio path.

    Conventions shared by every operation:
    - argument order: sources, then scalar operands, then the destination, then the count
      (states, where an operation needs one, come last);
    - a null pointer or a count <= 0 does nothing and leaves the destination untouched;
    - a destination may be the same buffer as a source (partial overlap is not supported);
    - plain loops that the compiler vectorises; they never allocate, lock or throw.
*/

namespace Zenket::DSP
{

class RealFFTState;
class BiquadState;
class RampAccumulatorState;
class SampleHistoryState;

/** The number of doubles that setConstantDouble fills. */
inline constexpr int constantDoubleLength = 4096;

namespace detail
{
    template <typename... Pointers>
    constexpr bool isUsable (int n, const Pointers*... pointers) noexcept
    {
        return n > 0 && ((pointers != nullptr) && ...);
    }
} // namespace detail

//==============================================================================
// Fills and copies

inline void setConstant (float value, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = value;
}

/** Fills constantDoubleLength (4096) doubles: the double work buffers are all that long. */
inline void setConstantDouble (double value, double* destination) noexcept
{
    if (destination == nullptr)
        return;

    for (int i = 0; i < constantDoubleLength; ++i)
        destination[i] = value;
}

inline void clear (float* destination, int n) noexcept
{
    if (! detail::isUsable (n, destination))
        return;

    std::memset (destination, 0, (size_t) n * sizeof (float));
}

/** destination[i] = offset + slope * i */
inline void linearRamp (float offset, float slope, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = offset + slope * (float) i;
}

//==============================================================================
// Element-wise arithmetic on floats

inline void add (const float* a, const float* b, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, a, b, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = a[i] + b[i];
}

inline void addConstant (const float* source, float value, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = source[i] + value;
}

inline void subtract (const float* a, const float* b, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, a, b, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = a[i] - b[i];
}

inline void multiply (const float* a, const float* b, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, a, b, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = a[i] * b[i];
}

inline void multiplyConstant (const float* source, float value, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = source[i] * value;
}

inline void divide (const float* a, const float* b, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, a, b, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = a[i] / b[i];
}

inline void divideConstant (const float* source, float value, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = source[i] / value;
}

/** destination = value / source */
inline void divideConstantBy (const float* source, float value, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = value / source[i];
}

inline void absolute (const float* source, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = std::fabs (source[i]);
}

inline void squareInPlace (float* x, int n) noexcept
{
    if (! detail::isUsable (n, x))
        return;

    for (int i = 0; i < n; ++i)
        x[i] = x[i] * x[i];
}

/** destination[i] = source[i] * scalar + addend[i].
    One expression serves both the separate and the in-place addend, so the result is the
    same bit for bit whichever buffer the addend is. */
inline void multiplyScalarAdd (const float* source, float scalar, const float* addend, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, addend, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = source[i] * scalar + addend[i];
}

/** destination[i] = a[i] * b[i] + c[i], the same result whether or not c is the destination. */
inline void multiplyAdd (const float* a, const float* b, const float* c, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, a, b, c, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = a[i] * b[i] + c[i];
}

/** destination = source * scale + offset */
inline void multiplyThenAddConstant (const float* source, float scale, float offset, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = source[i] * scale + offset;
}

//==============================================================================
// Comparisons and thresholds. The thresholds compare each sample with the level, so a NaN
// sample fails every comparison and passes through unchanged.

inline void maxOf (const float* a, const float* b, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, a, b, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = a[i] < b[i] ? b[i] : a[i];
}

inline void minOf (const float* a, const float* b, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, a, b, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = b[i] < a[i] ? b[i] : a[i];
}

/** Raises samples below level to level. */
inline void clampBelow (const float* source, float level, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = source[i] < level ? level : source[i];
}

/** Lowers samples above level to level. */
inline void clampAbove (const float* source, float level, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = source[i] > level ? level : source[i];
}

/** Raises samples below low to low, then lowers samples above high to high. */
inline void clampRange (const float* source, float low, float high, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
    {
        const auto raised = source[i] < low ? low : source[i];
        destination[i] = raised > high ? high : raised;
    }
}

/** Samples below threshold become -value; then samples above threshold plus the smallest
    normal float become +value. Samples equal to the threshold pass unchanged. */
inline void stepAround (const float* source, float threshold, float value, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    const auto upper = threshold + std::numeric_limits<float>::min();

    for (int i = 0; i < n; ++i)
    {
        const auto lowered = source[i] < threshold ? -value : source[i];
        destination[i] = lowered > upper ? value : lowered;
    }
}

//==============================================================================
// Reductions. They leave their results untouched for a null source or an empty count.
// A NaN sample is skipped unless it is the first.

inline void maximum (const float* source, float& result, int n) noexcept
{
    if (! detail::isUsable (n, source))
        return;

    auto largest = source[0];

    for (int i = 1; i < n; ++i)
        largest = source[i] > largest ? source[i] : largest;

    result = largest;
}

inline void minimum (const float* source, float& result, int n) noexcept
{
    if (! detail::isUsable (n, source))
        return;

    auto smallest = source[0];

    for (int i = 1; i < n; ++i)
        smallest = source[i] < smallest ? source[i] : smallest;

    result = smallest;
}

inline void minMax (const float* source, float& smallest, float& largest, int n) noexcept
{
    if (! detail::isUsable (n, source))
        return;

    auto low = source[0];
    auto high = source[0];

    for (int i = 1; i < n; ++i)
    {
        low = source[i] < low ? source[i] : low;
        high = source[i] > high ? source[i] : high;
    }

    smallest = low;
    largest = high;
}

/** The largest sample and the index of its first occurrence. */
inline void maximumWithIndex (const float* source, float& largest, int& index, int n) noexcept
{
    if (! detail::isUsable (n, source))
        return;

    auto high = source[0];
    int at = 0;

    for (int i = 1; i < n; ++i)
    {
        if (source[i] > high)
        {
            high = source[i];
            at = i;
        }
    }

    largest = high;
    index = at;
}

/** From sample 1 on, finds the first sample whose sign (-1, 0 or +1) differs from that of
    the sample before it: index is that sample and count 1. Without a change both are 0. */
inline void findFirstSignChange (const float* source, int& index, int& count, int n) noexcept
{
    index = 0;
    count = 0;

    if (! detail::isUsable (n, source))
        return;

    const auto sign = [] (float x) { return x > 0.0f ? 1 : (x < 0.0f ? -1 : 0); };
    auto previous = sign (source[0]);

    for (int i = 1; i < n; ++i)
    {
        const auto current = sign (source[i]);

        if (current != previous)
        {
            index = i;
            count = 1;
            return;
        }

        previous = current;
    }
}

//==============================================================================
// Conversions between float and double buffers

inline void floatToDouble (const float* source, double* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = (double) source[i];
}

/** Narrows to floats, saturating at the float range (infinities included); NaN stays NaN. */
inline void doubleToFloat (const double* source, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    constexpr auto largest = (double) std::numeric_limits<float>::max();

    for (int i = 0; i < n; ++i)
    {
        const auto x = source[i];
        const auto raised = x < -largest ? -largest : x;
        destination[i] = (float) (raised > largest ? largest : raised);
    }
}

//==============================================================================
// Element-wise arithmetic on doubles

inline void addDouble (const double* a, const double* b, double* destination, int n) noexcept
{
    if (! detail::isUsable (n, a, b, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = a[i] + b[i];
}

inline void addConstantDouble (const double* source, double value, double* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = source[i] + value;
}

inline void multiplyDouble (const double* a, const double* b, double* destination, int n) noexcept
{
    if (! detail::isUsable (n, a, b, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = a[i] * b[i];
}

inline void multiplyConstantDouble (const double* source, double value, double* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = source[i] * value;
}

inline void divideDouble (const double* a, const double* b, double* destination, int n) noexcept
{
    if (! detail::isUsable (n, a, b, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = a[i] / b[i];
}

inline void squareDouble (const double* source, double* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = source[i] * source[i];
}

inline void squareInPlaceDouble (double* x, int n) noexcept
{
    if (! detail::isUsable (n, x))
        return;

    for (int i = 0; i < n; ++i)
        x[i] = x[i] * x[i];
}

inline void squareRootDouble (const double* source, double* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = std::sqrt (source[i]);
}

//==============================================================================
// Element-wise mathematics

inline void tanhOf (const float* source, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = std::tanh (source[i]);
}

/** destination = a ^ b */
inline void powerOf (const float* a, const float* b, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, a, b, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = std::pow (a[i], b[i]);
}

/** destination = source ^ value */
inline void powerOfConstant (const float* source, float value, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = std::pow (source[i], value);
}

inline void sineOf (const float* source, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = std::sin (source[i]);
}

inline void cosineOf (const float* source, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = std::cos (source[i]);
}

inline void exponentialOf (const float* source, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = std::exp (source[i]);
}

/** Natural logarithm. */
inline void logarithmOf (const float* source, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = std::log (source[i]);
}

inline void decimalLogarithmOf (const float* source, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = std::log10 (source[i]);
}

/** x = x - trunc (x), in place. */
inline void fractionOf (float* x, int n) noexcept
{
    if (! detail::isUsable (n, x))
        return;

    for (int i = 0; i < n; ++i)
        x[i] = x[i] - std::trunc (x[i]);
}

inline void truncateOf (const float* source, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = std::trunc (source[i]);
}

namespace detail
{
    /** Round to nearest, ties to even, whatever the current floating-point rounding mode. */
    inline float roundHalfEven (float x) noexcept
    {
        auto rounded = std::round (x); // halves away from zero

        // x - rounded is exact here (the two are within a factor of two, or rounded is 0),
        // so a tie is recognised exactly and moved back to the even neighbour.
        if (std::fabs (x - rounded) == 0.5f && std::fmod (rounded, 2.0f) != 0.0f)
            rounded -= std::copysign (1.0f, x);

        // Keeps the sign of a value that rounds to zero (-0.5 gives -0.0); NaN stays NaN.
        return std::copysign (rounded, x);
    }
} // namespace detail

/** Rounds to the nearest integer, ties to even. */
inline void roundOf (const float* source, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = detail::roundHalfEven (source[i]);
}

inline void sineOfDouble (const double* source, double* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = std::sin (source[i]);
}

inline void cosineOfDouble (const double* source, double* destination, int n) noexcept
{
    if (! detail::isUsable (n, source, destination))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = std::cos (source[i]);
}

//==============================================================================
// Table reads

/** Reads table (of tableLength values) at fractional positions with linear interpolation:
    positions below 0 give table[0], positions from tableLength - 1 on (and NaN) give the
    last value. */
inline void interpolateTable (const float* positions, const float* table, int tableLength, float* destination, int n) noexcept
{
    if (! detail::isUsable (n, positions, table, destination) || tableLength <= 0)
        return;

    const auto last = (float) (tableLength - 1);

    for (int i = 0; i < n; ++i)
    {
        const auto p = positions[i];

        if (p < 0.0f)
        {
            destination[i] = table[0];
        }
        else if (p < last)
        {
            const auto index = (int) p;
            const auto fraction = p - (float) index;
            destination[i] = table[index] + fraction * (table[index + 1] - table[index]);
        }
        else
        {
            destination[i] = table[tableLength - 1];
        }
    }
}

//==============================================================================
// Operations with a state (defined in VectorOps.cpp). A null state does nothing.

/** Power spectrum of source x window: destination[k] = re^2 + im^2 of bin k for k < n / 2.
    Resizes the FFT to n first: that allocates (and may throw) only when n changes, so
    owners size the state in prepare. */
void powerSpectrum (const float* source, const float* window, float* destination, int n, RealFFTState* state);

/** Biquad y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, coefficients {b0, b1, b2, a1, a2}.
    The state (a BiquadStateFloat) carries the filter memory across calls and coefficient
    changes. */
void biquadProcessFloat (const float* source, const float* coefficients, float* destination, int n, BiquadState* state) noexcept;

/** As biquadProcessFloat, on doubles, with a BiquadStateDouble. */
void biquadProcessDouble (const double* source, const double* coefficients, double* destination, int n, BiquadState* state) noexcept;

/** A recursive filter's memory value as it may be kept between calls: the memory circulates,
    so a NaN or infinity would never leave it and a decaying tail would end in denormals;
    both become 0. */
inline double settledMemory (double value) noexcept
{
    return (std::isfinite (value) && std::fabs (value) >= 1.0e-30) ? value : 0.0;
}

/** destination[0] = start, destination[i] = start + the sum of increments[0 .. i - 1]. */
void rampFrom (float start, const float* increments, float* destination, int n, RampAccumulatorState* state) noexcept;

/** A symmetric Hann window scaled by sqrt (8 / 3) for unit mean power. Lengths below 3
    have no Hann shape and stay flat at the scale. */
void makeScaledHannWindow (float* destination, int n) noexcept;

/** FIR over a channel's history: destination[i] = sum over k of taps[k] x history[i + k],
    the numTaps samples before sample i, oldest first. */
void firProcess (const float* source, const float* taps, int numTaps, float* destination, int n, SampleHistoryState* history) noexcept;

/** destination[i] = the minimum of the windowLength samples before sample i (NaN samples
    take no part while a number is in the window). O(n + windowLength). */
void slidingMinimum (const float* source, int windowLength, float* destination, int n, SampleHistoryState* history) noexcept;

/** destination[i] = the mean of the windowLength samples before sample i, from a running
    sum: the FIR of equal taps 1 / windowLength in O(n + windowLength). */
void movingAverage (const float* source, int windowLength, float* destination, int n, SampleHistoryState* history) noexcept;

/** Seeds the random generator from the current time in whole seconds; called once when
    the DSP core is built. */
void initialiseVectorLibrary();

} // namespace Zenket::DSP
