#include "framework/dsp/ValueRamper.h"

#include "framework/dsp/SameBits.h"
#include "framework/dsp/VectorOps.h"
#include "framework/dsp/Conversions.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Zenket::DSP
{

namespace
{
    int toCount (std::size_t count) noexcept
    {
        return count > (std::size_t) INT_MAX ? INT_MAX : (int) count;
    }

    // Float-to-integer conversion of NaN or of a value beyond the range is undefined, and a
    // ramp of more than 2^31 samples (half a day at 48 kHz) serves no purpose.
    constexpr float longestRamp = 2147483648.0f;

    std::size_t truncateToSamples (float samples) noexcept
    {
        if (! (samples >= 1.0f))
            return 0;

        return (std::size_t) std::min (samples, longestRamp);
    }

    // Keeps a smoothing state that a NaN or infinite input spoiled from carrying it into
    // every later block, and a decaying state from sinking into denormals.
    float sanitiseState (float state) noexcept
    {
        if (! std::isfinite (state) || std::fabs (state) < 1.0e-30f)
            return 0.0f;

        return state;
    }

    // Each sample is worked out from the samples left in its ramp alone, never from where its
    // block began, so the ramp is the same to the last bit however the host splits it.
    void rampTowards (float target, float step, int remaining, float* destination, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            destination[i] = target + (float) (remaining - i) * step;
    }

    // Keeps a ramp's count of samples left within an int, so each sample's count converts to
    // float in a vector register.
    constexpr std::size_t longestRampLength = (std::size_t) INT_MAX;
} // namespace

//==============================================================================
ValueRamper::ValueRamper (bool alwaysFillToUse) noexcept
    : alwaysFill (alwaysFillToUse)
{
}

void ValueRamper::setTarget (float value, bool smooth) noexcept
{
    if (! std::isfinite (value))
        return;

    // The target and its mode go first: the audio thread takes the flag before reading
    // them, so a change that lands after its read sets the flag again for the next block.
    // A jump is kept apart until a block applies it: a smoothed target that follows it
    // replaces the target, not the jump.
    // Plain stores with release order are enough: the flag is published last and taken
    // with an exchange, which orders everything written before it.
    if (! smooth)
    {
        jumpValue.store (value, std::memory_order_relaxed);
        jumpPending.store (true, std::memory_order_release);
    }

    target.store (value, std::memory_order_relaxed);
    smoothing.store (smooth, std::memory_order_relaxed);
    changed.store (true, std::memory_order_release);
}

void ValueRamper::holdWithoutWriting() noexcept
{
    lastValue = current;
    holdsTarget = false;
}

void ValueRamper::reset()
{
    // A change still waiting is taken by the next block as usual; it finds nothing to
    // ramp from unless a new target arrived meanwhile.
    remaining = 0;
    current = lastValue = target.load();
    holdsTarget = false;
}

void ValueRamper::setRampTime (float seconds) noexcept
{
    rampTime.exchange (seconds);
    rampLength.exchange (std::clamp<std::size_t> (truncateToSamples (seconds * getSampleRate()), 1, longestRampLength));
}

void ValueRamper::prepare (std::size_t, float sampleRateToUse)
{
    ProcessBlock::prepare (1, sampleRateToUse);
    setRampTime (rampTime.load());
}

void ValueRamper::process (ValueRamperData& data, std::size_t numSamples, ChannelRange)
{
    if (data.written != nullptr)
        *data.written = false;

    lastBlockHeld = false;
    auto* destination = data.destination;

    // Nothing to write into: the change, if any, waits for a block that has samples.
    if (destination == nullptr || numSamples == 0)
        return;

    const auto n = toCount (numSamples);

    if (changed.exchange (false))
    {
        if (changeTakenHook != nullptr)
            changeTakenHook (changeTakenContext);

        const auto newTarget = target.load();
        const auto smooth = smoothing.load();

        // A ramp set after a jump starts from the jump's value.
        if (jumpPending.exchange (false))
            lastValue = jumpValue.load();

        if (changeReadHook != nullptr)
            changeReadHook (changeReadContext);

        // A jump starts from the new value itself, so the step below is zero.
        if (! smooth)
            lastValue = newTarget;

        if (newTarget != current || newTarget != lastValue)
        {
            const auto length = std::max<std::size_t> (rampLength.load(), 1);

            remaining = smooth ? length : 0;
            step = (lastValue - newTarget) / (float) length;
            current = newTarget;

            if (remaining == 0)
                holdsTarget = false;
        }
    }

    lastBlockHeld = remaining == 0;

    if (remaining > 0)
    {
        const auto rampSamples = (int) std::min<std::size_t> ((std::size_t) n, remaining);

        // The first sample repeats the previous block's last value; the target is reached
        // on the sample after the last ramp sample.
        rampTowards (current, step, (int) remaining, destination, rampSamples);
        remaining -= (std::size_t) rampSamples;
        setConstant (current, destination + rampSamples, n - rampSamples);

        if (data.written != nullptr)
            *data.written = true;

        holdsTarget = false;
    }
    else if (alwaysFill || ! holdsTarget || numSamples != lastNumSamples || destination != lastDestination)
    {
        setConstant (current, destination, n);
        holdsTarget = true;

        if (data.written != nullptr)
            *data.written = true;
    }

    lastValue = destination[n - 1];
    lastNumSamples = numSamples;
    lastDestination = destination;
}

//==============================================================================
BufferRamper::BufferRamper (std::int32_t rampModeToUse) noexcept
    : rampMode (rampModeToUse)
{
}

void BufferRamper::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);
    channelStates.resize (numChannelsToUse);
}

bool BufferRamper::channelStatesMatch (std::size_t a, std::size_t b) const noexcept
{
    if (a >= channelStates.size() || b >= channelStates.size())
        return false;

    const auto& x = channelStates[a];
    const auto& y = channelStates[b];

    return sameBits (x.lastTime, y.lastTime) && x.remaining == y.remaining && sameBits (x.step, y.step)
        && sameBits (x.target, y.target) && sameBits (x.current, y.current);
}

void BufferRamper::copyChannelState (std::size_t from, std::size_t to) noexcept
{
    if (from < channelStates.size() && to < channelStates.size())
        channelStates[to] = channelStates[from];
}

void BufferRamper::process (BufferRamperData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0)
        return;

    range.forEach ([&] (std::size_t channel)
    {
        // Channels beyond the prepared count have no state to carry; a constant bus has
        // no samples to smooth in place.
        if (channel >= channelStates.size())
            return;

        auto* x = data.inOut.getChannelPointer (channel);

        if (x == nullptr)
            return;

        auto& state = channelStates[channel];

        if (rampMode == ramp)
            rampChannel (state, x, data.time, channel, numSamples);
        else if (rampMode == smooth && data.time.hasValue)
            smoothChannel (state, x, data.time, channel, numSamples);
    });
}

void BufferRamper::rampChannel (ChannelState& state, float* x, const BlockParameterBase& time, std::size_t channel,
                                std::size_t n) const noexcept
{
    const auto* times = time.getChannelPointer (channel);
    const auto samplesPerMs = getSampleRate() * 0.001f;

    for (std::size_t i = 0; i < n; ++i)
    {
        const auto t = times != nullptr ? times[i] : time.value;

        if (x[i] != state.target || t != state.lastTime)
        {
            state.remaining = truncateToSamples (samplesPerMs * t);

            if (state.remaining != 0)
                state.step = (state.current - x[i]) / (float) state.remaining;

            state.target = x[i];
            state.lastTime = t;
        }

        if (state.remaining > 0)
        {
            x[i] = state.current - state.step;
            --state.remaining;
        }

        state.current = x[i];
    }

    if (! std::isfinite (state.current))
    {
        state.current = 0.0f;
        state.remaining = 0;
    }
}

void BufferRamper::smoothChannel (ChannelState& state, float* x, const BlockParameterBase& time, std::size_t channel,
                                  std::size_t n)
{
    const auto count = toCount (n);

    if (const auto* times = time.getChannelPointer (channel))
    {
        float low = 0.0f, high = 0.0f;
        minMax (times, low, high, count);

        if (times[0] == 0.0f && low == high)
            return;
    }
    else if (time.value == 0.0f)
    {
        return;
    }

    {
        float low = 0.0f, high = 0.0f;
        minMax (x, low, high, count);

        if (state.current != 0.0f && std::fabs (x[0] - state.current) <= 0.0001f * std::fabs (state.current) && low == high)
            return;
    }

    // Without a pool (or with its buffers lent) the coefficients are worked out sample by
    // sample: creating a pool here would allocate on the audio thread.
    const auto& lender = getBufferPool();

    if (lender == nullptr || lender->getBuffers().getNumLendable() < 2)
    {
        const auto* times = time.getChannelPointer (channel);
        const auto rate = getSampleRate();
        auto coefficient = DSP::timeToCoefficient (time.value, rate);
        auto y = state.current;

        for (std::size_t i = 0; i < n; ++i)
        {
            if (times != nullptr)
                coefficient = DSP::timeToCoefficient (times[i], rate);

            const auto a = std::clamp (coefficient, -1.0f, 1.0f);
            y = (1.0f - a) * y + a * x[i];
            x[i] = y;
        }

        state.current = sanitiseState (y);
        return;
    }

    auto a = takeBuffer();
    auto b = takeBuffer();

    // Work buffers hold one pool buffer of samples; longer calls run in pieces.
    const auto chunkLength = std::min (a.size(), b.size());
    auto y = state.current;

    for (std::size_t done = 0; done < n && chunkLength > 0; done += chunkLength)
    {
        const auto chunk = std::min (chunkLength, n - done);
        const auto chunkCount = (int) chunk;

        ValueContainer chunkTime (time);
        chunkTime.sampleOffset += done;

        timeToCoefficient (chunkTime, a.get(), channel, chunk);
        clampRange (a.get(), -1.0f, 1.0f, a.get(), chunkCount);
        multiplyThenAddConstant (a.get(), -1.0f, 1.0f, b.get(), chunkCount);

        auto* samples = x + done;

        for (std::size_t i = 0; i < chunk; ++i)
        {
            y = b[i] * y + a[i] * samples[i];
            samples[i] = y;
        }
    }

    state.current = sanitiseState (y);
}

//==============================================================================
UiValueSmoother::UiValueSmoother (float decayMsToUse, std::size_t curveLength, int mode)
    : decayMs (decayMsToUse),
      incoming (curveLength),
      previous (curveLength),
      held (curveLength),
      decibels (mode)
{
}

UiValueSmoother::Result UiValueSmoother::process (const float* input, float elapsedMs, float floor, std::size_t n) noexcept
{
    n = std::min (n, held.getSize());

    if (input == nullptr || n == 0)
        return { decibels == 1 ? incoming.getData() : held.getData(), false };

    const auto count = (int) n;
    const auto factor = decayMs > 0.0f ? std::exp (-elapsedMs / decayMs) : 0.0f;

    if (decibels == 1)
    {
        decibelsToGain (input, incoming.getData(), count);
        floor = decibelsToGain (floor);
    }
    else
    {
        std::copy (input, input + n, incoming.getData());
    }

    for (std::size_t i = 0; i < n; ++i)
    {
        const auto decayed = held[i] * factor;
        held[i] = incoming[i] < decayed ? decayed : incoming[i];
    }

    float peak = 0.0f;
    maximum (held.getData(), peak, count);

    bool changed = false;
    bool compare = true;

    if (floor > peak)
    {
        if (settled)
            compare = false;
        else
            settled = true;
    }

    if (compare)
    {
        // incoming is free from here on: the decibel result overwrites it below.
        subtract (previous.getData(), held.getData(), incoming.getData(), count);

        float low = 0.0f, high = 0.0f;
        minMax (incoming.getData(), low, high, count);
        changed = ! (incoming[0] == 0.0f && low == high);
    }

    std::copy (held.getData(), held.getData() + n, previous.getData());

    if (decibels == 1)
    {
        gainToDecibels (held.getData(), incoming.getData(), count);
        return { incoming.getData(), changed };
    }

    return { held.getData(), changed };
}

} // namespace Zenket::DSP
