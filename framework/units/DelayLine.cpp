#include "framework/units/DelayLine.h"

#include "framework/dsp/Conversions.h"
#include "framework/dsp/VectorOps.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace Zenket::DSP
{

namespace
{
    using namespace UnitHelpers;

    // Longer stores (about 23 minutes at 48 kHz) are taken as this long: the limit keeps
    // absurd lengths from ever reaching an integer conversion or the allocator.
    constexpr std::int32_t longestStore = 1 << 26;

    // A crossfade period longer than this gains nothing, and the angle arithmetic stays
    // exact in single precision below it.
    constexpr std::uint64_t longestCrossfade = 1 << 24;

    constexpr std::uint64_t shortestCrossfade = 4;

    // The glide of the delay time when the record carries none.
    constexpr float defaultGlideMs = 50.0f;

    constexpr double halfPi = 1.5707963267948966;

    // Half the relative step of a float (2^-24): a glide this close to its target has arrived.
    constexpr double settleFraction = 5.9604644775390625e-8;

    // How far ahead a write or a read asks for the store's lines.
    constexpr std::size_t passAhead = 256;

    /** Asks for the lines of count samples of a store of length from index position on
        (inside the circular region), wrapping at its end: a hint, which changes nothing.
        forWriting is the hint's second argument (a constant). */
    template <int forWriting>
    inline void prefetchStore (const float* store, std::size_t position, std::size_t count, std::size_t length) noexcept
    {
        constexpr std::size_t floatsPerLine = 16;
        const auto* first = store + position;
        const auto* end = store + length + (std::size_t) DelayWrite::guardSamples;

        // One more line than count spans: the samples need not start on a line.
        for (std::size_t k = 0; k <= count; k += floatsPerLine)
        {
            const auto* line = first + k;
            line = line < end ? line : line - length;
            __builtin_prefetch (line, forWriting);
        }
    }
} // namespace

// The per-sample kernels also run in eight-lane form where the processor has AVX2 (see
// ZENKET_WIDE_CLONES).

namespace
{
    // Eight samples in one lane: one AVX register in the wide clones, two SSE ones in the
    // plain build. Lanes cross functions by reference only: outside the wide clones a wide
    // vector is no plain argument or result.
    using FloatLane = float __attribute__ ((vector_size (32)));
    using IntLane = std::int32_t __attribute__ ((vector_size (32)));

    /** The four-point, third-order Lagrange interpolation through y0 (newest) to y3 (oldest)
        at x = -1, 0, 1, 2, evaluated at t beyond y1 towards y2; f = (1 - t) / 6 as the
        single-precision constants give it. One expression serves every read path, samples
        or lanes, so they agree to the bit. */
    template <typename Samples>
    inline void lagrangeInto (Samples& out, const Samples& y0, const Samples& y1, const Samples& y2, const Samples& y3,
                              const Samples& t, const Samples& f) noexcept
    {
        const auto d21 = y2 - y1;
        auto y = y3 - y0;
        y = d21 * -3.0f + y;
        y = y * t;

        auto e = y0 * 2.0f + y3;
        e = y1 * -3.0f + e;

        y = y + e;
        y = y * f;
        y = d21 - y;
        out = y * t + y1;
    }

    template <typename Samples>
    inline void linearInto (Samples& out, const Samples& newer, const Samples& older, const Samples& t) noexcept
    {
        out = newer + t * (older - newer);
    }

    template <typename Samples>
    inline void lagrangeFactorInto (Samples& out, const Samples& t) noexcept
    {
        out = t * -0.1666667f + 0.1666667f;
    }

    inline float lagrangeAt (float y0, float y1, float y2, float y3, float t, float f) noexcept
    {
        float y;
        lagrangeInto (y, y0, y1, y2, y3, t, f);
        return y;
    }

    inline float linearAt (float newer, float older, float t) noexcept
    {
        float y;
        linearInto (y, newer, older, t);
        return y;
    }

    inline float lagrangeFactor (float t) noexcept
    {
        float f;
        lagrangeFactorInto (f, t);
        return f;
    }

    inline void loadLane (FloatLane& lane, const float* source) noexcept
    {
        std::memcpy (&lane, source, sizeof (lane));
    }

    inline bool isZero (const IntLane& lane) noexcept
    {
        auto any = lane | __builtin_shuffle (lane, IntLane { 4, 5, 6, 7, 0, 1, 2, 3 });
        any |= __builtin_shuffle (any, IntLane { 2, 3, 0, 1, 6, 7, 4, 5 });
        any |= __builtin_shuffle (any, IntLane { 1, 0, 3, 2, 5, 4, 7, 6 });
        return any[0] == 0;
    }

    /** Index of p, which lies less than one length outside the circular region, inside it;
        without a branch, so the loops around it stay simple. */
    inline std::int64_t wrapOnce (std::int64_t p, std::int64_t length) noexcept
    {
        constexpr std::int64_t first = DelayWrite::guardSamples;
        p += p < first ? length : 0;
        p -= p >= first + length ? length : 0;
        return p;
    }

    /** The delays in samples of n times in ms, held to [lower, upper] (NaN: lower). */
    ZENKET_WIDE_CLONES
    void toDelaySamples (const float* timesMs, float sampleRate, float lower, float upper, float* delay, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            delay[i] = clampOrLower (millisecondsToSamples (timesMs[i], sampleRate), lower, upper);
    }

    bool holdsSound (const float* x, std::size_t n) noexcept
    {
        // Any bit but the sign: an integer reduction, which vectorises where a float
        // maximum would not.
        std::uint32_t bits = 0;

        for (std::size_t i = 0; i < n; ++i)
            bits |= std::bit_cast<std::uint32_t> (x[i]) & 0x7fffffffu;

        return bits != 0;
    }

    /** Copies n samples, storing NaN, the infinities and magnitudes below 1e-30 as +0 (the
        feedback clean-up of the units), and tells whether any sample kept holds sound. The
        tests run on the bit patterns, where the order of positive floats is that of their
        integers: one pass of integer lanes instead of a clean-up, a scan and a copy. */
    ZENKET_WIDE_CLONES
    bool copyCleaned (const float* source, float* destination, std::size_t n) noexcept
    {
        constexpr auto smallest = std::bit_cast<std::uint32_t> (1.0e-30f);
        constexpr auto largest = std::bit_cast<std::uint32_t> (3.4028235e38f);

        // magnitude in [smallest, largest] as one unsigned comparison of magnitude - smallest,
        // made a signed one (which the vector units have) by flipping the top bits.
        constexpr auto flip = 0x80000000u;
        constexpr auto highestKept = (std::int32_t) (largest - smallest + flip);
        std::uint32_t kept = 0;

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto bits = std::bit_cast<std::uint32_t> (source[i]);
            const auto shifted = (std::int32_t) ((bits & 0x7fffffffu) - smallest + flip);
            const auto cleaned = shifted > highestKept ? 0u : bits;
            destination[i] = std::bit_cast<float> (cleaned);
            kept |= cleaned;
        }

        return (kept & 0x7fffffffu) != 0;
    }
} // namespace

//==============================================================================
DelayWrite::~DelayWrite()
{
    markWrittenSamples();
}

void DelayWrite::markWrittenSamples() noexcept
{
    // From a clear (each prepare) on, writes run on from the first sample after the guards,
    // so that only the guards and the samples written since can hold sound, until the
    // position wraps or a followCount moves it. A host that makes, prepares and drops
    // instances without playing them (a scan, a validation, a session load) then leaves
    // stores that the next instance takes without clearing them.
    const auto wroteAll = followed || written >= (std::uint64_t) length;
    samples.setZeroFrom (wroteAll ? samples.getSize() : (std::size_t) guardSamples + (std::size_t) written);
}

void DelayWrite::prepare (float sampleRateToUse, float maxLengthMsToUse, bool populate)
{
    // What the store may hold from its last preparation, before the length changes.
    markWrittenSamples();

    sampleRate = sampleRateToUse;
    maxLengthMs = maxLengthMsToUse;
    length = 0;
    prepared = false;

    // Formed and limited in double: NaN, negative or absurd lengths never reach the conversion.
    const auto wanted = (double) sampleRateToUse * (double) maxLengthMsToUse * 0.001;
    std::int32_t longest = 1;

    if (wanted >= (double) longestStore)
        longest = longestStore;
    else if (wanted >= 1.0)
        longest = (std::int32_t) wanted;

    maximumDelay = longest;
    length = (longest + 3) / 4 * 4 + readSlack;
    allocatedLength = length + guardSamples;

    // A new size arrives zeroed; only a kept one still holds old audio, as far as it was
    // written since the last prepare.
    const auto kept = samples.getSize() == (std::size_t) allocatedLength;
    samples.setSize ((std::size_t) allocatedLength, populate);

    if (kept)
        samples.clearWritten();

    writePosition = guardSamples;
    followed = false;
    written = 0;
    silentBefore = 0;
    audibleEnd = 0;
    prepared = true;
}

void DelayWrite::write (const float* source, std::size_t numSamples) noexcept
{
    if (! prepared || source == nullptr || numSamples == 0)
        return;

    const auto sound = holdsSound (source, numSamples);

    append (numSamples, sound, [&source] (float* destination, std::size_t chunk)
    {
        std::memcpy (destination, source, chunk * sizeof (float));
        source += chunk;
        return false;
    });
}

void DelayWrite::writeCleaned (const float* source, std::size_t numSamples) noexcept
{
    if (! prepared || source == nullptr || numSamples == 0)
        return;

    append (numSamples, false, [&source] (float* destination, std::size_t chunk)
    {
        const auto sound = copyCleaned (source, destination, chunk);
        source += chunk;
        return sound;
    });
}

template <typename Fill>
void DelayWrite::append (std::size_t numSamples, bool sound, Fill&& fill) noexcept
{
    auto* store = samples.getData();
    const auto end = (std::size_t) length + guardSamples;
    auto position = (std::size_t) writePosition;
    auto reachedTail = false;

    for (auto remaining = numSamples; remaining > 0;)
    {
        // A write that ended exactly at the end leaves the position there; the next one wraps.
        if (position >= end)
            position = guardSamples;

        const auto chunk = std::min (remaining, end - position);
        sound = fill (store + position, chunk) || sound;

        position += chunk;
        remaining -= chunk;
        reachedTail = reachedTail || position > (std::size_t) length;
    }

    writePosition = (std::int32_t) position;
    written += numSamples;

    // The store is far larger than the caches, and its samples were last touched a whole
    // store length ago: the lines of the next write are asked for now, so the next write
    // does not wait on memory. Up to one pass ahead; a hint, which changes no sample.
    prefetchStore<1> (store, position, std::min<std::size_t> (numSamples, passAhead), (std::size_t) length);

    if (sound)
        audibleEnd = written;

    // After every write that reached the last four samples, not only after one that wrapped:
    // one that fills them without wrapping is read before the next write comes. Any other
    // write leaves them (and so the guards) as they were, and the guards' line at the start
    // and the tail's at the far end of the store stay untouched in the usual block.
    if (reachedTail)
        refreshGuards();
}

void DelayWrite::writeSilence (std::size_t numSamples) noexcept
{
    if (! prepared || numSamples == 0)
        return;

    append (numSamples, false, [] (float* destination, std::size_t chunk)
    {
        std::fill (destination, destination + chunk, 0.0f);
        return false;
    });
}

void DelayWrite::clear() noexcept
{
    if (prepared)
        silentBefore = written;
}

void DelayWrite::followCount (const DelayWrite& leader) noexcept
{
    if (! prepared || leader.length != length)
        return;

    writePosition = leader.writePosition;
    written = leader.written;
    followed = true;
    audibleEnd = std::min (audibleEnd, written);

    // Whatever the memory holds now lies at counts that never sounded here.
    silentBefore = written;
}

bool DelayWrite::isSilent() const noexcept
{
    return prepared && (audibleEnd <= silentBefore || written - audibleEnd >= (std::uint64_t) length);
}

void DelayWrite::refreshGuards() noexcept
{
    auto* store = samples.getData();
    std::memcpy (store, store + length, (std::size_t) guardSamples * sizeof (float));
}

//==============================================================================
void DelayRead::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);
    timing = Timing {};
    timing.writeTracker = (std::uint64_t) DelayWrite::guardSamples;
}

void DelayRead::process (DelayReadData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty())
        return;

    const auto channel = range.reverse ? range.last : range.first;
    auto* out = data.output.getChannelPointer (channel);

    if (out == nullptr)
        return;

    if (data.writer == nullptr)
    {
        std::fill (out, out + numSamples, 0.0f);
        return;
    }

    const auto glide = channelView (data.glide, channel);
    read (*data.writer, channelView (data.time, channel), data.glide.hasValue ? &glide : nullptr, out, numSamples);
}

void DelayRead::read (const DelayWrite& writer, const ValueContainer& timeMs, const ValueContainer* glideMs, float* out,
                      std::size_t numSamples)
{
    if (out == nullptr || numSamples == 0)
        return;

    if (! writer.isPrepared() || writer.getLength() <= 0)
    {
        std::fill (out, out + numSamples, 0.0f);
        return;
    }

    // Without a glide time the delay glides over the default; the crossfade then takes
    // its shortest period.
    const auto glide = glideMs != nullptr ? *glideMs : ValueContainer (defaultGlideMs);
    const auto crossfadeTime = glideMs != nullptr ? *glideMs : ValueContainer (0.0f);

    // The work buffers hold one pool buffer; longer calls run in pieces (a call of one
    // piece, the usual pass, goes without the copies).
    if (numSamples <= bufferPoolBufferSize)
    {
        readChunk (writer, timeMs, glide, crossfadeTime, out, numSamples);
        return;
    }

    readInPieces (writer, timeMs, glide, crossfadeTime, out, numSamples, bufferPoolBufferSize);
}

void DelayRead::readInPieces (const DelayWrite& writer, const ValueContainer& timeMs, const ValueContainer& glideMs,
                              const ValueContainer& crossfadeMs, float* out, std::size_t n, std::size_t pieceLength)
{
    forEachChunk (n, pieceLength, [&] (std::size_t offset, std::size_t m)
    {
        readChunk (writer, advancedBy (timeMs, offset), advancedBy (glideMs, offset), advancedBy (crossfadeMs, offset),
                   out + offset, m);
    });
}

void DelayRead::readChunk (const DelayWrite& writer, const ValueContainer& timeMs, const ValueContainer& glideMs,
                           const ValueContainer& crossfadeMs, float* out, std::size_t n)
{
    const auto mode = interpolationMode.load();

    if (mode != timing.lastMode)
    {
        // Into the crossfade, the taps start again from the delay of the moment.
        if (mode == crossfade)
            timing.crossfadeStarted = false;

        timing.lastMode = mode;
    }

    // The delay in samples, held to the range the store can serve before it is glided, so
    // the glide never heads for a place it cannot read (a NaN time reads the shortest).
    const auto lower = minimumDelay;
    const auto upper = getLongestDelay (writer, n);

    // A single time the glide has settled on reads at one place all along: no delay curve
    // to fill and glide, which is the usual steady state.
    if (timeMs.getChannelPointer (0) == nullptr && mode != crossfade && timing.glideStarted)
    {
        const auto target = clampOrLower (millisecondsToSamples (timeMs.value, getSampleRate()), lower, upper);

        if (timing.glidedDelay == (double) target)
        {
            timing.chunkBlocked = false;
            readInterpolated (&target, true, writer, out, mode, n);
            return;
        }
    }

    // The curves below fill work buffers, which are as long as the core's calls: the delay's
    // read ahead of two passes is longer when the calls are a single pass long, and goes in
    // pieces of that length. (The settled read above needs no buffer and takes it whole.)
    if (const auto& workPool = getBufferPool(); workPool != nullptr && n > workPool->getBufferLength()
                                                && workPool->getBufferLength() > 0) [[unlikely]]
    {
        readInPieces (writer, timeMs, glideMs, crossfadeMs, out, n, workPool->getBufferLength());
        return;
    }

    auto delay = takeBuffer();
    auto constantDelay = true;

    if (const auto* times = timeMs.getChannelPointer (0))
    {
        toDelaySamples (times, getSampleRate(), lower, upper, delay.get(), n);

        // A buffer that holds one value all along is served like a single value; a moving
        // one usually shows it at its ends already.
        constantDelay = delay[0] == delay[n - 1];

        if (constantDelay)
        {
            float low = 0.0f, high = 0.0f;
            minMax (delay.get(), low, high, toCount (n));
            constantDelay = low == high;
        }
    }
    else
    {
        setConstant (clampOrLower (millisecondsToSamples (timeMs.value, getSampleRate()), lower, upper), delay.get(), toCount (n));
    }

    constantDelay = glide (delay.get(), constantDelay, glideMs, mode, n);

    if (mode == crossfade)
        readCrossfaded (crossfadeMs, delay.get(), writer, out, n);
    else
        readInterpolated (delay.get(), constantDelay, writer, out, mode, n);
}

bool DelayRead::glide (float* delay, bool constantDelay, const ValueContainer& glideMs, std::int32_t mode, std::size_t n)
{
    if (! timing.glideStarted)
    {
        timing.glidedDelay = delay[0];
        timing.glideStarted = true;
    }

    // The crossfade never glides its read position, and a glide time of 0 follows at once;
    // the state keeps up so that a later glide starts from where the reads are. Either way
    // the chunk in progress goes on sample by sample, as a settled one does.
    if (mode == crossfade || (glideMs.isConstant() && glideMs.value == 0.0f))
    {
        timing.glidedDelay = delay[n - 1];
        timing.chunkBlocked = false;
        return constantDelay;
    }

    // Settled on a steady target: every sample would give the target again.
    if (constantDelay && timing.glidedDelay == (double) delay[0])
    {
        timing.chunkBlocked = false;
        return true;
    }

    if (glideMs.isConstant())
    {
        const auto a = (double) clampOrLower (DSP::timeToCoefficient (glideMs.value, getSampleRate()), 0.0f, 1.0f);
        glideChunked (delay, nullptr, a, n);
    }
    else
    {
        auto coefficients = takeBuffer();
        // A glide time of 0 follows at once in a buffer too, as it does as a single value.
        timeToCoefficient (glideMs, coefficients.get(), 0, n);

        glideChunked (delay, coefficients.get(), 0.0, n);
    }

    return false;
}

void DelayRead::GlideKernel::design (double a) noexcept
{
    coefficient = a;
    const auto b = 1.0 - a;

    double impulse[glideChunk];
    impulse[0] = a;

    for (std::size_t k = 1; k < glideChunk; ++k)
        impulse[k] = impulse[k - 1] * b;

    double sum = 0.0, decay = 1.0;

    for (std::size_t j = 0; j < glideChunk; ++j)
    {
        sum += impulse[j];
        decay *= b;
        gains[j] = sum;
        decays[j] = decay;

        for (std::size_t m = 0; m < glideChunk; ++m)
            weights[m][j] = j >= m ? impulse[j - m] : 0.0;
    }
}

namespace
{
    using Doubles = double __attribute__ ((vector_size (32)));
    using Masks = std::int64_t __attribute__ ((vector_size (32)));
    using Floats = float __attribute__ ((vector_size (16)));

    static_assert (DelayRead::glideChunk == 8, "a glide chunk is two lanes of four");

    /** One glide chunk in two lanes of four samples, and which of its samples lie close
        enough to their targets, from the sample before, to settle. */
    struct Chunk
    {
        Doubles low, high;
        Masks settledLow, settledHigh;
        double last;
    };

    /** Four weights as one lane (through a reference: a wide vector is no plain argument
        outside the wide clones). */
    inline void load (Doubles& lane, const double* source) noexcept
    {
        std::memcpy (&lane, source, sizeof (lane));
    }

    /** Sample j of a glide chunk that starts at y0 with the targets x (see GlideKernel).
        Only the decay of y0 lies on the chain from one chunk to the next; the rest comes
        from the targets alone. A target beyond j weighs exactly 0 in sample j, so a chunk's
        samples come out alike whether its later targets are known yet or stand as 0. */
    template <typename Kernel>
    inline void evaluateChunk (const Kernel& kernel, double y0, const float* x, Chunk& c) noexcept
    {
        // Widened element by element: the compiler makes one conversion of four of it, where
        // it splits a vector conversion in two.
        const Doubles targetLow { (double) x[0], (double) x[1], (double) x[2], (double) x[3] };
        const Doubles targetHigh { (double) x[4], (double) x[5], (double) x[6], (double) x[7] };
        const auto first = targetLow[0];
        const auto stepLow = targetLow - first;
        const auto stepHigh = targetHigh - first;

        Doubles sumLow, sumHigh, weights, gainsLow, gainsHigh, decaysLow, decaysHigh;

        // The sums start from their first terms rather than from 0 + them: a zero term then
        // keeps its sign, which no sample can tell apart once the sums are added to the rest.
        load (weights, kernel.weights[1]);
        sumLow = weights * stepLow[1];
        load (weights, kernel.weights[1] + 4);
        sumHigh = weights * stepLow[1];

        // The lower lane's weights above its last sample are 0: they are left out.
        for (std::size_t m = 2; m < 4; ++m)
        {
            load (weights, kernel.weights[m]);
            sumLow += weights * stepLow[m];
            load (weights, kernel.weights[m] + 4);
            sumHigh += weights * stepLow[m];
        }

        for (std::size_t m = 4; m < DelayRead::glideChunk; ++m)
        {
            load (weights, kernel.weights[m] + 4);
            sumHigh += weights * stepHigh[m - 4];
        }

        load (gainsLow, kernel.gains);
        load (gainsHigh, kernel.gains + 4);
        load (decaysLow, kernel.decays);
        load (decaysHigh, kernel.decays + 4);

        const auto fromTargetsHigh = gainsHigh * first + sumHigh;
        c.low = y0 * decaysLow + (gainsLow * first + sumLow);
        c.high = y0 * decaysHigh + fromTargetsHigh;

        // The last sample again in scalar arithmetic, the same value: the next chunk starts
        // from it without waiting for the lanes.
        c.last = y0 * kernel.decays[7] + fromTargetsHigh[3];

        // The settle test of the per-sample step, on each sample's predecessor; the
        // magnitude by clearing the sign bit.
        constexpr auto magnitudeBits = (std::int64_t) 0x7fffffffffffffff;
        const Doubles start { y0, y0, y0, y0 };
        const auto previousLow = __builtin_shuffle (start, c.low, Masks { 0, 4, 5, 6 });
        const auto previousHigh = __builtin_shuffle (c.low, c.high, Masks { 3, 4, 5, 6 });
        const auto distanceLow = (Doubles) ((Masks) (targetLow - previousLow) & magnitudeBits);
        const auto distanceHigh = (Doubles) ((Masks) (targetHigh - previousHigh) & magnitudeBits);
        c.settledLow = distanceLow <= targetLow * settleFraction;
        c.settledHigh = distanceHigh <= targetHigh * settleFraction;
    }

    inline bool anySettled (const Chunk& c) noexcept
    {
        auto any = c.settledLow | c.settledHigh;
        any |= __builtin_shuffle (any, Masks { 2, 3, 0, 1 });
        any |= __builtin_shuffle (any, Masks { 1, 0, 3, 2 });
        return any[0] != 0;
    }
} // namespace

ZENKET_WIDE_CLONES
void DelayRead::glideChunked (float* delay, const float* coefficients, double a, std::size_t n) noexcept
{
    constexpr auto length = glideChunk;
    auto& t = timing;
    auto y = t.glidedDelay;
    const auto chunked = ! referencePaths.load (std::memory_order_relaxed);

    const auto coefficientAt = [&] (std::size_t i) noexcept
    {
        return coefficients != nullptr ? (double) clampOrLower (coefficients[i], 0.0f, 1.0f) : a;
    };

    // The glide settles on the target once it lies within about half a float step of it:
    // its output would round to the target from there on anyway, and a steady delay then
    // costs nothing.
    const auto step = [&y] (double c, float target) noexcept
    {
        const auto x = (double) target;
        const auto difference = x - y;
        const auto settled = std::fabs (difference) <= x * settleFraction;
        y = settled || c >= 1.0 ? x : y + difference * c;
        return (float) y;
    };

    auto position = (std::size_t) (t.readCount % length);
    auto blocked = t.chunkBlocked;
    auto chunkStart = t.chunkStart;
    auto chunkCoefficient = t.chunkCoefficient;

    for (std::size_t i = 0; i < n;)
    {
        if (position == 0 && coefficients == nullptr && chunked && a < 1.0)
        {
            // Whole chunks at a steady glide time, the usual case, in a loop of their own
            // until one holds a sample that settles or the call ends inside one.
            if (kernel.coefficient != a)
                kernel.design (a);

            for (; n - i >= length; i += length)
            {
                Chunk c;
                evaluateChunk (kernel, y, delay + i, c);

                if (anySettled (c))
                    break;

                const auto low = __builtin_convertvector (c.low, Floats);
                const auto high = __builtin_convertvector (c.high, Floats);
                std::memcpy (delay + i, &low, sizeof (low));
                std::memcpy (delay + i + 4, &high, sizeof (high));
                y = c.last;
            }

            if (i == n)
                break;
        }

        const auto piece = std::min (length - position, n - i);
        auto* x = delay + i;

        if (position == 0)
        {
            chunkStart = y;
            chunkCoefficient = coefficientAt (i);
            blocked = chunked && chunkCoefficient < 1.0;
        }

        // Also for a chunk begun by the head this one follows.
        if (blocked && kernel.coefficient != chunkCoefficient)
            kernel.design (chunkCoefficient);

        std::size_t formed = 0;

        if (blocked)
        {
            // Only the samples at the chunk's own coefficient join it.
            formed = coefficients != nullptr || a == chunkCoefficient ? piece : 0;

            if (coefficients != nullptr)
            {
                for (std::size_t k = 0; k < piece; ++k)
                {
                    if (coefficientAt (i + k) != chunkCoefficient)
                    {
                        formed = k;
                        break;
                    }
                }
            }

            if (formed > 0)
            {
                // A chunk split across calls keeps its targets so far; its unknown ones stand
                // as 0. A chunk with a sample that settles, or with a glide time that moves,
                // comes this way too.
                std::copy (x, x + formed, t.chunkTargets.begin() + (std::ptrdiff_t) position);
                alignas (32) float targets[length] {};
                std::copy_n (t.chunkTargets.begin(), position + formed, targets);

                Chunk c;
                evaluateChunk (kernel, chunkStart, targets, c);
                alignas (32) double glided[length];
                alignas (32) std::int64_t settled[length];
                std::memcpy (glided, &c.low, sizeof (c.low));
                std::memcpy (glided + 4, &c.high, sizeof (c.high));
                std::memcpy (settled, &c.settledLow, sizeof (c.settledLow));
                std::memcpy (settled + 4, &c.settledHigh, sizeof (c.settledHigh));

                // The first sample that settles goes on by the step, which settles it.
                for (std::size_t k = 0; k < formed; ++k)
                {
                    if (settled[position + k] != 0)
                    {
                        formed = k;
                        break;
                    }
                }

                for (std::size_t k = 0; k < formed; ++k)
                    x[k] = (float) glided[position + k];

                if (formed > 0)
                    y = glided[position + formed - 1];
            }

            if (formed < piece)
                blocked = false;
        }

        for (auto k = formed; k < piece; ++k)
            x[k] = step (coefficientAt (i + k), x[k]);

        i += piece;
        position = (position + piece) % length;
    }

    t.glidedDelay = y;
    t.chunkBlocked = blocked;
    t.chunkStart = chunkStart;
    t.chunkCoefficient = chunkCoefficient;
}

float DelayRead::getLongestDelay (const DelayWrite& writer, std::size_t n) const noexcept
{
    // The store is sized so that the longest delay fits every call; the second bound only
    // guards a call longer than the store was sized for.
    const auto roomForCall = (std::int64_t) writer.getLength() - (std::int64_t) n - DelayWrite::readOffset - 4;
    return (float) std::min<std::int64_t> (writer.getMaximumDelay(), roomForCall);
}

void DelayRead::advance (std::uint64_t n, std::uint64_t length) noexcept
{
    timing.writeTracker = (timing.writeTracker + n) % length;
    timing.readCount += n;
}

// Its lanes cross the inlined kernels above by value (see FloatLane).
ZENKET_WIDE_CLONES
void DelayRead::readInterpolated (const float* delay, bool constantDelay, const DelayWrite& writer, float* out,
                                  std::int32_t mode, std::size_t n) noexcept
{
    const auto length = (std::int64_t) writer.getLength();
    const auto* store = writer.getSamples();
    const auto upper = getLongestDelay (writer, n);
    const auto start = (std::int64_t) (timing.writeTracker % (std::uint64_t) length) - DelayWrite::readOffset;
    const auto isLagrange = mode == lagrange;
    const auto oldestPoint = isLagrange ? 3 : 1;

    // The delays arrive held to the range already; holding them again costs little and
    // keeps every read inside the store whatever the caller did. Positions are formed from
    // the whole and the fractional part separately, so a large store does not cost the
    // read position its fractional precision.

    // Near a clear, points counted before it read as silence.
    const auto mark = (std::int64_t) writer.getSilentBefore();
    const auto count = (std::int64_t) timing.readCount;
    auto masked = false;

    if (mark > 0 && count < mark + length + 8)
    {
        auto low = delay[0], high = delay[0];

        if (! constantDelay)
            minMax (delay, low, high, toCount (n));

        const auto newest = count + (std::int64_t) n - 1 - DelayWrite::readOffset - (std::int64_t) clampOrLower (low, minimumDelay, upper);
        const auto oldest = count - DelayWrite::readOffset - (std::int64_t) clampOrLower (high, minimumDelay, upper) - oldestPoint;

        if (newest < mark)
        {
            std::fill (out, out + n, 0.0f);
            advance (n, (std::uint64_t) length);
            return;
        }

        masked = oldest < mark;
    }

    if (masked)
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            // A constant delay may come as its single value.
            const auto d = clampOrLower (delay[constantDelay ? 0 : i], minimumDelay, upper);
            const auto whole = (std::int64_t) d;
            const auto t = d - (float) whole;
            const auto base = wrapOnce (start + (std::int64_t) i - whole, length);
            const auto newestCount = count + (std::int64_t) i - DelayWrite::readOffset - whole;
            const auto at = [&] (std::int64_t j) { return newestCount - j < mark ? 0.0f : store[base - j]; };

            out[i] = isLagrange ? lagrangeAt (at (0), at (1), at (2), at (3), t, lagrangeFactor (t)) : linearAt (at (0), at (1), t);
        }
    }
    else if (constantDelay)
    {
        // One delay for the whole call: fixed weights over contiguous samples, split once
        // at the end of the region.
        const auto d = clampOrLower (delay[0], minimumDelay, upper);
        const auto whole = (std::int64_t) d;
        const auto t = d - (float) whole;
        const auto f = lagrangeFactor (t);
        auto base = wrapOnce (start - whole, length);

        for (std::size_t done = 0; done < n;)
        {
            const auto run = std::min<std::size_t> (n - done, (std::size_t) (length + DelayWrite::guardSamples - base));
            const auto* p = store + base;
            auto* y = out + done;

            if (isLagrange)
            {
                for (std::size_t i = 0; i < run; ++i)
                    y[i] = lagrangeAt (p[i], p[i - 1], p[i - 2], p[i - 3], t, f);
            }
            else
            {
                for (std::size_t i = 0; i < run; ++i)
                    y[i] = linearAt (p[i], p[i - 1], t);
            }

            done += run;
            base = DelayWrite::guardSamples;
        }

        // The next call reads on from here: its lines are asked for now (see
        // DelayWrite::append), oldest point first.
        const auto next = wrapOnce (start + (std::int64_t) n - whole - oldestPoint, length);
        prefetchStore<0> (store, (std::size_t) next, std::min<std::size_t> (n, passAhead) + (std::size_t) oldestPoint,
                          (std::size_t) length);
    }
    else
    {
        // In chunks of eight: the whole and fractional parts in lanes; where the whole part
        // holds across the chunk (a delay that moves slowly mostly does) its points are
        // contiguous in the store and are read with plain vector loads, else gathered; the
        // arithmetic runs in lanes either way, the same as point by point. The store is far
        // shorter than 2^31 samples.
        constexpr std::size_t lanes = 8;
        const auto first = (std::int32_t) DelayWrite::guardSamples;
        const auto region = (std::int32_t) length;
        const auto origin = (std::int32_t) start;

        const auto wrap = [first, region] (std::int32_t p) noexcept
        {
            p += p < first ? region : 0;
            p -= p >= first + region ? region : 0;
            return p;
        };

        // y0 is the newest of the points, the oldest lies furthest back.
        const auto readAt = [store, isLagrange] (std::int32_t position, float t) noexcept
        {
            const auto* p = store + position;
            return isLagrange ? lagrangeAt (p[0], p[-1], p[-2], p[-3], t, lagrangeFactor (t)) : linearAt (p[0], p[-1], t);
        };

        const auto pointByPoint = referencePaths.load (std::memory_order_relaxed);
        const auto lower = FloatLane {} + minimumDelay;
        const auto higher = FloatLane {} + upper;
        const auto firstLane = IntLane {} + first;
        const auto endLane = IntLane {} + (first + region);
        std::size_t k = 0;

        for (; k + lanes <= n; k += lanes)
        {
            // The clamp, truncation and fraction of the scalar reads, lane by lane.
            FloatLane d;
            loadLane (d, delay + k);
            // The clamp of clampOrLower as a maximum and a minimum: both bounds are positive,
            // so where a bound equals the delay either choice is the same value, and NaN
            // still gives the lower bound.
            const auto raised = d > lower ? d : lower;
            const auto held = raised < higher ? raised : higher;
            const auto whole = __builtin_convertvector (held, IntLane);
            const auto fractions = held - __builtin_convertvector (whole, FloatLane);

            const auto firstWhole = whole[0];
            const auto p = wrap (origin + (std::int32_t) k - firstWhole);
            auto* y = out + k;

            if (pointByPoint)
            {
                for (std::size_t j = 0; j < lanes; ++j)
                    y[j] = readAt (wrap (origin + (std::int32_t) (k + j) - whole[j]), fractions[j]);

                continue;
            }

            FloatLane y0, y1, y2, y3, result;

            if (isZero (whole ^ firstWhole) && p + (std::int32_t) lanes <= first + region)
            {
                const auto* q = store + p;
                loadLane (y0, q);
                loadLane (y1, q - 1);

                if (isLagrange)
                {
                    loadLane (y2, q - 2);
                    loadLane (y3, q - 3);
                }
            }
            else
            {
                // The whole part moves inside the chunk (or the chunk crosses the end of the
                // region): the points are gathered lane by lane.
                auto at = (IntLane { 0, 1, 2, 3, 4, 5, 6, 7 } + (origin + (std::int32_t) k)) - whole;
                at = at < firstLane ? at + region : at;
                at = at >= endLane ? at - region : at;

                for (std::size_t j = 0; j < lanes; ++j)
                {
                    const auto* r = store + at[j];
                    y0[j] = r[0];
                    y1[j] = r[-1];
                    y2[j] = isLagrange ? r[-2] : 0.0f;
                    y3[j] = isLagrange ? r[-3] : 0.0f;
                }
            }

            if (isLagrange)
            {
                FloatLane f;
                lagrangeFactorInto (f, fractions);
                lagrangeInto (result, y0, y1, y2, y3, fractions, f);
            }
            else
            {
                linearInto (result, y0, y1, fractions);
            }

            std::memcpy (y, &result, sizeof (result));
        }

        for (; k < n; ++k)
        {
            const auto d = clampOrLower (delay[k], minimumDelay, upper);
            const auto whole = (std::int32_t) d;
            out[k] = readAt (wrap (origin + (std::int32_t) k - whole), d - (float) whole);
        }
    }

    advance (n, (std::uint64_t) length);
}

void DelayRead::readTap (std::uint64_t tap, const DelayWrite& writer, float* out, std::size_t n) const noexcept
{
    const auto length = (std::int64_t) writer.getLength();
    const auto* store = writer.getSamples();

    // A tap kept from a longer store of an earlier preparation never reads past this one.
    const auto delay = (std::int64_t) std::min<std::uint64_t> (tap, (std::uint64_t) writer.getMaximumDelay());
    const auto start = (std::int64_t) (timing.writeTracker % (std::uint64_t) length) - DelayWrite::readOffset - delay;

    // Samples counted before a clear read as silence: a leading stretch of this read.
    std::size_t done = 0;

    if (const auto mark = (std::int64_t) writer.getSilentBefore(); mark > 0)
    {
        const auto firstCount = (std::int64_t) timing.readCount - DelayWrite::readOffset - delay;
        done = (std::size_t) std::clamp<std::int64_t> (mark - firstCount, 0, (std::int64_t) n);
        std::fill (out, out + done, 0.0f);
    }

    auto base = wrapOnce (start + (std::int64_t) done, length);

    while (done < n)
    {
        const auto run = std::min<std::size_t> (n - done, (std::size_t) (length + DelayWrite::guardSamples - base));
        std::memcpy (out + done, store + base, run * sizeof (float));
        done += run;
        base = DelayWrite::guardSamples;
    }
}

void DelayRead::startCrossfade (const float* delay, const DelayWrite& writer, std::size_t n) noexcept
{
    const auto tap = toSampleCount (clampOrLower (delay[0], minimumDelay, getLongestDelay (writer, n)),
                                    (std::uint64_t) writer.getMaximumDelay());
    timing.tapA = tap;
    timing.tapB = tap;
    timing.crossfadeLength = 64;
    timing.crossfadePosition = 0;
    timing.fadeTowardsB = true;
    timing.crossfadeStarted = true;
}

void DelayRead::readCrossfaded (const ValueContainer& crossfadeMs, const float* delay, const DelayWrite& writer, float* out,
                                std::size_t n)
{
    const auto length = (std::uint64_t) writer.getLength();
    const auto upper = getLongestDelay (writer, n);

    if (! timing.crossfadeStarted)
        startCrossfade (delay, writer, n);

    auto& t = timing;
    auto other = takeBuffer();

    std::size_t done = 0;
    auto chunk = (std::size_t) std::min<std::uint64_t> (n, t.crossfadeLength - t.crossfadePosition);

    while (chunk != 0)
    {
        readTap (t.tapA, writer, out + done, chunk);

        // Equal taps cost one read and no arithmetic.
        if (t.tapA != t.tapB)
        {
            readTap (t.tapB, writer, other.get(), chunk);

            // The angle comes from the position in the period alone, so it is the same
            // however the period is split across calls.
            const auto step = (float) (halfPi / (double) t.crossfadeLength);

            for (std::size_t k = 0; k < chunk; ++k)
            {
                const auto angle = (float) (t.crossfadePosition + k) * step;
                const auto sine = std::sin (angle);
                const auto cosine = std::cos (angle);
                const auto sineSquared = sine * sine;
                const auto cosineSquared = cosine * cosine;

                const auto weightB = t.fadeTowardsB ? sineSquared : cosineSquared;
                const auto weightA = t.fadeTowardsB ? cosineSquared : sineSquared;
                out[done + k] = out[done + k] * weightA + other[k] * weightB;
            }
        }

        done += chunk;
        t.crossfadePosition += chunk;
        advance (chunk, length);

        if (t.crossfadePosition >= t.crossfadeLength)
        {
            // The next period is set up from the values at the boundary itself.
            const auto last = done - 1;
            t.crossfadePosition = 0;

            const auto glideAtBoundary = crossfadeMs.getSample (0, last);
            t.crossfadeLength = std::max (toSampleCount (millisecondsToSamples (glideAtBoundary, getSampleRate()), longestCrossfade),
                                          shortestCrossfade);

            const auto newTap = toSampleCount (clampOrLower (delay[last], minimumDelay, upper),
                                               (std::uint64_t) writer.getMaximumDelay());

            if (t.fadeTowardsB)
                t.tapA = newTap;
            else
                t.tapB = newTap;

            t.fadeTowardsB = ! t.fadeTowardsB;
        }

        chunk = (std::size_t) std::min<std::uint64_t> (t.crossfadeLength - t.crossfadePosition, n - done);
    }
}

//==============================================================================
DelayLine::DelayLine (std::size_t numLines, float maxLengthMsToUse, bool autoWriteToUse, bool passDelayedToUse)
    : autoWrite (autoWriteToUse), maxLengthMs (maxLengthMsToUse), passDelayed (passDelayedToUse)
{
    writers.reserve (numLines);
    readers.reserve (numLines);

    for (std::size_t i = 0; i < numLines; ++i)
    {
        writers.push_back (std::make_shared<DelayWrite>());
        readers.push_back (std::make_shared<DelayRead>());
        addChild (readers.back());
    }
}

void DelayLine::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    // Channels beyond the lines have nothing to prepare; process leaves them alone.
    const auto numToPrepare = std::min (numChannelsToUse, writers.size());

    for (std::size_t i = 0; i < numToPrepare; ++i)
    {
        readers[i]->prepare (1, sampleRateToUse);
        writers[i]->prepare (sampleRateToUse, maxLengthMs, ! storesOnDemand);
    }
}

void DelayLine::resetChannel (std::size_t channel)
{
    if (channel < writers.size())
        writers[channel]->clear();
}

void DelayLine::reset()
{
    for (auto& writer : writers)
        writer->clear();
}

void DelayLine::processFeedback (float*, std::size_t, std::size_t) {}

void DelayLine::write (const float* source, std::size_t numSamples, std::size_t line) noexcept
{
    if (line < writers.size())
        writers[line]->write (source, numSamples);
}

void DelayLine::writeCleaned (const float* source, std::size_t numSamples, std::size_t line) noexcept
{
    if (line < writers.size())
        writers[line]->writeCleaned (source, numSamples);
}

void DelayLine::setInterpolationMode (std::int32_t mode) noexcept
{
    for (auto& reader : readers)
        reader->setInterpolationMode (mode);
}

void DelayLine::readLine (std::size_t line, const ValueContainer& timeMs, const ValueContainer* glideMs, float* out,
                          std::size_t n)
{
    if (line < readers.size())
        readers[line]->read (*writers[line], timeMs, glideMs, out, n);
}

void DelayLine::restoreReadPosition (std::size_t line, const DelayRead::Position& position) noexcept
{
    if (line < readers.size())
        readers[line]->restorePosition (position);
}

void DelayLine::writeSilence (std::size_t n, std::size_t line) noexcept
{
    if (line < writers.size())
        writers[line]->writeSilence (n);
}

bool DelayLine::isSilent (std::size_t line) const noexcept
{
    return line < writers.size() && writers[line]->isSilent();
}

void DelayLine::followLine (std::size_t line, const DelayLine& leader) noexcept
{
    if (line >= writers.size() || line >= leader.writers.size())
        return;

    readers[line]->followTiming (*leader.readers[line]);
    writers[line]->followCount (*leader.writers[line]);
}

void DelayLine::process (DelayLineData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty())
        return;

    auto writeBuffer = takeBuffer();
    auto delayed = takeBuffer();

    // Writing its own stores, the line reads a pass before it writes it; a pass no longer
    // than the shortest read distance never reads what it is about to write.
    const auto pass = autoWrite ? passLength : writeBuffer.size();

    range.forEach ([&] (std::size_t channel)
    {
        if (channel >= writers.size() || ! writers[channel]->isPrepared())
            return;

        if (data.bus.getChannelPointer (channel) == nullptr)
            return;

        forEachChunk (numSamples, pass, [&] (std::size_t offset, std::size_t n)
        {
            processChannel (data, channel, offset, n, writeBuffer.get(), delayed.get());
        });
    });
}

bool DelayLine::isFeedbackActive (const DelayLineData& data, std::size_t channel, std::size_t offset,
                                  std::size_t n) const noexcept
{
    if (! data.feedback.hasValue)
        return false;

    return ! readsZero (channelView (data.feedback, channel, offset), 0, n);
}

void DelayLine::processChannel (DelayLineData& data, std::size_t channel, std::size_t offset, std::size_t n,
                                float* writeBuffer, float* delayed)
{
    auto* x = data.bus.getChannelPointer (channel) + offset;
    const auto count = toCount (n);

    const auto glide = channelView (data.glide, channel, offset);
    readers[channel]->read (*writers[channel], channelView (data.time, channel, offset), data.glide.hasValue ? &glide : nullptr,
                            delayed, n);

    if (isFeedbackActive (data, channel, offset, n))
    {
        std::memcpy (writeBuffer, delayed, n * sizeof (float));
        processFeedback (writeBuffer, n, channel);

        if (const auto* gains = data.feedback.getChannelPointer (channel))
            multiply (writeBuffer, gains + offset, writeBuffer, count);
        else
            multiplyConstant (writeBuffer, data.feedback.value, writeBuffer, count);

        add (writeBuffer, x, writeBuffer, count);
    }
    else
    {
        std::memcpy (writeBuffer, passDelayed ? delayed : x, n * sizeof (float));
    }

    if (autoWrite)
    {
        writers[channel]->writeCleaned (writeBuffer, n);
        std::memcpy (x, delayed, n * sizeof (float));
    }
    else
    {
        std::memcpy (x, writeBuffer, n * sizeof (float));
    }
}

//==============================================================================
SimpleDelay::SimpleDelay (std::uint64_t capacityToUse)
    : capacity (capacityToUse)
{
}

void SimpleDelay::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    while (channels.size() < numChannelsToUse)
        channels.push_back (std::make_unique<ChannelState> (capacity));

    resetAll();
}

void SimpleDelay::resetChannel (std::size_t channel)
{
    if (channel < channels.size())
        std::fill (channels[channel]->buffer.begin(), channels[channel]->buffer.end(), 0.0f);
}

void SimpleDelay::reset()
{
    for (auto& state : channels)
        std::fill (state->buffer.begin(), state->buffer.end(), 0.0f);
}

void SimpleDelay::process (SimpleDelayData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || capacity == 0 || range.isEmpty())
        return;

    // The buffer holds the kept samples and the call's input side by side; a delay that
    // leaves no room for that is taken as the longest one that does, and long calls run in
    // pieces that fit.
    const auto delay = std::min<std::uint64_t> (data.delay, capacity - 1);
    const auto pieceLength = (std::size_t) (capacity - delay);

    range.forEach ([&] (std::size_t channel)
    {
        if (channel >= channels.size())
            return;

        auto* x = data.bus.getChannelPointer (channel);

        if (x == nullptr)
            return;

        forEachChunk (numSamples, pieceLength, [&] (std::size_t offset, std::size_t n)
        {
            processPiece (*channels[channel], x + offset, delay, n);
        });
    });
}

void SimpleDelay::processPiece (ChannelState& state, float* x, std::uint64_t delay, std::uint64_t n) noexcept
{
    auto* samples = state.buffer.getData();

    // The kept samples start where the previous call's input ended up; after a change to a
    // longer delay, what lies beyond the buffer is silence.
    const auto kept = state.lastCount < capacity ? std::min (delay, capacity - state.lastCount) : 0;
    std::memmove (samples, samples + state.lastCount, (std::size_t) kept * sizeof (float));
    std::fill (samples + kept, samples + delay, 0.0f);

    std::memcpy (samples + delay, x, (std::size_t) n * sizeof (float));
    std::memcpy (x, samples, (std::size_t) n * sizeof (float));

    state.lastCount = n;
}

} // namespace Zenket::DSP
