#pragma once

#include "framework/dsp/Approximations.h"

#include <cmath>
#include <limits>

/*  Note, frequency, level and time conversions shared by units, parameters and rampers.
    All arithmetic is in 32-bit floats. The vector forms run on the vector-operation layer
    and, like it, do nothing for a null pointer or a count <= 0.
*/

namespace Zenket::DSP
{

/** ln 2 / 12: the natural-log step per semitone. */
inline constexpr float noteStep = 0.057762265f;

/** Frequency of note 0 with note 69 at 440 Hz. */
inline constexpr float noteZeroFrequency = 8.175799f;

/** 1 / noteZeroFrequency. */
inline constexpr float noteZeroReciprocal = 0.1223122f;

/** 12 / ln 2. */
inline constexpr float semitonesPerNeper = 17.31234f;

/** The note of a frequency that is not positive, and the lower input bound. */
inline constexpr float lowestNote = -1500.0f;

/** The upper input clamp of noteToFrequency. */
inline constexpr float highestNote = 1499.0f;

/** ln 10 / 20: decibels to nepers of amplitude. */
inline constexpr float decibelsToNepers = 0.115129255f;

/** The lowest float stands for minus infinity decibels in every decibel conversion. */
inline constexpr float minusInfinityDecibels = std::numeric_limits<float>::lowest();

//==============================================================================
/** 0 at or below lowestNote; notes above highestNote are taken as highestNote; NaN stays NaN. */
float noteToFrequency (float note) noexcept;

/** lowestNote for a frequency that is 0, negative or NaN. */
float frequencyToNote (float frequency) noexcept;

/** In place. Unlike the scalar form, the vector forms do not clamp. */
void noteToFrequency (float* buffer, int n) noexcept;
void noteToFrequency (const float* source, float* destination, int n) noexcept;

/** In place. Elements that are not positive give what the logarithm gives. */
void frequencyToNote (float* buffer, int n) noexcept;
void frequencyToNote (const float* source, float* destination, int n) noexcept;

//==============================================================================
/** Rounds halves away from zero; false only for a result of 0 (NaN gives true). */
bool roundToBool (float x) noexcept;

/** Rounds halves away from zero. NaN gives 0 and values beyond the int range saturate. */
int roundToInt (float x) noexcept;

/** How a parameter hook reads a switch: on when it rounds (halves away from zero) to a
    value other than 0. NaN is off, so a bad value never switches anything on. */
inline bool isSwitchedOn (float x) noexcept { return roundToInt (x) != 0; }

/** The NaN-ignoring minimum and maximum of std::fmin and std::fmax (the other value for
    one NaN), as the C library orders them, zeros included: inline selects that loops
    vectorise, where the library's are calls. */
inline float minimumOf (float a, float b) noexcept
{
    return a != a ? b : (b != b ? a : (a < b ? a : b));
}

inline float maximumOf (float a, float b) noexcept
{
    return a != a ? b : (b != b ? a : (a > b ? a : b));
}

/** max (lower, min (x, upper)) with the NaN-ignoring minimum and maximum: a NaN x gives
    upper, and lower > upper gives lower. */
inline float clampValue (float x, float lower, float upper) noexcept
{
    return maximumOf (lower, minimumOf (x, upper));
}

//==============================================================================
/** 0 for minusInfinityDecibels, otherwise 10 ^ (decibels / 20). */
float decibelsToGain (float decibels) noexcept;

/** 20 log10 |gain|, with silence (and anything below) given as minusInfinityDecibels. */
float gainToDecibels (float gain) noexcept;

/** exp (decibels x ln 10 / 20), in place or source to destination. */
void decibelsToGain (float* buffer, int n) noexcept;
void decibelsToGain (const float* source, float* destination, int n) noexcept;

/** 20 log10 |gain|, raised to minusInfinityDecibels, in place or source to destination. */
void gainToDecibels (float* buffer, int n) noexcept;
void gainToDecibels (const float* source, float* destination, int n) noexcept;

/** decibelsToGain and gainToDecibels of n values (minusInfinityDecibels for silence, 0
    for it) by the vectorised approximations of Approximations.h, for the loops whose
    values move every sample. Gains within (2^-22 + 2^-27 |dB|) of the exact value
    relative (the second term the rounding of dB to nepers, which the library's form has
    as well), plus 2^-125 absolute (no denormals); decibels within 2^-21 relative plus
    2^-23 dB absolute. */
void approximateDecibelsToGain (const float* source, float* destination, int n) noexcept;
void approximateGainToDecibels (const float* source, float* destination, int n) noexcept;

/** One value of approximateDecibelsToGain, for a loop that goes on with it. */
ZENKET_CLONE_INLINE float approximateDecibelsToGain (float decibels) noexcept
{
    // minusInfinityDecibels lies far below the exponential's underflow: it gives 0 as well.
    return approximateExp (decibels * decibelsToNepers);
}

/** approximateDecibelsToGain of a level at most 0 dB (not NaN), to the bit, without the
    steps that answer the other inputs: a factor from 0 to 1. */
ZENKET_CLONE_INLINE float approximateDecibelsToGainOfNonPositive (float decibels) noexcept
{
    return approximateExpOfNonPositive (decibels * decibelsToNepers);
}

/** True when approximateDecibelsToGainWithoutScale gives the factors of this level and of
    every level from it up to 0 dB (from about -3 dB up). */
ZENKET_CLONE_INLINE bool decibelsToGainNeedsNoScale (float decibels) noexcept
{
    return expNeedsNoScale (decibels * decibelsToNepers);
}

/** approximateDecibelsToGainOfNonPositive of a level for which decibelsToGainNeedsNoScale
    holds, to the bit, in about half its steps. */
ZENKET_CLONE_INLINE float approximateDecibelsToGainWithoutScale (float decibels) noexcept
{
    return approximateExpWithoutScale (decibels * decibelsToNepers);
}

/** True when approximateDecibelsToGainWithNormalScale gives the factors of this level and
    of every level from it up to 0 dB (from about -738 dB up). */
ZENKET_CLONE_INLINE bool decibelsToGainHasNormalScale (float decibels) noexcept
{
    return expHasNormalScale (decibels * decibelsToNepers);
}

/** approximateDecibelsToGainOfNonPositive of a level for which decibelsToGainHasNormalScale
    holds, to the bit, in fewer steps. */
ZENKET_CLONE_INLINE float approximateDecibelsToGainWithNormalScale (float decibels) noexcept
{
    return approximateExpWithNormalScale (decibels * decibelsToNepers);
}

/** 20 / ln 10: nepers of amplitude to decibels. */
inline constexpr float decibelsPerNeper = 8.685889638f;

/** One value of approximateGainToDecibels, for a loop that goes on with it. */
ZENKET_CLONE_INLINE float approximateGainToDecibels (float gain) noexcept
{
    // The logarithm of silence is the lowest float, which the scaling takes below it.
    const auto decibels = decibelsPerNeper * approximateLog (std::fabs (gain));
    return decibels < minusInfinityDecibels ? minusInfinityDecibels : decibels;
}

/** approximateGainToDecibels of a positive, normal, finite gain, to the bit, without the
    steps that answer the other inputs. */
ZENKET_CLONE_INLINE float approximateGainToDecibelsOfNormal (float gain) noexcept
{
    return decibelsPerNeper * approximateLogOfNormal (gain);
}

//==============================================================================
/** The per-sample coefficient c of a follower y += (x - y) c with a time constant of timeMs:
    1 for a time of 0, otherwise min (1000 / (max (t, 0.01) x sampleRate), 1). A sample rate
    that is not positive (not yet prepared) gives 1. */
float timeToCoefficient (float timeMs, float sampleRate) noexcept;

/** Per-sample coefficients of n times: 1 for a time of 0, as for a single value; every
    other time raised to 0.01 ms, then 1000 / (t x rate) limited to 0..1. A NaN time counts
    as 0.01 ms; a rate that is not positive gives 1. */
void timeToCoefficient (const float* timesMs, float sampleRate, float* destination, int n) noexcept;

} // namespace Zenket::DSP
