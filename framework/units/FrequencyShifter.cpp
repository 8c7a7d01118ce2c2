#include "framework/units/FrequencyShifter.h"

#include "framework/units/CosOscillator.h"
#include "framework/units/UnitHelpers.h"

#include <cmath>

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
        channelStates[channel] = {};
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

namespace
{
    /** One all-pass section in direct form I, in double precision: only the two output
        terms recur, so the recursion from sample to sample is one multiply and one add. */
    struct Section
    {
        double b0, b1, b2, a1, a2;
        FrequencyShifter::SectionMemory memory;

        double run (double x) noexcept
        {
            auto& m = memory;
            const auto independent = b0 * x + b1 * m.x1 + b2 * m.x2 - a2 * m.y2;
            const auto y = independent - a1 * m.y1;
            m = { x, m.x1, y, m.y1 };
            return y;
        }
    };

    Section load (const float (&coefficients)[5], const FrequencyShifter::SectionMemory& memory) noexcept
    {
        return { coefficients[0], coefficients[1], coefficients[2], coefficients[3], coefficients[4], memory };
    }

    /** The memory circulates: a NaN or infinity would never leave it, and a decaying tail
        would end in denormals. */
    void store (const Section& section, FrequencyShifter::SectionMemory& memory) noexcept
    {
        const auto settle = [] (double value)
        {
            return std::isfinite (value) && std::fabs (value) >= 1.0e-30 ? value : 0.0;
        };

        const auto& m = section.memory;
        memory = { settle (m.x1), settle (m.x2), settle (m.y1), settle (m.y2) };
    }
} // namespace

void FrequencyShifter::processPiece (FrequencyShifterData& data, std::size_t offset, std::size_t numSamples,
                                     ChannelRange range)
{
    auto cosines = takeBufferArray();
    auto sines = takeBufferArray();

    range = limitedTo (range, cosines.getNumChannels());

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

        // The four sections run side by side, sample by sample: the two branches are
        // independent, so their recursions overlap instead of queueing one after another.
        auto& state = channelStates[channel];
        auto first0 = load (sections[0], state.sections[0]);
        auto first1 = load (sections[1], state.sections[1]);
        auto second0 = load (sections[2], state.sections[2]);
        auto second1 = load (sections[3], state.sections[3]);

        const auto* c = cosines[channel];
        const auto* s = sines[channel];

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            const auto input = (double) x[i];
            const auto firstBranch = first1.run (first0.run (input));
            const auto secondBranch = second1.run (second0.run (input));
            x[i] = (float) (firstBranch * (double) c[i] - secondBranch * (double) s[i]);
        }

        store (first0, state.sections[0]);
        store (first1, state.sections[1]);
        store (second0, state.sections[2]);
        store (second1, state.sections[3]);
    });
}

} // namespace Zenket::DSP
