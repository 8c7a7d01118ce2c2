#include "framework/dsp/Conversions.h"

#include "framework/dsp/Approximations.h"
#include "framework/dsp/VectorOps.h"

#include <climits>
#include <cmath>

namespace Zenket::DSP
{

namespace
{
    // The vector forms chain several operations in the destination: a missing source must
    // stop the chain before the later steps work on whatever the destination holds.
    bool isUsable (const float* source, const float* destination, int n) noexcept
    {
        return source != nullptr && destination != nullptr && n > 0;
    }
} // namespace

float noteToFrequency (float note) noexcept
{
    if (note <= lowestNote)
        return 0.0f;

    if (note > highestNote)
        note = highestNote;

    return std::exp (note * noteStep) * noteZeroFrequency;
}

float frequencyToNote (float frequency) noexcept
{
    if (frequency > 0.0f)
        return std::log (frequency * noteZeroReciprocal) * semitonesPerNeper;

    return lowestNote;
}

void noteToFrequency (float* buffer, int n) noexcept
{
    noteToFrequency (buffer, buffer, n);
}

void noteToFrequency (const float* source, float* destination, int n) noexcept
{
    if (! isUsable (source, destination, n))
        return;

    multiplyConstant (source, noteStep, destination, n);
    exponentialOf (destination, destination, n);
    multiplyConstant (destination, noteZeroFrequency, destination, n);
}

void frequencyToNote (float* buffer, int n) noexcept
{
    frequencyToNote (buffer, buffer, n);
}

void frequencyToNote (const float* source, float* destination, int n) noexcept
{
    if (! isUsable (source, destination, n))
        return;

    multiplyConstant (source, noteZeroReciprocal, destination, n);
    logarithmOf (destination, destination, n);
    multiplyConstant (destination, semitonesPerNeper, destination, n);
}

//==============================================================================
bool roundToBool (float x) noexcept
{
    return std::round (x) != 0.0f;
}

int roundToInt (float x) noexcept
{
    const auto rounded = std::round (x);

    // A plain conversion of NaN or of a value beyond the int range is undefined.
    if (std::isnan (rounded))
        return 0;

    if (rounded >= 2147483648.0f)
        return INT_MAX;

    if (rounded <= -2147483648.0f)
        return INT_MIN;

    return (int) rounded;
}

//==============================================================================
float decibelsToGain (float decibels) noexcept
{
    if (decibels == minusInfinityDecibels)
        return 0.0f;

    return std::pow (10.0f, decibels / 20.0f);
}

float gainToDecibels (float gain) noexcept
{
    const auto decibels = 20.0f * std::log10 (std::fabs (gain));
    return decibels < minusInfinityDecibels ? minusInfinityDecibels : decibels;
}

void decibelsToGain (float* buffer, int n) noexcept
{
    decibelsToGain (buffer, buffer, n);
}

void decibelsToGain (const float* source, float* destination, int n) noexcept
{
    if (! isUsable (source, destination, n))
        return;

    multiplyConstant (source, decibelsToNepers, destination, n);
    exponentialOf (destination, destination, n);
}

void gainToDecibels (float* buffer, int n) noexcept
{
    gainToDecibels (buffer, buffer, n);
}

void gainToDecibels (const float* source, float* destination, int n) noexcept
{
    if (! isUsable (source, destination, n))
        return;

    absolute (source, destination, n);
    decimalLogarithmOf (destination, destination, n);
    multiplyConstant (destination, 20.0f, destination, n);
    clampBelow (destination, minusInfinityDecibels, destination, n);
}

ZENKET_WIDE_CLONES
void approximateDecibelsToGain (const float* source, float* destination, int n) noexcept
{
    if (! isUsable (source, destination, n))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = approximateDecibelsToGain (source[i]);
}

ZENKET_WIDE_CLONES
void approximateGainToDecibels (const float* source, float* destination, int n) noexcept
{
    if (! isUsable (source, destination, n))
        return;

    for (int i = 0; i < n; ++i)
        destination[i] = approximateGainToDecibels (source[i]);
}

//==============================================================================
namespace
{
    constexpr float shortestTimeMs = 0.01f;

    bool isUsableRate (float sampleRate) noexcept
    {
        // Before prepare the rate may be 0: 1000 / 0 would give infinite coefficients.
        return sampleRate > 0.0f;
    }
} // namespace

float timeToCoefficient (float timeMs, float sampleRate) noexcept
{
    if (timeMs == 0.0f || ! isUsableRate (sampleRate))
        return 1.0f;

    return std::fmin (1000.0f / (std::fmax (timeMs, shortestTimeMs) * sampleRate), 1.0f);
}

void timeToCoefficient (const float* timesMs, float sampleRate, float* destination, int n) noexcept
{
    if (! isUsable (timesMs, destination, n))
        return;

    if (! isUsableRate (sampleRate))
    {
        setConstant (1.0f, destination, n);
        return;
    }

    // The NaN-ignoring maximum keeps a NaN time from becoming a NaN coefficient, which a
    // follower would carry forever. A time of exactly 0 follows at once, as it does as a
    // single value (1000 / 0 is limited to 1 below): raised to 0.01 ms it would glide above
    // 100 kHz, and the output would depend on which form the host's split hands over.
    for (int i = 0; i < n; ++i)
        destination[i] = timesMs[i] == 0.0f ? 0.0f : std::fmax (timesMs[i], shortestTimeMs);

    multiplyConstant (destination, sampleRate, destination, n);
    divideConstantBy (destination, 1000.0f, destination, n);
    clampBelow (destination, 0.0f, destination, n);
    clampAbove (destination, 1.0f, destination, n);
}

} // namespace Zenket::DSP
