#include "framework/parameters/NormalisedMapping.h"

#include "framework/parameters/ValueTextConversion.h"
#include "framework/dsp/Approximations.h"
#include "framework/dsp/Conversions.h"
#include "framework/dsp/WideClones.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Zenket::DSP
{

namespace
{
    float signOf (float x) noexcept
    {
        return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
    }

    // Each mapping is one scalar kernel applied along the block, so that a single value
    // and a block give identical results. The skews raise to their power by the
    // vectorised form in double (the correctly rounded power but within 2^-40 of a tie,
    // where the library's may be a unit off): modulation maps every sample.
    template <typename Kernel>
    ZENKET_CLONE_INLINE void applyToBlock (float* values, std::size_t count, Kernel&& kernel) noexcept
    {
        if (values == nullptr)
            return;

        for (std::size_t i = 0; i < count; ++i)
            values[i] = kernel (values[i]);
    }

    // The note-space span of a frequency range; zero for a range without width.
    struct NoteRange
    {
        NoteRange (float min, float max) noexcept
            : low (frequencyToNote (min)), span (frequencyToNote (max) - low)
        {
        }

        float low;
        float span;
    };

    // The kernels of the skews, with the power they raise by: the exact one for a
    // parameter's own mapping, the float one for modulation.
    template <typename Power>
    ZENKET_CLONE_INLINE void skewFromNormalisedBy (Power&& power, float exponent, float min, float max, float* values,
                                                   std::size_t count) noexcept
    {
        const auto width = max - min;

        applyToBlock (values, count, [=] (float n)
        {
            return power (clampValue (n, 0.0f, 1.0f), exponent) * width + min;
        });
    }

    template <typename Power>
    ZENKET_CLONE_INLINE void bipolarSkewFromNormalisedBy (Power&& power, float exponent, float max, float* values,
                                                          std::size_t count) noexcept
    {
        applyToBlock (values, count, [=] (float n)
        {
            const auto x = 2.0f * clampValue (n, 0.0f, 1.0f) - 1.0f;
            return signOf (x) * power (std::fabs (x), exponent) * max;
        });
    }

    constexpr auto exactPower = [] (float x, float y) noexcept { return approximatePower (x, y); };
    constexpr auto floatPower = [] (float x, float y) noexcept { return approximateFloatPower (x, y); };
} // namespace

//==============================================================================
void roundValues (float, float, float* values, std::size_t count) noexcept
{
    applyToBlock (values, count, [] (float v) { return std::round (v); });
}

// Modulation maps every sample of a linear destination both ways.
ZENKET_WIDE_CLONES
void linearToNormalised (float min, float max, float* values, std::size_t count) noexcept
{
    if (min == 0.0f && max == 1.0f)
        return;

    const auto width = max - min;

    if (width == 0.0f)
    {
        applyToBlock (values, count, [] (float) { return 0.0f; });
        return;
    }

    const auto scale = 1.0f / width;
    applyToBlock (values, count, [min, scale] (float v) { return (v - min) * scale; });
}

ZENKET_WIDE_CLONES
void linearFromNormalised (float min, float max, float* values, std::size_t count) noexcept
{
    if (min == 0.0f && max == 1.0f)
        return;

    const auto width = max - min;
    applyToBlock (values, count, [min, width] (float n) { return n * width + min; });
}

//==============================================================================
ZENKET_WIDE_CLONES
void skewToNormalised (float exponent, float min, float max, float* values, std::size_t count) noexcept
{
    const auto width = max - min;

    applyToBlock (values, count, [=] (float v)
    {
        if (width == 0.0f)
            return 0.0f;

        return approximatePower ((clampValue (v, min, max) - min) / width, exponent);
    });
}

BlockFunction skewToNormalised (float exponent)
{
    return [exponent] (float min, float max, float* values, std::size_t count)
    {
        skewToNormalised (exponent, min, max, values, count);
    };
}

ZENKET_WIDE_CLONES
void skewFromNormalised (float exponent, float min, float max, float* values, std::size_t count) noexcept
{
    skewFromNormalisedBy (exactPower, exponent, min, max, values, count);
}

BlockFunction skewFromNormalised (float exponent)
{
    return SkewFromNormalised { exponent, false };
}

void SkewFromNormalised::operator() (float min, float max, float* values, std::size_t count) const noexcept
{
    if (bipolar)
        bipolarSkewFromNormalised (exponent, min, max, values, count);
    else
        skewFromNormalised (exponent, min, max, values, count);
}

ZENKET_WIDE_CLONES
void approximateSkewFromNormalised (float exponent, float min, float max, float* values, std::size_t count) noexcept
{
    skewFromNormalisedBy (floatPower, exponent, min, max, values, count);
}

ZENKET_WIDE_CLONES
void approximateBipolarSkewFromNormalised (float exponent, float, float max, float* values, std::size_t count) noexcept
{
    bipolarSkewFromNormalisedBy (floatPower, exponent, max, values, count);
}

BlockFunction approximateSkewFromNormalised (const SkewFromNormalised& skew)
{
    return [skew] (float min, float max, float* values, std::size_t count)
    {
        if (skew.bipolar)
            approximateBipolarSkewFromNormalised (skew.exponent, min, max, values, count);
        else
            approximateSkewFromNormalised (skew.exponent, min, max, values, count);
    };
}

ZENKET_WIDE_CLONES
void bipolarSkewToNormalised (float exponent, float min, float max, float* values, std::size_t count) noexcept
{
    // The sign is kept per value rather than in a shared scratch array, so the audio thread
    // and the editor can map at the same time.
    applyToBlock (values, count, [=] (float v)
    {
        v = clampValue (v, min, max);
        const auto magnitude = max != 0.0f ? std::fabs (v / max) : 0.0f;
        return signOf (v) * approximatePower (magnitude, exponent) * 0.5f + 0.5f;
    });
}

BlockFunction bipolarSkewToNormalised (float exponent)
{
    return [exponent] (float min, float max, float* values, std::size_t count)
    {
        bipolarSkewToNormalised (exponent, min, max, values, count);
    };
}

ZENKET_WIDE_CLONES
void bipolarSkewFromNormalised (float exponent, float, float max, float* values, std::size_t count) noexcept
{
    bipolarSkewFromNormalisedBy (exactPower, exponent, max, values, count);
}

BlockFunction bipolarSkewFromNormalised (float exponent)
{
    return SkewFromNormalised { exponent, true };
}

//==============================================================================
void frequencyToNormalised (float min, float max, float* values, std::size_t count) noexcept
{
    const NoteRange notes (min, max);

    applyToBlock (values, count, [=] (float v)
    {
        if (notes.span == 0.0f)
            return 0.0f;

        return (frequencyToNote (clampValue (v, min, max)) - notes.low) / notes.span;
    });
}

void frequencyFromNormalised (float min, float max, float* values, std::size_t count) noexcept
{
    const NoteRange notes (min, max);

    applyToBlock (values, count, [=] (float n)
    {
        return noteToFrequency (clampValue (n, 0.0f, 1.0f) * notes.span + notes.low);
    });
}

ZENKET_WIDE_CLONES
void approximateFrequencyFromNormalised (float min, float max, float* values, std::size_t count) noexcept
{
    const NoteRange notes (min, max);

    // noteToFrequency's steps with the vectorised exponential; the note is limited as
    // there (a range that starts at 0 Hz has its lowest note at -1500, which is 0 Hz).
    applyToBlock (values, count, [=] (float n)
    {
        const auto note = std::min (clampValue (n, 0.0f, 1.0f) * notes.span + notes.low, highestNote);
        const auto frequency = approximateExp (note * noteStep) * noteZeroFrequency;
        return note <= lowestNote ? 0.0f : frequency;
    });
}

//==============================================================================
void fractionPositionToValue (const std::vector<Fraction>& fractions, float min, float max,
                              float* values, std::size_t count) noexcept
{
    if (fractions.empty())
    {
        applyToBlock (values, count, [] (float) { return 0.0f; });
        return;
    }

    // Host automation may set positions on the audio thread, so a range wider than the
    // list is limited to the list instead of reading past it.
    const auto last = static_cast<float> (fractions.size() - 1);

    applyToBlock (values, count, [&, min, max] (float v)
    {
        const auto position = std::fmax (0.0f, std::fmin (clampValue (std::round (v), min, max), last));
        return fractions[static_cast<std::size_t> (position)].value;
    });
}

BlockFunction fractionPositionToValue (std::vector<Fraction> fractions)
{
    auto list = std::make_shared<const std::vector<Fraction>> (std::move (fractions));

    return [list] (float min, float max, float* values, std::size_t count)
    {
        fractionPositionToValue (*list, min, max, values, count);
    };
}

void fractionValueToPosition (const std::vector<float>& fractionValues, float min, float max,
                              float* values, std::size_t count) noexcept
{
    applyToBlock (values, count, [&, min, max] (float v)
    {
        return clampValue (static_cast<float> (findNearestPosition (fractionValues, v)), min, max);
    });
}

BlockFunction fractionValueToPosition (std::vector<float> fractionValues)
{
    auto list = std::make_shared<const std::vector<float>> (std::move (fractionValues));

    return [list] (float min, float max, float* values, std::size_t count)
    {
        fractionValueToPosition (*list, min, max, values, count);
    };
}

std::vector<float> getFractionValues (const std::vector<Fraction>& fractions)
{
    std::vector<float> values;
    values.reserve (fractions.size());

    for (const auto& fraction : fractions)
        values.push_back (fraction.value);

    return values;
}

} // namespace Zenket::DSP
