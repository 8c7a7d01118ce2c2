#include "product/dsp/cascade/EffectBlock.h"

#include "framework/dsp/BufferPool.h"

#include <algorithm>
#include <cstring>

using namespace Zenket::DSP;

void EffectBlock::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);
    fadePositions.resize (numChannelsToUse, 0);
    // One call of the tree per channel: the core's calls are as long as the host's blocks.
    const auto& sharedPool = getBufferPool();
    dryLength = sharedPool != nullptr ? sharedPool->getPublishedSizes().bufferLength : bufferPoolBufferSize;
    dryCopy.assign (numChannelsToUse * dryLength, 0.0f);
    dryCopy.shrink_to_fit();
    updateFadedOut();
}

void EffectBlock::settleAfterReset (bool inSlots) noexcept
{
    // The reset has cleared the block already: a switch-off waiting to clear it is done.
    resetRequested.store (false);
    std::fill (fadePositions.begin(), fadePositions.end(), inSlots && isEnabled() ? fadeLength : 0);
    updateFadedOut();
    resetDue = false;
    leavingForReset = false;
}

bool EffectBlock::isSteadyIn() const noexcept
{
    return isEnabled() && ! resetRequested.load() && ! leavingForReset && ! fadePositions.empty()
        && std::all_of (fadePositions.begin(), fadePositions.end(), [] (std::size_t p) { return p == fadeLength; });
}

void EffectBlock::updateFadedOut() noexcept
{
    fadedOut = std::all_of (fadePositions.begin(), fadePositions.end(), [] (std::size_t p) { return p == 0; });
}

void EffectBlock::process (BlockBus bus, std::size_t numSamples, ChannelRange range, const EffectPlacement& placement)
{
    if (range.isEmpty() || numSamples == 0)
        return;

    // A block that never sounded since its last clear has nothing a switch-off must clear.
    if (takeResetRequest())
        leavingForReset = resetDue;

    const auto wanted = placement.inSlots && isEnabled() && ! leavingForReset && isReadyToSound();

    // A channel the block was not prepared for has no fade: it plays or not at once.
    if (range.last >= fadePositions.size() || numSamples > dryLength)
    {
        if (wanted)
            processEffect (bus, numSamples, range);

        return;
    }

    auto fullyIn = true, fullyOut = true;

    range.forEach ([&] (std::size_t channel)
    {
        fullyIn = fullyIn && fadePositions[channel] == fadeLength;
        fullyOut = fullyOut && fadePositions[channel] == 0;
    });

    if (! wanted && fullyOut)
    {
        clearWhenOut();
        return;
    }

    if (placement.passOffset.has_value())
        setPassOffset (*placement.passOffset);

    resetDue = true;

    if (wanted && fullyIn)
    {
        processEffect (bus, numSamples, range);
        return;
    }

    crossfade (bus, numSamples, range, wanted);

    if (! wanted)
        clearWhenOut();
}

void EffectBlock::clearWhenOut()
{
    // Out on every channel: cleared now, so it comes back (or on) without old audio.
    if (! resetDue || ! allFadedOut())
        return;

    resetAll();
    resetDue = false;
    leavingForReset = false;
}

void EffectBlock::crossfade (BlockBus bus, std::size_t numSamples, ChannelRange range, bool fadeIn)
{
    constexpr auto scale = 1.0f / (float) fadeLength;
    const auto step = [fadeIn] (std::size_t position)
    {
        return fadeIn ? std::min (position + 1, fadeLength) : (position > 0 ? position - 1 : 0);
    };

    // The block hears its input faded as its output is, so what it keeps (a delay's line, a
    // filter's state, a store of grains) starts from the faded signal and never plays back
    // the step of a switch.
    range.forEach ([&] (std::size_t channel)
    {
        auto* samples = bus.getChannelPointer (channel);

        if (samples == nullptr)
            return;

        std::memcpy (dryCopy.data() + channel * dryLength, samples, numSamples * sizeof (float));
        auto position = fadePositions[channel];

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            position = step (position);
            samples[i] *= (float) position * scale;
        }
    });

    processEffect (bus, numSamples, range);

    range.forEach ([&] (std::size_t channel)
    {
        auto* samples = bus.getChannelPointer (channel);
        auto& position = fadePositions[channel];

        if (samples == nullptr)
        {
            position = fadeIn ? fadeLength : 0;
            return;
        }

        const auto* dry = dryCopy.data() + channel * dryLength;

        // g x effect (g x input) + (1 - g^2) x input: exactly the effect at g = 1 and the
        // input at 0, and the input throughout for a block that passes its input as it is.
        for (std::size_t i = 0; i < numSamples; ++i)
        {
            position = step (position);
            const auto g = (float) position * scale;
            samples[i] = g * samples[i] + (1.0f - g * g) * dry[i];
        }
    });

    updateFadedOut();
}
