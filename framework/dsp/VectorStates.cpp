/*
 * Holds the working memory behind the vector operations and runs a real forward FFT on it. setSize
 * allocates the buffers and fetches the shared tables, so performForward can then work without
 * allocating. performForward packs the input into work in bit-reversed order, transformHalfLength
 * turns that into a half-length complex spectrum in place, and a split pass writes the real
 * signal's bins to spectrum. The rest makes the biquad states and clears the sample history.
 */
#include "framework/dsp/VectorStates.h"

#include <cmath>
#include <map>
#include <mutex>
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

    // Any resize that gets this far invalidates pointers taken from getInput or getSpectrum, and
    // the new input starts as zeros.
    input.reset();
    spectrum.reset();
    work.reset();
    tables.reset();
    bitReversed = nullptr;
    twiddles = nullptr;
    splitTwiddles = nullptr;

    // Zero makes performForward return at once, so a state of size 0 never touches the null
    // buffers.
    transformLength = 0;

    if (n == 0)
        return;

    input = std::make_unique<float[]> (n);
    // Bins 0 to N / 2 take N + 2 floats, and N never exceeds n, so the split pass stays in bounds.
    spectrum = std::make_unique<float[]> (n + 2);

    int order = 0;

    // Finds the largest order with 2^order <= n: for n = 1000 it stops at 9, as 1024 is too large,
    // giving a transform of 512.
    while ((std::uint64_t { 2 } << order) <= n)
        ++order;

    transformLength = std::uint64_t { 1 } << order;

    const auto half = transformLength / 2;

    // Length 1 needs neither work nor tables; performForward copies its single sample instead.
    if (half == 0)
        return;

    work = std::make_unique<float[]> (2 * half);
    tables = getTables (order);
    bitReversed = tables->bitReversed.data();
    // Length 2 has no butterfly stage, so its twiddle table is empty and never read.
    twiddles = tables->twiddles.empty() ? nullptr : tables->twiddles.data();
    splitTwiddles = tables->splitTwiddles.data();
}

std::shared_ptr<const RealFFTState::Tables> RealFFTState::getTables (int order)
{
    // Built under the lock on first use of a length and kept for the process: the lengths
    // are few, and a table never changes once built, so readers need no lock.
    static std::mutex lock;
    static std::map<int, std::shared_ptr<const Tables>> built;

    const std::lock_guard<std::mutex> guard (lock);

    if (auto found = built.find (order); found != built.end())
        return found->second;

    const auto transformLength = std::uint64_t { 1 } << order;
    const auto half = transformLength / 2;
    const int halfOrder = order - 1;
    auto made = std::make_shared<Tables>();
    made->bitReversed.resize (half);
    made->splitTwiddles.resize (2 * half);

    for (std::uint64_t m = 0; m < half; ++m)
    {
        std::uint64_t reversed = 0;

        // Mirrors the low halfOrder bits of m. With order 3, halfOrder is 2 and indices 0, 1, 2, 3
        // map to 0, 2, 1, 3.
        for (int bit = 0; bit < halfOrder; ++bit)
            if ((m >> bit) & 1u)
                reversed |= std::uint64_t { 1 } << (halfOrder - 1 - bit);

        made->bitReversed[m] = (std::uint32_t) reversed;
    }

    // Twiddles are computed in double and rounded once, so their error does not grow with k.
    constexpr auto twoPi = 2.0 * std::numbers::pi;

    if (half > 1)
    {
        made->twiddles.resize (half);

        for (std::uint64_t k = 0; k < half / 2; ++k)
        {
            const auto angle = -twoPi * (double) k / (double) half;
            made->twiddles[2 * k] = (float) std::cos (angle);
            made->twiddles[2 * k + 1] = (float) std::sin (angle);
        }
    }

    for (std::uint64_t k = 0; k < half; ++k)
    {
        const auto angle = -twoPi * (double) k / (double) transformLength;
        made->splitTwiddles[2 * k] = (float) std::cos (angle);
        made->splitTwiddles[2 * k + 1] = (float) std::sin (angle);
    }

    // Published only once filled, since later callers share this same object.
    built.emplace (order, made);
    return made;
}

void RealFFTState::transformHalfLength() noexcept
{
    const auto half = transformLength / 2;
    auto* z = work.get();

    // Iterative radix-2 decimation in time on the bit-reversed data.
    for (std::uint64_t span = 1; span < half; span *= 2)
    {
        // One table serves every stage by striding: with half = 4, span 1 reads only entry 0, and
        // span 2 reads entries 0 and 1.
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

                // The lower output comes first because it needs the upper values before they are
                // overwritten.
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
    // Bins 0 and N / 2 are sum and difference of the even and odd totals, both real. They stay
    // outside the loop because k = 0 would pair with index half, past the end of work.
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

        // For input 1, 2, 3, 4, z holds (4, 6) and (-2, -2). Bin 1 then has E = -2, O = -2 and W =
        // -i, giving -2 + 2i.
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
    // The constructor relies on this for its zeros, as table has no initialiser; the order
    // positions are left as they are.
    table.fill (0.0f);
}

} // namespace Zenket::DSP
