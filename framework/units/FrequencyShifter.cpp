#include "framework/units/FrequencyShifter.h"

#include "framework/dsp/VectorOps.h"
#include "framework/units/CosOscillator.h"
#include "framework/units/UnitHelpers.h"

#include <cstring>

namespace Zenket::DSP
{

using namespace UnitHelpers;

FrequencyShifter::FrequencyShifter()
    : cosine (CosOscillator::create()),
      sine (CosOscillator::create())
{
    addChild (cosine);
    addChild (sine);
}

FrequencyShifter::~FrequencyShifter() = default;

void FrequencyShifter::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    if (channelStates.size() != numChannelsToUse)
    {
        channelStates.clear();
        channelStates.resize (numChannelsToUse);
    }
}

void FrequencyShifter::resetChannel (std::size_t channel)
{
    if (channel < channelStates.size())
        for (auto& section : channelStates[channel].sections)
            section.reset();
}

void FrequencyShifter::reset()
{
    for (std::size_t channel = 0; channel < channelStates.size(); ++channel)
        resetChannel (channel);
}

void FrequencyShifter::process (FrequencyShifterData& data, std::size_t numSamples, ChannelRange range)
{
    const auto channels = limitedTo (range, channelStates.size());

    forEachChunk (numSamples, bufferPoolBufferSize, [&] (std::size_t done, std::size_t n)
    {
        processPiece (data, done, n, channels);
    });
}

void FrequencyShifter::processPiece (FrequencyShifterData& data, std::size_t offset, std::size_t numSamples,
                                     ChannelRange range)
{
    auto copy = takeBuffer();
    auto cosines = takeBufferArray();
    auto sines = takeBufferArray();

    range = limitedTo (range, cosines.getNumChannels());
    const auto n = toCount (numSamples);

    // Both oscillators start together from phase 0 and advance in step; a quarter cycle
    // back turns the second cosine into the sine.
    CosOscillatorData cosineData;
    cosineData.output = BlockBus (0.0f, nullptr, cosines.get());
    cosineData.frequency.set (advancedBy (data.shift, offset));
    cosine->process (cosineData, numSamples, range);

    CosOscillatorData sineData;
    sineData.output = BlockBus (0.0f, nullptr, sines.get());
    sineData.frequency.set (advancedBy (data.shift, offset));
    sineData.firstPhaseOffset.set (ValueContainer (-0.25f));
    sine->process (sineData, numSamples, range);

    const auto bus = advancedBy (data.inOut, offset);

    range.forEach ([&] (std::size_t channel)
    {
        auto* x = bus.getChannelPointer (channel);

        if (x == nullptr)
            return;

        auto& state = channelStates[channel];
        auto* y = copy.get();
        std::memcpy (y, x, numSamples * sizeof (float));

        biquadProcessFloat (x, sections[0], x, n, &state.sections[0]);
        biquadProcessFloat (x, sections[1], x, n, &state.sections[1]);
        biquadProcessFloat (y, sections[2], y, n, &state.sections[2]);
        biquadProcessFloat (y, sections[3], y, n, &state.sections[3]);

        const auto* c = cosines[channel];
        const auto* s = sines[channel];

        for (std::size_t i = 0; i < numSamples; ++i)
            x[i] = x[i] * c[i] - y[i] * s[i];
    });
}

} // namespace Zenket::DSP
