/*
 * Samples an input at trigger crossings and writes the held values as constant stretches. In a
 * call the trigger finder runs first, then the channels are written from last to first, cut at
 * their trigger positions. They share one last sample, which the call's first channel alone
 * renews.
 */
#include "framework/units/SampleAndHold.h"

#include "framework/dsp/VectorOps.h"
#include "framework/units/UnitHelpers.h"

namespace Zenket::DSP
{

using namespace UnitHelpers;

SampleAndHold::SampleAndHold()
    : triggerFinder (std::make_shared<TriggerFinder> (TriggerFinder::upwardCrossings))
{
    triggerFinder->setSubtractHalf (true);
    addChild (triggerFinder);
}

void SampleAndHold::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);
    heldValues.resize (numChannelsToUse, 0.0f);
}

void SampleAndHold::resetChannel (std::size_t channel)
{
    if (channel < heldValues.size())
        heldValues[channel] = 0.0f;
}

void SampleAndHold::reset()
{
    std::fill (heldValues.begin(), heldValues.end(), 0.0f);
}

void SampleAndHold::process (SampleAndHoldData& data, std::size_t numSamples, ChannelRange range)
{
    // The loop below handles range.last before it tests for the end, so an empty range must leave
    // here.
    if (numSamples == 0 || range.isEmpty())
        return;

    // The finder keeps the last trigger sample of each channel, so it runs over the call's
    // channels only: a caller that runs one channel at a time keeps every channel's edges.
    TriggerFinderData finding;
    finding.input = data.trigger;
    triggerFinder->process (finding, numSamples, range);

    const auto& positions = triggerFinder->getPositions();

    // The channel index is unsigned, so the end is tested inside the loop: a condition of d >= 0
    // would never fail.
    for (auto d = range.last;; --d)
    {
        auto* out = data.output.getChannelPointer (d);

        if (out != nullptr && d < heldValues.size())
        {
            std::size_t start = 0;

            if (d < positions.size())
            {
                for (const auto position : positions[d])
                {
                    const auto p = (std::size_t) position;
                    // With one trigger at 10 in a call of 64, samples 0 to 9 get the old value and
                    // 10 to 63 the new one.
                    setConstant (heldValues[d], out + start, toCount (p - start));
                    // Taken before the input is sampled below, so a new sample reaches the output
                    // one trigger later.
                    heldValues[d] = lastSampled;

                    if (d == range.first)
                        lastSampled = data.input.getSample (d, p);

                    start = p;
                }
            }

            setConstant (heldValues[d], out + start, toCount (numSamples - start));
        }

        if (d == range.first)
            break;
    }
}

} // namespace Zenket::DSP
