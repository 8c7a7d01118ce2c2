#include "framework/dsp/VectorStates.h"

#include <cmath>
#include <numbers>

namespace Zenket::DSP
{

//==============================================================================
RealFFTState::RealFFTState (std::uint64_t n)
{
    setSize (n, true);
}

void RealFFTState::setSize (std::uint64_t n, bool force)
{
    if (! force && n == size)
        return;

    size = n;

    input.reset();
    spectrum.reset();
    work.reset();
    bitReversed.reset();
    twiddles.reset();
    splitTwiddles.reset();

    transformLength = 0;

    if (n == 0)
        return;

    input = std::make_unique<float[]> (n);
    spectrum = std::make_unique<float[]> (n + 2);

    int order = 0;

    while ((std::uint64_t { 2 } << order) <= n)
        ++order;

    transformLength = std::uint64_t { 1 } << order;

    const auto half = transformLength / 2;

    if (half == 0)
        return;

    work = std::make_unique<float[]> (2 * half);
    bitReversed = std::make_unique<std::uint32_t[]> (half);
    splitTwiddles = std::make_unique<float[]> (2 * half);

    const int halfOrder = order - 1;

    for (std::uint64_t m = 0; m < half; ++m)
    {
        std::uint64_t reversed = 0;

        for (int bit = 0; bit < halfOrder; ++bit)
            if ((m >> bit) & 1u)
                reversed |= std::uint64_t { 1 } << (halfOrder - 1 - bit);

        bitReversed[m] = (std::uint32_t) reversed;
    }

    // Twiddles are computed in double and rounded once, so their error does not grow with k.
    constexpr auto twoPi = 2.0 * std::numbers::pi;

    if (half > 1)
    {
        twiddles = std::make_unique<float[]> (half);

        for (std::uint64_t k = 0; k < half / 2; ++k)
        {
            const auto angle = -twoPi * (double) k / (double) half;
            twiddles[2 * k] = (float) std::cos (angle);
            twiddles[2 * k + 1] = (float) std::sin (angle);
        }
    }

    for (std::uint64_t k = 0; k < half; ++k)
    {
        const auto angle = -twoPi * (double) k / (double) transformLength;
        splitTwiddles[2 * k] = (float) std::cos (angle);
        splitTwiddles[2 * k + 1] = (float) std::sin (angle);
    }
}

void RealFFTState::transformHalfLength() noexcept
{
    const auto half = transformLength / 2;
    auto* z = work.get();

    // Iterative radix-2 decimation in time on the bit-reversed data.
    for (std::uint64_t span = 1; span < half; span *= 2)
    {
        const auto twiddleStep = half / (2 * span);

        for (std::uint64_t start = 0; start < half; start += 2 * span)
        {
            for (std::uint64_t k = 0; k < span; ++k)
            {
                const auto wr = twiddles[2 * k * twiddleStep];
                const auto wi = twiddles[2 * k * twiddleStep + 1];

                auto* upper = z + 2 * (start + k);
                auto* lower = z + 2 * (start + k + span);

                const auto tr = wr * lower[0] - wi * lower[1];
                const auto ti = wr * lower[1] + wi * lower[0];

                lower[0] = upper[0] - tr;
                lower[1] = upper[1] - ti;
                upper[0] += tr;
                upper[1] += ti;
            }
        }
    }
}

void RealFFTState::performForward() noexcept
{
    if (transformLength == 0)
        return;

    auto* out = spectrum.get();

    if (transformLength == 1)
    {
        out[0] = input[0];
        out[1] = 0.0f;
        return;
    }

    const auto half = transformLength / 2;
    auto* z = work.get();

    // Even samples as real parts, odd samples as imaginary parts, in bit-reversed order.
    for (std::uint64_t m = 0; m < half; ++m)
    {
        const auto at = 2 * (std::uint64_t) bitReversed[m];
        z[at] = input[2 * m];
        z[at + 1] = input[2 * m + 1];
    }

    transformHalfLength();

    // Split: X[k] = E[k] + W^k O[k] with E[k] = (Z[k] + conj Z[M - k]) / 2 and
    // O[k] = (Z[k] - conj Z[M - k]) / 2i, M = N / 2.
    out[0] = z[0] + z[1];
    out[1] = 0.0f;
    out[2 * half] = z[0] - z[1];
    out[2 * half + 1] = 0.0f;

    for (std::uint64_t k = 1; k < half; ++k)
    {
        const auto zr = z[2 * k];
        const auto zi = z[2 * k + 1];
        const auto cr = z[2 * (half - k)];
        const auto ci = -z[2 * (half - k) + 1];

        const auto er = 0.5f * (zr + cr);
        const auto ei = 0.5f * (zi + ci);

        // (a + ib) / 2i = (b - ia) / 2
        const auto dr = zr - cr;
        const auto di = zi - ci;
        const auto orr = 0.5f * di;
        const auto oi = -0.5f * dr;

        const auto wr = splitTwiddles[2 * k];
        const auto wi = splitTwiddles[2 * k + 1];

        out[2 * k] = er + (wr * orr - wi * oi);
        out[2 * k + 1] = ei + (wr * oi + wi * orr);
    }
}

std::unique_ptr<RealFFTState> makeFFTState (std::uint64_t n)
{
    return std::make_unique<RealFFTState> (n);
}

//==============================================================================
std::unique_ptr<BiquadStateFloat> makeBiquadStateFloat()
{
    return std::make_unique<BiquadStateFloat>();
}

std::unique_ptr<BiquadStateDouble> makeBiquadStateDouble()
{
    return std::make_unique<BiquadStateDouble>();
}

//==============================================================================
void SampleHistoryState::reset()
{
    table.fill (0.0f);
}

} // namespace Zenket::DSP
