#include "framework/units/FrequencyShifter.h"

#include "framework/dsp/VectorOps.h"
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
    /** Two doubles side by side: a section of each branch, in one register. Each lane does
        exactly the arithmetic of a lone section, so the results are those of four separate
        sections, computed two at a time. */
    using Lanes = double __attribute__ ((vector_size (16)));

    /** One all-pass section of each branch in direct form I, in double precision: only the
        two output terms recur, so the recursion from sample to sample is one multiply and
        one add. */
    struct SectionPair
    {
        Lanes b0, b1, b2, a1, a2;
        Lanes x1, x2, y1, y2;

        Lanes run (Lanes x) noexcept
        {
            const auto independent = b0 * x + b1 * x1 + b2 * x2 - a2 * y2;
            const auto y = independent - a1 * y1;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    /** Section `first` of the first branch beside section `second` of the second. */
    SectionPair load (const float (&sections)[4][5], const std::array<FrequencyShifter::SectionMemory, 4>& memory,
                      std::size_t first, std::size_t second) noexcept
    {
        const auto pair = [&] (std::size_t k) -> Lanes { return Lanes { sections[first][k], sections[second][k] }; };
        const auto& m = memory[first];
        const auto& n = memory[second];

        return { pair (0), pair (1), pair (2), pair (3), pair (4),
                 Lanes { m.x1, n.x1 }, Lanes { m.x2, n.x2 }, Lanes { m.y1, n.y1 }, Lanes { m.y2, n.y2 } };
    }

    /** Lane 0 into section `first`, lane 1 into section `second`, settled. */
    void store (const SectionPair& pair, std::array<FrequencyShifter::SectionMemory, 4>& memory,
                std::size_t first, std::size_t second) noexcept
    {
        memory[first] = { settledMemory (pair.x1[0]), settledMemory (pair.x2[0]), settledMemory (pair.y1[0]), settledMemory (pair.y2[0]) };
        memory[second] = { settledMemory (pair.x1[1]), settledMemory (pair.x2[1]), settledMemory (pair.y1[1]), settledMemory (pair.y2[1]) };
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

        // The two branches run side by side, sample by sample: they are independent, so
        // each step does a section of both at once.
        auto& memory = channelStates[channel].sections;
        auto front = load (sections, memory, 0, 2);
        auto back = load (sections, memory, 1, 3);

        const auto* c = cosines[channel];
        const auto* s = sines[channel];

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            const auto input = (double) x[i];
            const auto branches = back.run (front.run (Lanes { input, input }));
            x[i] = (float) (branches[0] * (double) c[i] - branches[1] * (double) s[i]);
        }

        store (front, memory, 0, 2);
        store (back, memory, 1, 3);
    });
}

} // namespace Zenket::DSP
