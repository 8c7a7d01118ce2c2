#include "framework/units/EnvelopeFollower.h"

#include "framework/dsp/VectorOps.h"
#include "framework/units/UnitHelpers.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Zenket::DSP
{

using namespace UnitHelpers;

EnvelopeFollower::EnvelopeFollower()
    : gain (Gain::create()),
      curve (std::make_shared<SigmoidCurve>()),
      peakAnalyser (std::make_shared<PeakAnalyser>())
{
    addChild (gain);
    addChild (curve);
    addChild (peakAnalyser);
}

void EnvelopeFollower::reset()
{
    envelope = 0.0f;
}

bool EnvelopeFollower::isSilent (const EnvelopeFollowerData& data, std::size_t numSamples, ChannelRange range) const noexcept
{
    bool silent = true;

    range.forEach ([&] (std::size_t channel)
    {
        silent = silent && readsZero (data.input, channel, numSamples);
    });

    return silent;
}

void EnvelopeFollower::process (EnvelopeFollowerData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty())
        return;

    // Nothing to follow and nothing left of the envelope: zeros, without the children.
    if (envelope == 0.0f && isSilent (data, numSamples, range))
    {
        range.forEach ([&] (std::size_t channel)
        {
            if (auto* out = data.output.getChannelPointer (channel))
                std::memset (out, 0, numSamples * sizeof (float));
        });

        return;
    }

    forEachChunk (numSamples, bufferPoolBufferSize, [&] (std::size_t offset, std::size_t n)
    {
        processChunk (data, offset, n, range);
    });
}

void EnvelopeFollower::processChunk (EnvelopeFollowerData& data, std::size_t offset, std::size_t n, ChannelRange range)
{
    auto copies = takeBufferArray();
    auto peaks = takeBuffer();
    auto attack = takeBuffer();
    auto release = takeBuffer();

    const auto count = toCount (n);
    timeToCoefficient (advancedBy (data.attack, offset), attack.get(), 0, n);
    timeToCoefficient (advancedBy (data.release, offset), release.get(), 0, n);

    // The copy array holds one channel per prepared channel of the tree; a channel beyond
    // it has nothing to contribute.
    const auto numCopies = copies.getNumChannels();
    const auto lastCopied = range.last < numCopies ? range.last : numCopies - 1;
    const ChannelRange copied { range.first, lastCopied, range.reverse };

    if (numCopies == 0 || copied.isEmpty())
    {
        clear (peaks.get(), count);
    }
    else
    {
        // A sample that is not finite counts as silence, so one bad sample cannot lock
        // the envelope and everything it drives.
        copied.forEach ([&] (std::size_t channel)
        {
            auto* x = copies[channel];
            advancedBy (data.input, offset).writeTo (x, channel, n);

            for (std::size_t i = 0; i < n; ++i)
                x[i] = std::isfinite (x[i]) ? x[i] : 0.0f;
        });

        if (data.gain.hasValue)
        {
            GainData gainData;
            gainData.bus = BlockBus (0.0f, nullptr, copies.get());
            gainData.gain.set (advancedBy (data.gain, offset));
            gain->process (gainData, n, copied);
        }

        PeakAnalyserData peakData;
        peakData.input = BlockBus (0.0f, nullptr, copies.get());
        peakData.output = BlockBus (0.0f, peaks.get());
        peakAnalyser->process (peakData, n, copied);
    }

    follow (peaks.get(), attack.get(), release.get(), n);

    if (data.scale.hasValue)
    {
        if (const auto* factors = data.scale.getChannelPointer (0))
            multiply (peaks.get(), factors + offset, peaks.get(), count);
        else
            multiplyConstant (peaks.get(), data.scale.value, peaks.get(), count);
    }

    // Held to 0..1; a NaN scale gives 0 rather than reaching the destinations.
    for (std::size_t i = 0; i < n; ++i)
        peaks[i] = clampOrLower (peaks[i], 0.0f, 1.0f);

    if (data.curve.hasValue)
    {
        SigmoidCurveData curveData;
        curveData.bus = BlockBus (0.0f, peaks.get());
        curveData.curve.set (channelView (data.curve, 0, offset));
        curve->process (curveData, n, { 0, 0, false });
    }

    range.forEach ([&] (std::size_t channel)
    {
        if (auto* out = data.output.getChannelPointer (channel))
            std::memcpy (out + offset, peaks.get(), n * sizeof (float));
    });
}

void EnvelopeFollower::follow (float* peaks, const float* attack, const float* release, std::size_t n) noexcept
{
    auto y = envelope;

    for (std::size_t i = 0; i < n; ++i)
    {
        // A gain can still turn a finite peak into infinity.
        const auto target = peaks[i] <= std::numeric_limits<float>::max() ? peaks[i] : 0.0f;
        const auto d = target - y;
        auto step = d > 0.0f ? d * attack[i] : (d < 0.0f ? d * release[i] : 0.0f);

        if (std::fabs (step) > std::fabs (d))
            step = d;

        y += step;

        // Only a target at the floor too lets the envelope snap: a slow attack's first
        // steps lie below the floor, and snapping them would keep it at 0 for ever.
        if (std::fabs (y) <= silenceFloor && target <= silenceFloor)
            y = 0.0f;

        peaks[i] = y;
    }

    envelope = std::isfinite (y) ? y : 0.0f;
}

} // namespace Zenket::DSP
