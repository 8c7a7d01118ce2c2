#include "framework/dsp/PlayHeadInfo.h"
#include "framework/modulation/LfoModulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace Zenket::DSP
{
namespace
{

ParameterId id (std::int64_t index) { return ParameterId::of (index); }

/** Constant parameter values by index; those listed in asBuffers come as a buffer that
    holds the value in every sample, as a ramping parameter's would. */
class Values : public ParameterValueSource
{
public:
    ValueContainer getBlockValue (ParameterId parameterId, VoiceKey) override
    {
        const auto value = values.at (parameterId.index);

        if (asBuffers.count (parameterId.index) == 0)
            return ValueContainer (value);

        auto& buffer = buffers[parameterId.index];
        buffer.assign (4096, value);
        return ValueContainer (value, buffer.data());
    }

    std::map<std::int64_t, float> values;
    std::set<std::int64_t> asBuffers;
    std::map<std::int64_t, std::vector<float>> buffers;
};

// The product's layout of one LFO: parameters at 0..9, no offset, reset signal or retrigger.
constexpr std::int64_t visualizer = 0, freeRate = 1, syncRate = 2, curve = 3, phase = 4, timeOffset = 5,
                       smooth = 6, waveform = 7, syncMode = 8, noTriplets = 9;

LfoModulator::Ids productIds (bool withPhase = true)
{
    return { id (visualizer), id (freeRate), id (syncRate), withPhase ? id (phase) : ParameterId {}, id (timeOffset),
             ParameterId {}, id (curve), id (smooth), ParameterId {}, id (waveform), ParameterId {}, id (syncMode),
             id (noTriplets) };
}

/** An LFO source over two channels at rate, with the given values on its parameters. */
struct LfoRig
{
    LfoRig (std::map<std::int64_t, float> settings, float sampleRate, bool withPhase = true)
        : source ("LFO", productIds (withPhase))
    {
        values->values = { { freeRate, 1.0f }, { syncRate, 0.5f }, { curve, 0.0f }, { phase, 0.0f },
                           { timeOffset, 0.0f }, { smooth, 0.0f } };

        for (const auto& [index, value] : settings)
            values->values[index] = value;

        source.setParameterList (values);
        source.setPlayHeadInfo (&info, nullptr);
        source.prepare (2, sampleRate);
        source.ensureBufferPool();
    }

    /** Runs n samples in blocks of blockSize; returns both channels. */
    std::array<std::vector<float>, 2> run (std::size_t n, std::size_t blockSize = 4096)
    {
        std::array<std::vector<float>, 2> out { std::vector<float> (n), std::vector<float> (n) };

        for (std::size_t done = 0; done < n; done += blockSize)
        {
            const auto length = std::min (blockSize, n - done);
            float* channels[] { out[0].data() + done, out[1].data() + done };
            ModulatorData record;
            record.output = BlockBus (0.0f, nullptr, channels);
            source.process (record, length, { 0, 1, false });

            // Alike channels come as the first one's samples (the second left unwritten).
            if (record.channelsAlike)
                std::copy (channels[0], channels[0] + length, channels[1]);
        }

        return out;
    }

    std::shared_ptr<Values> values = std::make_shared<Values>();
    PlayHeadInfo info;
    LfoModulator source;
};

/** The sample indices where a rising saw falls back through its middle (a wrap of the
    phase; the anti-click filter spreads the fall over a few samples). */
std::vector<std::size_t> wraps (const std::vector<float>& saw)
{
    std::vector<std::size_t> found;

    for (std::size_t i = 1; i < saw.size(); ++i)
        if (saw[i - 1] >= 0.5f && saw[i] < 0.5f)
            found.push_back (i);

    return found;
}

TEST (LfoModulator, SyncedRatesFollowTheTempoAndTheTripletSwitch)
{
    constexpr float sampleRate = 44100.0f;

    struct Case
    {
        const char* name;
        float noteLength;
        bool noTriplets;
        double bpm;
        double expectedHz;
    };

    const Case cases[] = {
        { "1/4 at 120", 0.25f, false, 120.0, 2.0 },
        { "1/2 at 120", 0.5f, false, 120.0, 1.0 },
        { "128/1 at 120", 128.0f, false, 120.0, 1.0 / 256.0 },
        { "1/4 at 90", 0.25f, false, 90.0, 1.5 },
        { "1/3 with triplets", 1.0f / 3.0f, false, 120.0, 1.5 },
        { "1/3 without triplets plays 1/4", 1.0f / 3.0f, true, 120.0, 2.0 },
        { "1/6 without triplets plays 1/8", 1.0f / 6.0f, true, 120.0, 4.0 },
        { "1/12 without triplets plays 1/16", 1.0f / 12.0f, true, 120.0, 8.0 },
        { "1/24 without triplets plays 1/32", 1.0f / 24.0f, true, 120.0, 16.0 },
        { "1/64 without triplets stays", 1.0f / 64.0f, true, 120.0, 32.0 },
        { "1/32 without triplets stays", 1.0f / 32.0f, true, 120.0, 16.0 },
        { "3/8 without triplets stays", 0.375f, true, 120.0, 2.0 / 1.5 },
        { "5/16 without triplets stays", 0.3125f, true, 120.0, 2.0 / 1.25 },
        { "tempo 0 falls back to 120", 0.25f, false, 0.0, 2.0 },
        { "tempo NaN falls back to 120", 0.25f, false, std::numeric_limits<double>::quiet_NaN(), 2.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LfoRig rig ({ { syncRate, c.noteLength } }, sampleRate);
        rig.info.bpm = c.bpm;
        EXPECT_TRUE (rig.source.discreteParameterChanged (id (waveform), 2.0f));   // rising saw
        EXPECT_TRUE (rig.source.discreteParameterChanged (id (syncMode), 1.0f));
        EXPECT_TRUE (rig.source.discreteParameterChanged (id (noTriplets), c.noTriplets ? 1.0f : 0.0f));

        // The saw starts its cycle at phase 0: the k-th wrap falls at k periods.
        const auto period = (double) sampleRate / c.expectedHz;
        const auto count = c.expectedHz < 0.1 ? 1 : 3;
        const auto out = rig.run ((std::size_t) (period * (count + 0.5)));
        const auto found = wraps (out[0]);

        ASSERT_EQ (found.size(), (std::size_t) count);

        // The anti-click filter delays each fall through the middle by about 10 samples.
        for (int k = 0; k < count; ++k)
            EXPECT_NEAR ((double) found[(std::size_t) k], period * (k + 1), 12.0 + period * 1.0e-6) << k;

        for (std::size_t k = 1; k < found.size(); ++k)
            EXPECT_NEAR ((double) (found[k] - found[k - 1]), period, 1.0) << k;
    }
}

TEST (LfoModulator, OutputStaysWithinZeroToOneForEveryWaveformCurveAndSmoothing)
{
    for (int shape = 0; shape <= 5; ++shape)
        for (const auto bend : { -0.99f, 0.0f, 0.99f })
            for (const auto smoothing : { 0.0f, 20.0f, 500.0f })
            {
                SCOPED_TRACE (testing::Message() << "waveform " << shape << ", curve " << bend << ", smooth " << smoothing);
                LfoRig rig ({ { freeRate, 40.0f }, { curve, bend }, { smooth, smoothing }, { phase, 0.3f } }, 48000.0f);
                rig.source.discreteParameterChanged (id (waveform), (float) shape);
                const auto out = rig.run (48000, 441);

                for (const auto& channel : out)
                {
                    const auto [low, high] = std::minmax_element (channel.begin(), channel.end());
                    EXPECT_GE (*low, 0.0f);
                    EXPECT_LE (*high, 1.0f);

                    // It moves: the check above is not met by a silent source.
                    EXPECT_GT (*high - *low, smoothing == 0.0f ? 0.3f : 0.0001f);
                }
            }
}

TEST (LfoModulator, EachWaveformStartsItsCycleWhereItShould)
{
    // Cos and Tri start at their zero crossing going up (phase 0.75 of their own cycle),
    // the saws and the square at phase 0. Free at 2 Hz, phase p cycles after the start.
    constexpr double sampleRate = 48000.0, rate = 2.0, pi = 3.14159265358979323846;

    struct Case
    {
        const char* name;
        int waveform;
        double (*shape) (double p);
    };

    const Case cases[] {
        { "Cos", 0, [] (double p) { return std::cos (2.0 * pi * (p + 0.75)); } },
        { "Tri", 1, [] (double p) { const auto q = std::fmod (p + 0.75, 1.0); return 1.0 - 4.0 * std::min (q, 1.0 - q); } },
        { "Saw", 2, [] (double p) { return 2.0 * p - 1.0; } },
        { "iSaw", 3, [] (double p) { return 1.0 - 2.0 * p; } },
        { "Square", 4, [] (double p) { return p < 0.5 ? 1.0 : -1.0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LfoRig rig ({ { freeRate, (float) rate } }, (float) sampleRate);
        rig.source.discreteParameterChanged (id (waveform), (float) c.waveform);
        const auto out = rig.run (24000, 256);

        // The anti-click filter lags by a few samples and needs a few to rise from rest;
        // the square's edge at half a cycle is left out.
        for (std::size_t i = 100; i < 11900; ++i)
        {
            const auto expected = 0.5 + 0.5 * c.shape (rate * (double) i / sampleRate);
            ASSERT_NEAR (out[0][i], expected, 5.0e-3) << i;
        }
    }
}

TEST (LfoModulator, ThePhaseSpreadPutsChannelOneAheadByThePhase)
{
    constexpr float sampleRate = 48000.0f;
    constexpr std::size_t period = 4800;   // 10 Hz

    // A positive spread p puts channel 1 p cycles ahead of channel 0, a negative one behind.
    for (const auto spread : { 0.5f, 0.25f, -0.25f })
    {
        SCOPED_TRACE (testing::Message() << "spread " << spread);
        LfoRig rig ({ { freeRate, 10.0f }, { phase, spread } }, sampleRate);
        EXPECT_FALSE (rig.source.hasSingleOutput());
        const auto out = rig.run (3 * period, 64);
        const auto ahead = (std::size_t) std::lround ((spread < 0.0f ? spread + 1.0f : spread) * (float) period);

        // The cosine (mapped to 0..1) on the left, shifted by the spread, is the right.
        float largestGap = 0.0f;

        for (std::size_t i = period; i < 2 * period; ++i)
        {
            ASSERT_NEAR (out[1][i], out[0][i + ahead], 1.0e-3f) << i;
            largestGap = std::max (largestGap, std::abs (out[1][i] - out[0][i]));
        }

        EXPECT_GT (largestGap, std::abs (spread) == 0.5f ? 0.95f : 0.65f);
    }

    // Phase 0 moves the channels together.
    LfoRig together ({ { freeRate, 10.0f }, { phase, 0.0f } }, sampleRate);
    const auto same = together.run (period, 64);
    EXPECT_EQ (same[0], same[1]);

    // Without a phase parameter the source reports one output.
    LfoRig single ({ { freeRate, 10.0f } }, sampleRate, false);
    EXPECT_TRUE (single.source.hasSingleOutput());
}

TEST (LfoModulator, ChannelsThatComputeAlikeRunOnceExactlyAsEachOnItsOwn)
{
    // A stereo spread of 0 gives both channels the same samples: the unit runs the first and
    // hands its output and state to the second. The reference reads the spread as a buffer,
    // which always runs every channel, and must agree bit for bit, also after the spread
    // moved away and back (the channels' filter memories then differ for a while) and with
    // blocks of every length.
    struct Case
    {
        const char* name;
        int waveform;
        float smoothing;
        int syncMode;
        std::size_t blockSize;
    };

    const Case cases[] {
        { "Cos, free, 256", 0, 0.0f, 0, 256 },
        { "Tri, smoothed, 37", 1, 40.0f, 0, 37 },
        { "Saw, synced, 64", 2, 0.0f, 1, 64 },
        { "Square, smoothed, synced, 1", 4, 5.0f, 1, 1 },
        { "iSaw, beat, 4096", 3, 0.0f, 2, 4096 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::map<std::int64_t, float> settings { { freeRate, 7.0f }, { syncRate, 0.0625f }, { smooth, c.smoothing } };
        LfoRig shared (settings, 48000.0f);
        LfoRig reference (settings, 48000.0f);
        reference.values->asBuffers = { phase };

        for (auto* rig : { &shared, &reference })
        {
            rig->info.isPlaying = true;
            rig->info.bpm = 100.0;
            rig->source.discreteParameterChanged (id (waveform), (float) c.waveform);
            rig->source.discreteParameterChanged (id (syncMode), (float) c.syncMode);
        }

        // The spread over time: 0, then away and back, in pieces of 3000 samples.
        const float spreads[] { 0.0f, 0.0f, 0.3f, -0.1f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f };
        std::size_t sharedCalls = 0;

        for (std::size_t piece = 0; piece < std::size (spreads); ++piece)
        {
            for (auto* rig : { &shared, &reference })
                rig->values->values[phase] = spreads[piece];

            for (std::size_t done = 0; done < 3000; done += c.blockSize)
            {
                const auto length = std::min (c.blockSize, 3000 - done);
                const auto fast = shared.run (length, length);
                const auto full = reference.run (length, length);
                ASSERT_EQ (fast[0], full[0]) << "piece " << piece << ", sample " << done;
                ASSERT_EQ (fast[1], full[1]) << "piece " << piece << ", sample " << done;
                ASSERT_FALSE (reference.source.getLfo().sharedFirstChannel());

                if (shared.source.getLfo().sharedFirstChannel())
                {
                    ++sharedCalls;
                    ASSERT_EQ (spreads[piece], 0.0f);
                }
            }
        }

        // The shortcut ran (before the spread first moved, at least).
        EXPECT_GT (sharedCalls, 0u);
    }
}

TEST (LfoModulator, ReportsItsParametersAndDisplay)
{
    LfoModulator source ("LFO", productIds());
    EXPECT_EQ (source.getParameterId(), id (visualizer));
    EXPECT_EQ (source.getParameterIds(), (std::vector<ParameterId> { id (freeRate), id (syncRate), id (phase), id (timeOffset),
                                                                     id (curve), id (smooth) }));
    EXPECT_FALSE (source.discreteParameterChanged (id (freeRate), 3.0f));
    EXPECT_TRUE (source.discreteParameterChanged (id (waveform), 4.4f));
    EXPECT_EQ (source.getLfo().getWaveform(), 4);

    // NaN reads as 0: the first waveform, and no undefined conversion.
    EXPECT_TRUE (source.discreteParameterChanged (id (waveform), std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ (source.getLfo().getWaveform(), 0);
}

} // namespace
} // namespace Zenket::DSP
