#include "framework/units/DelayLine.h"

#include "framework/dsp/VectorOps.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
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

    /** Index of position p in the circular region [4, L + 4). Read positions lie less than
        one length outside it, so one step is the usual case. */
    inline std::int64_t wrapIndex (std::int64_t p, std::int64_t length) noexcept
    {
        constexpr std::int64_t first = DelayWrite::guardSamples;

        if (p < first)
            p += length;
        else if (p >= first + length)
            p -= length;

        if (p < first || p >= first + length)
        {
            p = (p - first) % length;

            if (p < 0)
                p += length;

            p += first;
        }

        return p;
    }
} // namespace

//==============================================================================
void DelayWrite::prepare (float sampleRateToUse, float maxLengthMsToUse)
{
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

    samples.setSize ((std::size_t) allocatedLength);
    std::fill (samples.begin(), samples.end(), 0.0f);

    writePosition = guardSamples;
    prepared = true;
}

void DelayWrite::write (const float* source, std::size_t numSamples) noexcept
{
    if (! prepared || source == nullptr || numSamples == 0)
        return;

    auto* store = samples.getData();
    const auto end = (std::size_t) length + guardSamples;
    auto position = (std::size_t) writePosition;

    while (numSamples > 0)
    {
        // A write that ended exactly at the end leaves the position there; the next one wraps.
        if (position >= end)
            position = guardSamples;

        const auto chunk = std::min (numSamples, end - position);
        std::memcpy (store + position, source, chunk * sizeof (float));

        position += chunk;
        source += chunk;
        numSamples -= chunk;
    }

    writePosition = (std::int32_t) position;

    // After every write, not only after one that wrapped: a write that fills the last four
    // samples without wrapping is read before the next write comes.
    refreshGuards();
}

void DelayWrite::clear() noexcept
{
    if (prepared)
        std::fill (samples.begin(), samples.end(), 0.0f);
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
    writeTracker = (std::uint64_t) DelayWrite::guardSamples;
    glideStarted = false;
}

void DelayRead::process (DelayReadData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty())
        return;

    const auto channel = range.reverse ? range.last : range.first;
    auto* out = data.output.getChannelPointer (channel);

    if (out == nullptr)
        return;

    const auto* writer = data.writer;

    if (writer == nullptr || ! writer->isPrepared() || writer->getLength() <= 0)
    {
        std::fill (out, out + numSamples, 0.0f);
        return;
    }

    // The work buffers hold one pool buffer; longer calls run in pieces.
    forEachChunk (numSamples, bufferPoolBufferSize, [&] (std::size_t offset, std::size_t n)
    {
        DelayReadData piece;
        piece.time = advancedBy (data.time, offset);
        piece.glide = advancedBy (data.glide, offset);
        piece.writer = data.writer;

        processChunk (piece, *writer, out + offset, channel, n);
    });
}

void DelayRead::processChunk (const DelayReadData& data, const DelayWrite& writer, float* out, std::size_t channel,
                              std::size_t n)
{
    const auto mode = interpolationMode.load();
    auto delay = takeBuffer();

    // The delay in samples, held to the range the store can serve before it is glided, so
    // the glide never heads for a place it cannot read (a NaN time reads the shortest).
    const auto lower = minimumDelay;
    const auto upper = getLongestDelay (writer, n);

    if (const auto* times = data.time.getChannelPointer (channel))
    {
        for (std::size_t i = 0; i < n; ++i)
            delay[i] = clampOrLower (millisecondsToSamples (times[i], getSampleRate()), lower, upper);
    }
    else
    {
        setConstant (clampOrLower (millisecondsToSamples (data.time.value, getSampleRate()), lower, upper), delay.get(), toCount (n));
    }

    glide (delay.get(), data, mode, channel, n);

    if (mode == crossfade)
        readCrossfaded (data, delay.get(), writer, out, channel, n);
    else
        readInterpolated (delay.get(), writer, out, mode, n);
}

void DelayRead::glide (float* delay, const DelayReadData& data, std::int32_t mode, std::size_t channel, std::size_t n)
{
    if (! glideStarted)
    {
        glidedDelay = delay[0];
        glideStarted = true;
    }

    // The crossfade never glides its read position, and a glide time of 0 follows at once;
    // the state keeps up so that a later glide starts from where the reads are.
    const auto glideTime = data.glide.hasValue ? channelView (data.glide, channel) : ValueContainer (defaultGlideMs);

    if (mode == crossfade || (glideTime.isConstant() && glideTime.value == 0.0f))
    {
        glidedDelay = delay[n - 1];
        return;
    }

    auto coefficients = takeBuffer();
    timeToCoefficient (glideTime, coefficients.get(), 0, n);

    auto y = glidedDelay;

    for (std::size_t i = 0; i < n; ++i)
    {
        const auto a = (double) clampOrLower (coefficients[i], 0.0f, 1.0f);
        y = a >= 1.0 ? (double) delay[i] : y + ((double) delay[i] - y) * a;
        delay[i] = (float) y;
    }

    glidedDelay = y;
}

float DelayRead::getLongestDelay (const DelayWrite& writer, std::size_t n) const noexcept
{
    // The store is sized so that the longest delay fits every call; the second bound only
    // guards a call longer than the store was sized for.
    const auto roomForCall = (std::int64_t) writer.getLength() - (std::int64_t) n - DelayWrite::readOffset - 4;
    return (float) std::min<std::int64_t> (writer.getMaximumDelay(), roomForCall);
}

void DelayRead::readInterpolated (const float* delay, const DelayWrite& writer, float* out, std::int32_t mode,
                                  std::size_t n) noexcept
{
    const auto length = (std::int64_t) writer.getLength();
    const auto* store = writer.getSamples();
    const auto upper = getLongestDelay (writer, n);
    const auto start = (std::int64_t) (writeTracker % (std::uint64_t) length) - DelayWrite::readOffset;

    // The delays arrive held to the range already; holding them again costs little and
    // keeps every read inside the store whatever the caller did.

    // Positions are formed from the whole and the fractional part separately, so a large
    // store does not cost the read position its fractional precision.
    if (mode == lagrange)
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto d = clampOrLower (delay[i], minimumDelay, upper);
            const auto whole = (std::int64_t) d;
            const auto t = d - (float) whole;
            const auto f = t * -0.1666667f + 0.1666667f;

            // y0 is the newest of the four samples, y3 the oldest; the read point lies t
            // samples beyond y1 towards y2.
            const auto base = wrapIndex (start + (std::int64_t) i - whole, length);
            const auto y0 = store[base];
            const auto y1 = store[base - 1];
            const auto y2 = store[base - 2];
            const auto y3 = store[base - 3];

            const auto d21 = y2 - y1;
            auto y = y3 - y0;
            y = d21 * -3.0f + y;
            y = y * t;

            auto e = y0 * 2.0f + y3;
            e = y1 * -3.0f + e;

            y = y + e;
            y = y * f;
            y = d21 - y;
            out[i] = y * t + y1;
        }
    }
    else
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto d = clampOrLower (delay[i], minimumDelay, upper);
            const auto whole = (std::int64_t) d;
            const auto t = d - (float) whole;

            const auto base = wrapIndex (start + (std::int64_t) i - whole, length);
            const auto newer = store[base];
            const auto older = store[base - 1];
            out[i] = newer + t * (older - newer);
        }
    }

    writeTracker = (writeTracker + n) % (std::uint64_t) length;
}

void DelayRead::readTap (std::uint64_t tap, const DelayWrite& writer, float* out, std::size_t n) const noexcept
{
    const auto length = (std::int64_t) writer.getLength();
    const auto* store = writer.getSamples();

    // A tap kept from a longer store of an earlier preparation never reads past this one.
    const auto delay = (std::int64_t) std::min<std::uint64_t> (tap, (std::uint64_t) writer.getMaximumDelay());
    const auto start = (std::int64_t) (writeTracker % (std::uint64_t) length) - DelayWrite::readOffset - delay;

    for (std::size_t i = 0; i < n; ++i)
        out[i] = store[wrapIndex (start + (std::int64_t) i, length)];
}

void DelayRead::readCrossfaded (const DelayReadData& data, const float* delay, const DelayWrite& writer, float* out,
                                std::size_t channel, std::size_t n)
{
    const auto length = (std::uint64_t) writer.getLength();
    const auto upper = getLongestDelay (writer, n);
    auto other = takeBuffer();

    std::size_t done = 0;
    auto chunk = (std::size_t) std::min<std::uint64_t> (n, crossfadeLength - crossfadePosition);

    while (chunk != 0)
    {
        readTap (tapA, writer, out + done, chunk);

        // Equal taps cost one read and no arithmetic.
        if (tapA != tapB)
        {
            readTap (tapB, writer, other.get(), chunk);

            // The angle comes from the position in the period alone, so it is the same
            // however the period is split across calls.
            const auto step = (float) (halfPi / (double) crossfadeLength);

            for (std::size_t k = 0; k < chunk; ++k)
            {
                const auto angle = (float) (crossfadePosition + k) * step;
                const auto sine = std::sin (angle);
                const auto cosine = std::cos (angle);
                const auto sineSquared = sine * sine;
                const auto cosineSquared = cosine * cosine;

                const auto weightB = fadeTowardsB ? sineSquared : cosineSquared;
                const auto weightA = fadeTowardsB ? cosineSquared : sineSquared;
                out[done + k] = out[done + k] * weightA + other[k] * weightB;
            }
        }

        done += chunk;
        crossfadePosition += chunk;
        writeTracker = (writeTracker + chunk) % length;

        if (crossfadePosition >= crossfadeLength)
        {
            // The next period is set up from the values at the boundary itself.
            const auto last = done - 1;
            crossfadePosition = 0;

            const auto glideMs = data.glide.hasValue ? data.glide.getSample (channel, last) : 0.0f;
            crossfadeLength = std::max (toSampleCount (millisecondsToSamples (glideMs, getSampleRate()), longestCrossfade),
                                        shortestCrossfade);

            const auto newTap = toSampleCount (clampOrLower (delay[last], minimumDelay, upper),
                                               (std::uint64_t) writer.getMaximumDelay());

            if (fadeTowardsB)
                tapA = newTap;
            else
                tapB = newTap;

            fadeTowardsB = ! fadeTowardsB;
        }

        chunk = (std::size_t) std::min<std::uint64_t> (crossfadeLength - crossfadePosition, n - done);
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
        writers[i]->prepare (sampleRateToUse, maxLengthMs);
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

void DelayLine::setInterpolationMode (std::int32_t mode) noexcept
{
    for (auto& reader : readers)
        reader->setInterpolationMode (mode);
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

    DelayReadData readData;
    readData.output = BlockBus (0.0f, delayed);
    readData.time.set (channelView (data.time, channel, offset));

    if (data.glide.hasValue)
        readData.glide.set (channelView (data.glide, channel, offset));

    readData.writer = writers[channel].get();
    readers[channel]->process (readData, n, { 0, 0, false });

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
        cleanForFeedback (writeBuffer, n);
        writers[channel]->write (writeBuffer, n);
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
