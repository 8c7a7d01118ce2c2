#pragma once

#include "framework/parameters/Fraction.h"

#include <cstddef>
#include <functional>
#include <vector>

/*  Block functions: mappings between a parameter's own values and the normalised range
    0..1 that hosts, modulation and controls use, plus the snaps and the fraction-list
    conversions of tempo-sync parameters.

    Each takes the parameter's range and rewrites `count` values in place. They keep no
    state and share no storage, so any thread may call them at any time; they never
    allocate or throw and never produce NaN from a finite range.
*/

namespace Zenket::DSP
{

using BlockFunction = std::function<void (float min, float max, float* values, std::size_t count)>;

/** Round to the nearest integer, halves away from zero. */
void roundValues (float min, float max, float* values, std::size_t count) noexcept;

/** (v - min) / (max - min); values are left alone for the range 0..1, and a range of zero
    width maps to 0. */
void linearToNormalised (float min, float max, float* values, std::size_t count) noexcept;

/** n (max - min) + min; values are left alone for the range 0..1. */
void linearFromNormalised (float min, float max, float* values, std::size_t count) noexcept;

/** ((v - min) / (max - min)) ^ exponent, v limited to the range; zero width maps to 0. */
void skewToNormalised (float exponent, float min, float max, float* values, std::size_t count) noexcept;
BlockFunction skewToNormalised (float exponent);

/** n ^ exponent (max - min) + min, n limited to 0..1. */
void skewFromNormalised (float exponent, float min, float max, float* values, std::size_t count) noexcept;
BlockFunction skewFromNormalised (float exponent);

/** The block function that skewFromNormalised (exponent) and bipolarSkewFromNormalised
    (exponent) give: a type of its own, so that modulation can find the exponent and map by
    the float power instead. */
struct SkewFromNormalised
{
    float exponent = 1.0f;
    bool bipolar = false;

    void operator() (float min, float max, float* values, std::size_t count) const noexcept;
};

/** skewFromNormalised and bipolarSkewFromNormalised by approximateFloatPower: within
    2^-21 + 2^-22 |ln n^exponent| of their n^exponent (relative, plus 2^-124 absolute), for
    a mapping that runs on every sample (modulation). 0 and 1 map exactly to the ends. */
void approximateSkewFromNormalised (float exponent, float min, float max, float* values, std::size_t count) noexcept;
void approximateBipolarSkewFromNormalised (float exponent, float min, float max, float* values, std::size_t count) noexcept;

/** The approximate form of a skew's block function. */
BlockFunction approximateSkewFromNormalised (const SkewFromNormalised& skew);

/** For ranges -max..max: sign (v) |v / max| ^ exponent / 2 + 1/2, v limited to the range. */
void bipolarSkewToNormalised (float exponent, float min, float max, float* values, std::size_t count) noexcept;
BlockFunction bipolarSkewToNormalised (float exponent);

/** For ranges -max..max: sign (2n - 1) |2n - 1| ^ exponent max, n limited to 0..1. The
    sign is taken apart so that a fractional exponent mirrors instead of giving NaN. */
void bipolarSkewFromNormalised (float exponent, float min, float max, float* values, std::size_t count) noexcept;
BlockFunction bipolarSkewFromNormalised (float exponent);

/** Linear in note space, so that equal knob steps are equal musical steps. */
void frequencyToNormalised (float min, float max, float* values, std::size_t count) noexcept;
void frequencyFromNormalised (float min, float max, float* values, std::size_t count) noexcept;

/** frequencyFromNormalised by the vectorised exponential: within 2^-21 of its values
    (relative), for a mapping that runs on every sample (modulation). */
void approximateFrequencyFromNormalised (float min, float max, float* values, std::size_t count) noexcept;

/** The fraction value at each rounded position, limited to the range and to the list (an
    empty list gives 0). */
void fractionPositionToValue (const std::vector<Fraction>& fractions, float min, float max,
                              float* values, std::size_t count) noexcept;
BlockFunction fractionPositionToValue (std::vector<Fraction> fractions);

/** The position of the list value nearest to each value (ties: the first), limited to the range. */
void fractionValueToPosition (const std::vector<float>& fractionValues, float min, float max,
                              float* values, std::size_t count) noexcept;
BlockFunction fractionValueToPosition (std::vector<float> fractionValues);

/** The values of a fraction list, in its order. */
std::vector<float> getFractionValues (const std::vector<Fraction>& fractions);

} // namespace Zenket::DSP
