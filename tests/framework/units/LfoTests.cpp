#include "framework/units/Lfo.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

/** One channel of an LFO unit at 48 kHz; with neutral set, its record carries an amplitude
    of 1 and an offset of -0 as buffers, which change no value but take the general limit. */
struct LfoUnit
{
    explicit LfoUnit (int waveform, bool neutral)
        : withNeutral (neutral)
    {
        lfo->prepare (1, 48000.0f);
        attachPool (*lfo);
        lfo->setWaveform (waveform);
    }

    std::vector<float> run (std::size_t n, float frequency)
    {
        std::vector<float> out (n), ones (n, 1.0f), minusZeros (n, -0.0f);
        LfoData data;
        data.output = BlockBus (0.0f, out.data());
        data.freeRate.set (ValueContainer (frequency));
        data.timeOffset.set (ValueContainer (0.0f));

        if (withNeutral)
        {
            data.amplitude.set (ValueContainer (1.0f, ones.data()));
            data.offset.set (ValueContainer (-0.0f, minusZeros.data()));
        }

        lfo->process (data, n, { 0, 0, false });
        return out;
    }

    bool withNeutral;
    std::shared_ptr<Lfo> lfo = std::make_shared<Lfo>();
};

TEST (Lfo, TheLimitWithoutAmplitudeOrOffsetMatchesTheGeneralOne)
{
    // The anti-click filter rings past -1..1 after each edge of a fast square or saw: the
    // limit must cut it exactly as the general path does with a neutral amplitude and offset.
    struct Case
    {
        int waveform;
        float rate;
        std::size_t blockSize;
    };

    const Case cases[] { { Lfo::square, 40.0f, 256 }, { Lfo::saw, 33.0f, 37 }, { Lfo::inverseSaw, 21.0f, 1 },
                         { Lfo::cosine, 40.0f, 4096 }, { Lfo::triangle, 17.0f, 100 } };

    for (const auto& c : cases)
    {
        LfoUnit fast (c.waveform, false), general (c.waveform, true);
        auto reachedLimit = false;

        for (std::size_t done = 0; done < 12000; done += c.blockSize)
        {
            const auto a = fast.run (c.blockSize, c.rate);
            const auto b = general.run (c.blockSize, c.rate);
            ASSERT_EQ (a, b) << "waveform " << c.waveform << ", sample " << done;

            for (const auto x : a)
            {
                ASSERT_TRUE (x >= -1.0f && x <= 1.0f) << x;
                reachedLimit = reachedLimit || std::fabs (x) == 1.0f;
            }
        }

        if (c.waveform == Lfo::square || c.waveform == Lfo::saw)
        {
            EXPECT_TRUE (reachedLimit) << "waveform " << c.waveform;
        }
    }
}

} // namespace
} // namespace Zenket::DSP
