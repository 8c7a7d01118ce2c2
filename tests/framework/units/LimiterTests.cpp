#include "framework/units/Limiter.h"

#include "framework/dsp/Conversions.h"
#include "framework/units/PeakAnalyser.h"
#include "tests/framework/units/ScopedFlushToZero.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

constexpr float sampleRate = 48000.0f;
constexpr auto infinity = std::numeric_limits<float>::infinity();
constexpr auto lowest = std::numeric_limits<float>::lowest();

using Channels = std::vector<std::vector<float>>;

/** Runs channels through a limiter in blocks, with constant threshold and release. */
void run (Limiter& limiter, Channels& channels, float threshold, float release, std::int64_t lookAhead,
          std::size_t blockSize)
{
    std::vector<float*> pointers;

    for (auto& channel : channels)
        pointers.push_back (channel.data());

    const auto total = channels[0].size();

    for (std::size_t start = 0; start < total; start += blockSize)
    {
        LimiterData data;
        data.inOut.setValues (ValueContainer (0.0f, nullptr, pointers.data(), start));
        data.threshold.set (ValueContainer (threshold));
        data.release.set (ValueContainer (release));
        data.lookAhead = lookAhead;
        limiter.process (data, std::min (blockSize, total - start), { 0, channels.size() - 1, false });
    }
}

Channels noise (std::size_t numChannels, std::size_t length, float peak, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> distribution (-peak, peak);
    Channels channels (numChannels, std::vector<float> (length));

    for (auto& channel : channels)
        for (auto& x : channel)
            x = distribution (random);

    return channels;
}

float largestMagnitude (const Channels& channels)
{
    float largest = 0.0f;

    for (const auto& channel : channels)
        for (auto x : channel)
            largest = std::max (largest, std::fabs (x));

    return largest;
}

//==============================================================================
TEST (Limiter, PeaksUpToFourComeOutAtMostOne)
{
    ScopedFlushToZero ftz;

    for (std::int64_t lookAhead : { 0, 1, 16, 512 })
    {
        Limiter limiter;
        limiter.prepare (2, sampleRate);

        auto channels = noise (2, 20000, 4.0f, 5);
        channels[1][777] = -4.0f;
        channels[0][12345] = 4.0f;

        run (limiter, channels, 0.0f, 100.0f, lookAhead, 512);

        EXPECT_LE (largestMagnitude (channels), 1.0f) << "look-ahead " << lookAhead;
    }
}

TEST (Limiter, GainTraceFollowsAOnePoleRelease)
{
    ScopedFlushToZero ftz;

    // 200 samples at 4 (12 dB over), then a steady 0.5: the reduction of -12.04 dB is taken
    // at once and then releases towards 0 with c = 1000 / (100 ms x 48 kHz) per sample.
    constexpr std::size_t length = 30000;
    Channels channels (2, std::vector<float> (length, 0.5f));

    for (std::size_t i = 0; i < 200; ++i)
        channels[0][i] = 4.0f;

    const auto input = channels;

    Limiter limiter;
    limiter.prepare (2, sampleRate);
    run (limiter, channels, 0.0f, 100.0f, 0, 441);

    const auto c = 1000.0 / (100.0 * (double) sampleRate);
    double state = 0.0;

    for (std::size_t i = 0; i < length; ++i)
    {
        const auto peak = std::max (std::fabs ((double) input[0][i]), std::fabs ((double) input[1][i]));
        const auto target = std::min (0.0, -20.0 * std::log10 (peak));
        state = target > state ? state + (target - state) * c : target;

        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            const auto measured = 20.0 * std::log10 ((double) channels[ch][i] / (double) input[ch][i]);
            ASSERT_NEAR (measured, state, 0.01) << "channel " << ch << ", sample " << i;
        }
    }

    EXPECT_NEAR (channels[0][0], 1.0f, 1.0e-5f) << "the peak is scaled to the threshold";
    EXPECT_NEAR (limiter.getReleaseState(), state, 0.01);
}

TEST (Limiter, AResetForgetsTheReductionStillReleasing)
{
    ScopedFlushToZero ftz;

    // A peak 12 dB over, then a reset: what follows below the threshold passes as it does
    // through a fresh limiter, with no release left from before.
    Limiter limiter;
    limiter.prepare (2, sampleRate);
    Channels loud (2, std::vector<float> (200, 4.0f));
    run (limiter, loud, 0.0f, 100.0f, 0, 200);
    ASSERT_LT (limiter.getReleaseState(), -12.0f);

    limiter.resetAll();
    EXPECT_EQ (limiter.getReleaseState(), 0.0f);

    Channels quiet (2, std::vector<float> (4800, 0.5f));
    const auto input = quiet;
    run (limiter, quiet, 0.0f, 100.0f, 0, 480);
    EXPECT_EQ (quiet, input);
}

TEST (Limiter, SignalsBelowTheThresholdPassBitExact)
{
    struct Case
    {
        float threshold;
        float peak;
        std::int64_t lookAhead;
    };

    const Case cases[] = { { 0.0f, 1.0f, 0 }, { 0.0f, 0.999f, 0 }, { -6.0f, 0.4f, 0 }, { 0.0f, 0.9f, 32 } };

    for (const auto& c : cases)
    {
        Limiter limiter;
        limiter.prepare (2, sampleRate);

        auto channels = noise (2, 5000, c.peak, 9);
        const auto input = channels;
        run (limiter, channels, c.threshold, 100.0f, c.lookAhead, 300);

        // The look-ahead delays the audio and changes nothing else.
        const auto l = (std::size_t) c.lookAhead;

        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < 5000; ++i)
                ASSERT_EQ (channels[ch][i], i < l ? 0.0f : input[ch][i - l])
                    << "threshold " << c.threshold << ", look-ahead " << l << ", sample " << i;

        EXPECT_EQ (limiter.getReleaseState(), 0.0f);
    }
}

TEST (Limiter, NonFiniteSamplesComeOutAsZeroAndLeaveTheOtherChannelAlone)
{
    ScopedFlushToZero ftz;

    // Quiet noise passes as it is; loud noise is limited, the bad samples still 0 (a NaN on
    // the right beside a loud left one as well, which the peak does not show).
    for (const auto peak : { 0.5f, 2.5f })
    for (std::int64_t lookAhead : { 0, 8 })
    {
        Limiter limiter;
        limiter.prepare (2, sampleRate);

        auto channels = noise (2, 3000, peak, 4);
        channels[0][100] = infinity;
        channels[0][200] = -infinity;
        channels[0][300] = std::numeric_limits<float>::quiet_NaN();
        channels[1][400] = infinity;
        channels[1][500] = std::numeric_limits<float>::quiet_NaN();
        // Delayed by the look-ahead into a call whose own samples are all finite.
        channels[1][1020] = std::numeric_limits<float>::quiet_NaN();

        if (peak > 1.0f)
        {
            channels[0][600] = 2.0f;
            channels[1][600] = std::numeric_limits<float>::quiet_NaN();
        }

        const auto input = channels;

        run (limiter, channels, 0.0f, 100.0f, lookAhead, 256);

        const auto l = (std::size_t) lookAhead;

        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            for (std::size_t i = l; i < 3000; ++i)
            {
                const auto x = input[ch][i - l];
                const auto where = [&] { return "peak " + std::to_string (peak) + ", look-ahead " + std::to_string (l) + ", channel "
                                                + std::to_string (ch) + ", sample " + std::to_string (i); };

                if (! std::isfinite (x))
                {
                    ASSERT_EQ (channels[ch][i], 0.0f) << where();
                }
                else if (peak < 1.0f)
                {
                    ASSERT_EQ (channels[ch][i], x) << where();
                }
                else
                {
                    ASSERT_LE (std::fabs (channels[ch][i]), 1.0f) << where();
                }
            }
        }

        if (peak < 1.0f)
        {
            EXPECT_EQ (limiter.getReleaseState(), 0.0f);
        }
    }
}

TEST (Limiter, SilenceAndTheLowestThreshold)
{
    {
        Limiter limiter;
        limiter.prepare (2, sampleRate);

        Channels silence (2, std::vector<float> (1000, 0.0f));
        run (limiter, silence, 0.0f, 100.0f, 0, 1000);

        EXPECT_EQ (largestMagnitude (silence), 0.0f);
        EXPECT_EQ (limiter.getReleaseState(), 0.0f);
    }

    {
        ScopedFlushToZero ftz;

        Limiter limiter;
        limiter.prepare (2, sampleRate);

        auto channels = noise (2, 1000, 0.8f, 2);
        run (limiter, channels, lowest, 100.0f, 0, 1000);

        EXPECT_EQ (largestMagnitude (channels), 0.0f);
    }
}

TEST (Limiter, LookAheadReducesAPeakBeforeItArrives)
{
    ScopedFlushToZero ftz;

    constexpr std::int64_t lookAhead = 32;
    constexpr std::size_t at = 1000 + (std::size_t) lookAhead;

    Limiter limiter;
    limiter.prepare (2, sampleRate);

    Channels channels (2, std::vector<float> (2000, 0.5f));
    channels[0][1000] = 4.0f;
    run (limiter, channels, 0.0f, 100.0f, lookAhead, 128);

    // The peak arrives L samples late with its full reduction of a quarter, on both
    // channels: the gain brings it to the threshold, not the clip.
    EXPECT_NEAR (channels[0][at], 1.0f, 1.0e-4f);
    EXPECT_NEAR (channels[1][at], 0.125f, 1.0e-5f);

    // The reduction fades in over the L samples before it.
    EXPECT_EQ (channels[1][1000], 0.5f);
    EXPECT_LT (channels[1][1001], 0.5f);
    EXPECT_GT (channels[1][at - 1], 0.125f);
    EXPECT_LT (channels[1][at - 1], 0.135f);
}

TEST (Limiter, LookAheadBeyondTheBoundIsTakenAtTheBound)
{
    ScopedFlushToZero ftz;

    Limiter beyond, atBound;
    beyond.prepare (2, sampleRate);
    atBound.prepare (2, sampleRate);

    auto a = noise (2, 12000, 3.0f, 8);
    auto b = a;
    run (beyond, a, 0.0f, 50.0f, 100000, 4096);
    run (atBound, b, 0.0f, 50.0f, Limiter::maxLookAhead, 4096);

    EXPECT_EQ (a, b);
    EXPECT_LE (largestMagnitude (a), 1.0f);
}

TEST (Limiter, LongCallsMatchShortOnes)
{
    ScopedFlushToZero ftz;

    Limiter whole, blocks;
    whole.prepare (2, sampleRate);
    blocks.prepare (2, sampleRate);

    auto a = noise (2, 10000, 2.5f, 6);
    auto b = a;
    run (whole, a, -3.0f, 20.0f, 64, 10000);
    run (blocks, b, -3.0f, 20.0f, 64, 999);

    EXPECT_EQ (a, b);
}

TEST (Limiter, PerSampleThresholdLimitsToTheCurrentCeiling)
{
    ScopedFlushToZero ftz;

    Limiter limiter;
    limiter.prepare (2, sampleRate);

    auto channels = noise (2, 4000, 3.0f, 12);
    std::vector<float> threshold (4000);

    for (std::size_t i = 0; i < 4000; ++i)
        threshold[i] = i < 2000 ? -12.0f : -3.0f;

    std::vector<float*> pointers { channels[0].data(), channels[1].data() };
    LimiterData data;
    data.inOut.setValues (ValueContainer (0.0f, nullptr, pointers.data()));
    data.threshold.set (ValueContainer (threshold[0], threshold.data()));
    data.release.set (ValueContainer (100.0f));
    limiter.process (data, 4000, { 0, 1, false });

    for (std::size_t ch = 0; ch < 2; ++ch)
        for (std::size_t i = 0; i < 4000; ++i)
            ASSERT_LE (std::fabs (channels[ch][i]), std::pow (10.0f, threshold[i] / 20.0f) * 1.0001f) << i;
}

TEST (Limiter, SingleBufferBusIsLimitedAsChannelZero)
{
    ScopedFlushToZero ftz;

    Limiter limiter;
    limiter.prepare (2, sampleRate);

    std::vector<float> mono (1000, 0.25f);
    mono[10] = 2.0f;

    LimiterData data;
    data.inOut.setValues (ValueContainer (0.0f, mono.data()));
    data.threshold.set (ValueContainer (0.0f));
    data.release.set (ValueContainer (100.0f));
    limiter.process (data, 1000, { 0, 1, false });

    EXPECT_NEAR (mono[10], 1.0f, 1.0e-5f);
    EXPECT_NEAR (mono[11], 0.125f, 1.0e-4f);
    EXPECT_EQ (mono[9], 0.25f);
}


TEST (Limiter, AConstantThresholdGivesWhatTheSameThresholdPerSampleGives)
{
    // A single threshold lets a quiet call pass untouched, and takes the logarithm of loud
    // peaks only; the same threshold as a buffer always takes the full path. Both must give
    // the same samples, whatever the signal holds near the ceiling, and not finite, for a
    // quiet signal and for one that crosses the ceiling at random.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const float specials[] { 0.99998f, -0.99998f, 0.999995f, 1.0f, -1.0f, 1.5f, nan, infinity, -infinity, 1.0e-40f, -0.0f };

    struct Case
    {
        float threshold, loudness;
    };

    // Quiet and loud, at the product's 0 dB and at thresholds whose ceiling is not a power of
    // ten's round value: a loud signal meets its ceiling there.
    const Case cases[] { { 0.0f, 0.9f }, { -6.0f, 0.9f }, { 0.0f, 1.6f }, { -6.0f, 1.6f }, { -13.7f, 2.5f }, { 4.3f, 1.2f } };

    for (const auto special : specials)
    {
        for (const auto [threshold, loudness] : cases)
        {
            const auto level = std::pow (10.0f, threshold / 20.0f) * loudness;
            auto constant = noise (2, 3000, level, 31);

            // One sample of the special value, scaled to the threshold, late in one call.
            constant[1][1700] = std::isfinite (special) ? special * std::pow (10.0f, threshold / 20.0f) : special;
            auto perSample = constant;

            Limiter first, second;
            first.prepare (2, sampleRate);
            second.prepare (2, sampleRate);
            run (first, constant, threshold, 50.0f, 0, 256);

            std::vector<float> thresholds (3000, threshold);
            std::vector<float*> pointers { perSample[0].data(), perSample[1].data() };

            for (std::size_t start = 0; start < 3000; start += 256)
            {
                LimiterData data;
                data.inOut.setValues (ValueContainer (0.0f, nullptr, pointers.data(), start));
                data.threshold.set (ValueContainer (0.0f, thresholds.data() + start));
                data.release.set (ValueContainer (50.0f));
                second.process (data, std::min<std::size_t> (256, 3000 - start), { 0, 1, false });
            }

            for (std::size_t ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < 3000; ++i)
                    ASSERT_EQ (constant[ch][i], perSample[ch][i])
                        << "special " << special << ", loudness " << loudness << ", threshold " << threshold << ", channel " << ch
                        << ", sample " << i;

            EXPECT_EQ (first.getReleaseState(), second.getReleaseState());
        }
    }
}

TEST (Limiter, AReleaseOfZeroAsABufferLimitsAsTheSingleValueAtEveryRate)
{
    // The host's split decides whether the release comes as one value or as a buffer: a
    // release of 0 must recover at once either way, at 192 kHz too.
    for (const auto rate : { 48000.0f, 192000.0f })
    {
        auto single = noise (2, 3000, 2.0f, 47);
        auto buffered = single;

        Limiter first, second;
        first.prepare (2, rate);
        second.prepare (2, rate);
        run (first, single, 0.0f, 0.0f, 0, 256);

        std::vector<float> releases (3000, 0.0f);
        std::vector<float*> pointers { buffered[0].data(), buffered[1].data() };

        for (std::size_t start = 0; start < 3000; start += 256)
        {
            LimiterData data;
            data.inOut.setValues (ValueContainer (0.0f, nullptr, pointers.data(), start));
            data.threshold.set (ValueContainer (0.0f));
            data.release.set (ValueContainer (0.0f, releases.data() + start));
            second.process (data, std::min<std::size_t> (256, 3000 - start), { 0, 1, false });
        }

        EXPECT_EQ (single, buffered) << rate;
    }
}

TEST (Limiter, AThresholdMovedAfterManyConstantCallsLimitsAsThePerSamplePathDoes)
{
    // The quiet-call check keeps its limit while the threshold stands still: a threshold
    // lowered (or raised) after many calls must limit from the next call on, holding every
    // sample to the new ceiling as the same thresholds given per sample do (their ceilings
    // come from the vector conversion, which may round the last bit apart).
    const float thresholds[] { 0.0f, -6.0f, -6.0f, 0.0f, -12.0f, -0.0f, -3.0f };
    constexpr std::size_t callsEach = 12, blockSize = 64;
    constexpr auto total = std::size (thresholds) * callsEach * blockSize;

    auto constant = noise (2, total, 0.7f, 43);
    auto perSample = constant;
    std::vector<float> values (total);
    std::vector<float*> a { constant[0].data(), constant[1].data() }, b { perSample[0].data(), perSample[1].data() };

    Limiter first, second;
    first.prepare (2, sampleRate);
    second.prepare (2, sampleRate);

    for (std::size_t start = 0, call = 0; start < total; start += blockSize, ++call)
    {
        const auto threshold = thresholds[call / callsEach];
        std::fill_n (values.begin() + (long) start, blockSize, threshold);

        LimiterData one, other;
        one.inOut.setValues (ValueContainer (0.0f, nullptr, a.data(), start));
        one.threshold.set (ValueContainer (threshold));
        one.release.set (ValueContainer (50.0f));
        other.inOut.setValues (ValueContainer (0.0f, nullptr, b.data(), start));
        other.threshold.set (ValueContainer (0.0f, values.data() + start));
        other.release.set (ValueContainer (50.0f));
        first.process (one, blockSize, { 0, 1, false });
        second.process (other, blockSize, { 0, 1, false });
    }

    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        for (std::size_t i = 0; i < total; ++i)
        {
            const auto ceiling = std::pow (10.0f, values[i] / 20.0f);
            ASSERT_LE (std::fabs (constant[ch][i]), ceiling * 1.000001f) << "channel " << ch << ", sample " << i;
            ASSERT_NEAR (constant[ch][i], perSample[ch][i], 1.0e-6f) << "channel " << ch << ", sample " << i;
        }
    }
}

/** The dB of a peak and the gain of a reduction in dB. */
struct Conversions
{
    float (*decibelsOf) (float peak);
    float (*gainOf) (float decibels);
};

/** The C library's, and the vectorised approximations the limiter uses. */
const Conversions library { [] (float peak) { return std::max (20.0f * std::log10 (peak), lowest); },
                            [] (float decibels) { return std::exp (decibels * 0.115129255f); } };

const Conversions approximations { [] (float peak)
                                   {
                                       approximateGainToDecibels (&peak, &peak, 1);
                                       return peak;
                                   },
                                   [] (float decibels)
                                   {
                                       approximateDecibelsToGain (&decibels, &decibels, 1);
                                       return decibels;
                                   } };

/** The limiter without look-ahead written plainly, sample by sample, for one threshold:
    every peak through the logarithm, the release, the gain and the clip. */
Channels plainLimiter (Channels channels, float threshold, float releaseMs, float rate, const Conversions& conversions)
{
    const auto coefficient = std::min (1000.0f / (std::max (releaseMs, 0.01f) * rate), 1.0f);
    const auto ceiling = std::pow (10.0f, threshold / 20.0f);
    auto state = 0.0f;

    for (std::size_t i = 0; i < channels[0].size(); ++i)
    {
        auto peak = 0.0f;

        for (const auto& channel : channels)
            peak = std::max (peak, std::fabs (channel[i]));

        const auto decibels = conversions.decibelsOf (peak);
        auto x = std::min (threshold - decibels, 0.0f);

        if (x > state)
            x = (x - state) * coefficient + state;

        if (x > -1.0e-20f)
            x = 0.0f;

        state = x;
        const auto factor = conversions.gainOf (x);

        for (auto& channel : channels)
            channel[i] = std::clamp (channel[i] * factor, -ceiling, ceiling);
    }

    return channels;
}

TEST (Limiter, ALoudSignalIsLimitedAsAPlainPerSampleModelDoesToTheBit)
{
    // Noise that crosses the threshold at random, its peaks held and released: the same
    // samples as the plain model with the approximations the limiter uses, at every
    // threshold and however the calls are split, and within their bounds of the model with
    // the C library's logarithm and exponential. A release of 1 ms runs through its whole
    // tail (down to no reduction) in a quiet stretch. Noise 4 dB over the threshold, 1.2 dB
    // over (whose reductions all take the factors' form without a scale), up to 740 dB over
    // (whose calls take the form with a normal scale or the one for any level, with gains
    // still above the exponential's underflow) and up to 763 dB over (some of whose gains
    // underflow to 0, unlike the library's: held against the plain model alone). Stereo,
    // and one channel alone (a mono host's), whose peaks take a pass of their own.
    struct Case
    {
        float threshold, releaseMs, peak = 1.6f;
    };

    for (const std::size_t numChannels : { 2u, 1u })
    for (const auto [threshold, releaseMs, peak] : { Case { 0.0f, 100.0f }, Case { -6.0f, 100.0f }, Case { -40.0f, 100.0f },
                                                     Case { 12.0f, 100.0f }, Case { 0.0f, 1.0f }, Case { -6.0f, 1.0f },
                                                     Case { 0.0f, 100.0f, 1.15f }, Case { -6.0f, 1.0f, 1.15f },
                                                     Case { 0.0f, 100.0f, 1.0e37f }, Case { -40.0f, 1.0f, 1.0e37f },
                                                     Case { 0.0f, 100.0f, 1.5e38f } })
    {
        const auto level = std::pow (10.0f, threshold / 20.0f);
        auto source = noise (2, 6000, peak * level, 53);

        // Stretches just below and just above the threshold, a quiet one, and silence (in
        // one channel, the one between them on every other sample).
        for (std::size_t i = 2000; i < 2400; ++i)
        {
            source[0][i] = (i % 2 == 0 ? 0.99999f : -0.999989f) * level;
            source[1][i] = (i % 3 == 0 ? 1.00001f : 0.5f) * level;

            if (numChannels == 1 && i % 6 == 1)
                source[0][i] = source[1][i];
        }

        // Silence between loud samples, inside the pieces a loud stretch reduces at once.
        for (std::size_t i = 1000; i < 1300; i += 2)
            source[0][i] = source[1][i] = 0.0f;

        for (std::size_t i = 4000; i < 5200; ++i)
        {
            source[0][i] *= 0.2f;
            source[1][i] *= 0.2f;
        }

        for (std::size_t i = 5200; i < 5300; ++i)
            source[0][i] = source[1][i] = 0.0f;

        source.resize (numChannels);

        const auto expected = plainLimiter (source, threshold, releaseMs, sampleRate, approximations);
        const auto exact = plainLimiter (source, threshold, releaseMs, sampleRate, library);

        // The peaks' dB (the threshold and the peaks' own over it) within 2^-21 relative plus
        // 2^-23, a gain factor of (1 + 0.115 per dB of error); the gain within 2^-21 plus
        // 2^-27 per dB of the reduction besides, and the rounding of the products. The 12 dB
        // cover the noise a few dB over; only the huge peaks add their own.
        const auto overDecibels = peak > 2.0f ? 20.0 * std::log10 ((double) peak) : 0.0;
        const auto decibelsError = 0x1p-21 * (std::fabs (threshold) + overDecibels + 12.0) + 0x1p-23;
        const auto tolerance = 0.12 * decibelsError + 0x1p-27 * overDecibels + 0x1p-20;

        for (std::size_t ch = 0; ch < (peak < 1.0e38f ? numChannels : 0); ++ch)
            for (std::size_t i = 0; i < source[0].size(); ++i)
                ASSERT_NEAR (expected[ch][i], exact[ch][i], std::fabs (exact[ch][i]) * tolerance + 0x1p-124)
                    << numChannels << " channels, peak " << peak << ", threshold " << threshold << ", release " << releaseMs
                    << ", channel " << ch << ", sample " << i;

        for (const std::size_t blockSize : { 1u, 256u, 333u, 4096u })
        {
            auto channels = source;
            Limiter limiter;
            limiter.prepare (numChannels, sampleRate);
            run (limiter, channels, threshold, releaseMs, 0, blockSize);

            for (std::size_t ch = 0; ch < numChannels; ++ch)
                for (std::size_t i = 0; i < source[0].size(); ++i)
                    ASSERT_EQ (channels[ch][i], expected[ch][i])
                        << numChannels << " channels, peak " << peak << ", threshold " << threshold << ", release " << releaseMs
                        << ", block " << blockSize << ", channel " << ch << ", sample " << i;
        }
    }
}

TEST (Limiter, TheReleasePassesAndThePairedPeaksMatchTheirPlainForms)
{
    // The release in the processor's wide version against the plain one, to the bit: a table
    // of coefficients (none, all, between) over reductions that attack, release, sit exactly
    // on the state, and end near the 2e-7 dB tail, from several states; every call length
    // (the rounds of four and the rest).
    std::mt19937 random (71);
    std::uniform_real_distribution<float> decibels (-30.0f, 0.0f);
    std::vector<float> reductions (203);

    for (std::size_t i = 0; i < reductions.size(); ++i)
        reductions[i] = i % 17 == 0 ? 0.0f : (i % 11 == 0 ? -1.9e-7f : (i % 13 == 0 ? -2.1e-7f : decibels (random)));

    for (const auto coefficient : { 0.0f, 1.0f, 0.5f, 0.9997917f, 2.0e-5f })
        for (const auto state : { 0.0f, -3.0f, -40.0f, -1.0e-7f })
            for (std::size_t n = 0; n <= 9; ++n)
            {
                auto wide = reductions, plain = reductions;
                const auto count = n == 9 ? reductions.size() : n;
                const auto wideState = LimiterPasses::releaseConstant (wide.data(), coefficient, state, count);
                const auto plainState = LimiterPasses::Plain::releaseConstant (plain.data(), coefficient, state, count);
                ASSERT_EQ (std::bit_cast<std::uint32_t> (wideState), std::bit_cast<std::uint32_t> (plainState))
                    << coefficient << ", from " << state << ", " << count;

                for (std::size_t i = 0; i < reductions.size(); ++i)
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (wide[i]), std::bit_cast<std::uint32_t> (plain[i]))
                        << coefficient << ", from " << state << ", " << count << ", sample " << i;
            }

    // The paired peaks against the peak analyser over both channels, and whether every
    // sample is finite, with NaN, infinities, signed zeros and equal magnitudes on either
    // side (last, a NaN on the right beside a finite left one, whose peak is finite).
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> left { 0.5f, -0.5f, nan, 1.0f, -infinity, 0.0f, -0.0f, 3.0f, 2.0f, nan, infinity, -0.25f, 1e-30f, 0.3f };
    const std::vector<float> right { -0.5f, 0.75f, 1.0f, nan, 2.0f, -0.0f, 0.0f, -3.0f, nan, nan, -1.0f, 0.125f, -1e-30f, nan };

    for (std::size_t from = 0; from < left.size(); ++from)
    {
        const auto n = left.size() - from;
        std::vector<float> paired (n), analysed (n);
        const auto finite = LimiterPasses::pairPeaks (left.data() + from, right.data() + from, paired.data(), n);

        PeakAnalyser analyser;
        analyser.prepare (2, sampleRate);
        const float* channels[] { left.data() + from, right.data() + from };
        PeakAnalyserData analysis;
        analysis.input.setValues (ValueContainer (0.0f, nullptr, const_cast<float**> (channels)));
        analysis.output.setValues (ValueContainer (0.0f, analysed.data()));
        analyser.process (analysis, n, { 0, 1, false });

        auto allFinite = true;

        for (std::size_t i = 0; i < n; ++i)
        {
            ASSERT_EQ (std::bit_cast<std::uint32_t> (paired[i]), std::bit_cast<std::uint32_t> (analysed[i])) << from << ", " << i;
            allFinite = allFinite && std::isfinite (left[from + i]) && std::isfinite (right[from + i]);
        }

        EXPECT_EQ (finite, allFinite) << from;

        // One channel's peaks against the analyser over that channel alone.
        std::vector<float> single (n), analysedSingle (n);
        const auto singleFinite = LimiterPasses::singlePeaks (right.data() + from, single.data(), n);
        PeakAnalyserData one;
        one.input.setValues (ValueContainer (0.0f, nullptr, const_cast<float**> (channels + 1)));
        one.output.setValues (ValueContainer (0.0f, analysedSingle.data()));
        analyser.process (one, n, { 0, 0, false });

        auto singleAllFinite = true;

        for (std::size_t i = 0; i < n; ++i)
        {
            ASSERT_EQ (std::bit_cast<std::uint32_t> (single[i]), std::bit_cast<std::uint32_t> (analysedSingle[i])) << from << ", " << i;
            singleAllFinite = singleAllFinite && std::isfinite (analysedSingle[i]);
        }

        EXPECT_EQ (singleFinite, singleAllFinite) << from;
    }

    // The quiet lead's wide version against the plain one: short lengths, lengths past its
    // round of four eights with a lone eight or a rest after it, and a call's, each with one
    // sample on either side at every position that is loud, just above the
    // limit, exactly at it, NaN, infinite, or a negative zero (quiet).
    const auto limit = 0.99999f;
    const float odd[] { 1.5f, std::nextafter (limit, 2.0f), -limit, nan, -infinity, -0.0f };

    for (const std::size_t n : { 0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 24u, 31u, 40u, 41u, 48u, 49u, 57u, 63u, 80u, 256u })
        for (std::size_t side = 0; side < 2; ++side)
            for (const auto value : odd)
                for (std::size_t at = 0; at <= n; ++at)
                {
                    auto pair = noise (2, n, 0.9f, 72);

                    if (at < n)
                        pair[side][at] = value;

                    const auto wideLead = LimiterPasses::quietPairLead (pair[0].data(), pair[1].data(), limit, n);
                    const auto plainLead = LimiterPasses::Plain::quietPairLead (pair[0].data(), pair[1].data(), limit, n);
                    ASSERT_EQ (wideLead, plainLead) << n << ", side " << side << ", " << value << " at " << at;

                    // Whole eights up to the first with a loud sample, then one at a time.
                    const auto quiet = ! (std::fabs (value) > limit) && value == value;
                    const auto expected = at == n || quiet ? n : (at >= n / 8 * 8 ? at : at / 8 * 8);
                    ASSERT_EQ (wideLead, expected) << n << ", side " << side << ", " << value << " at " << at;
                }
}

TEST (Limiter, TheLoudPeaksReductionsTellWhetherAnyLiesWithinTheReleasesEnd)
{
    // The reductions of peaks above the pass limit, and the flag that lets the release leave
    // out its own look for reductions within 2e-7 dB of none (from -0 on): against the
    // general formula min (t - dB, 0) over the vector conversion, and a plain look at the
    // values. Peaks a few ulps around the ceiling find the tiniest reductions; at small
    // thresholds some of them lie within the end, at 0 dB none does.
    std::mt19937 random (53);
    const auto insideEnd = [] (float r) { return (r == 0.0f && std::signbit (r)) || (r < 0.0f && r > -2.0e-7f); };
    int flaggedInside = 0, flaggedOutside = 0;

    for (const auto threshold : { 0.0f, 0.01f, 0.02f, 0.05f, 0.1f, 0.3f, 0.75f, 1.0f, 3.0f, -6.0f, 150.0f })
    {
        const auto ceiling = decibelsToGain (threshold);
        const auto limit = ceiling * 0.99999f;
        std::uniform_real_distribution<float> level (0.0f, 2.0f * ceiling);
        std::vector<float> near;

        for (int k = -4; k <= 40; ++k)
            near.push_back (ceiling * (1.0f + (float) k * 0x1p-23f));

        for (std::size_t trial = 0; trial < 60; ++trial)
        {
            // Mostly quiet pieces, one near peak now and then, and one piece all loud.
            std::vector<float> peaks (trial % 7 == 0 ? 64 : 300);

            for (std::size_t i = 0; i < peaks.size(); ++i)
                peaks[i] = trial % 7 == 0 || i % 61 == 5 ? level (random) : 0.5f * limit * (float) (i % 3);

            if (trial < near.size())
                peaks[(trial * 13) % peaks.size()] = near[trial];

            for (const bool onlyAbove : { true, false })
            {
                if (onlyAbove && std::fabs (threshold) > 100.0f)
                    continue;

                std::vector<float> reductions (peaks.size(), 1.0f);
                const auto outside = LimiterPasses::reductionsAboveLimit (peaks.data(), limit, threshold, reductions.data(),
                                                                           peaks.size(), onlyAbove);
                auto anyInside = false;

                for (std::size_t i = 0; i < peaks.size(); ++i)
                {
                    auto decibels = peaks[i];
                    approximateGainToDecibels (&decibels, &decibels, 1);
                    const auto expected = peaks[i] > limit ? std::min (threshold - decibels, 0.0f) : 0.0f;
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (reductions[i]), std::bit_cast<std::uint32_t> (expected))
                        << threshold << ", trial " << trial << ", sample " << i << ", peak " << peaks[i];
                    anyInside = anyInside || insideEnd (reductions[i]);
                }

                ASSERT_EQ (outside, ! anyInside) << threshold << ", trial " << trial << ", " << onlyAbove;
                (outside ? flaggedOutside : flaggedInside) += 1;
            }
        }
    }

    // Both answers were given.
    EXPECT_GT (flaggedInside, 0);
    EXPECT_GT (flaggedOutside, 0);
}

TEST (Limiter, TheReductionsHoldForAnyLayoutOfLoudStretches)
{
    // Loud peaks in some pieces of 64 samples only, in a table of layouts (none, all, the
    // first, the last, every other, every third, around the 4096th sample, a short last
    // piece), at call lengths up to past 8192: the reductions of the peaks and of the pair
    // in one pass (looking at the pieces first or taking them all as loud) against the
    // general formula min (t - dB, 0) per sample, the quiet pieces none, to the bit, and the
    // largest peak and the answer on the release's end as the pair's pass finds them.
    std::mt19937 random (29);
    const auto threshold = -1.5f;
    const auto ceiling = decibelsToGain (threshold);
    const auto limit = ceiling * 0.99999f;
    std::uniform_real_distribution<float> loudLevel (limit, 3.0f * ceiling), quietLevel (0.0f, limit);

    struct Layout
    {
        std::size_t length;
        bool (*loudPiece) (std::size_t piece, std::size_t pieces);
    };

    const Layout layouts[] = {
        { 300, [] (std::size_t, std::size_t) { return false; } },
        { 4096, [] (std::size_t, std::size_t) { return true; } },
        { 8300, [] (std::size_t, std::size_t) { return true; } },
        { 301, [] (std::size_t p, std::size_t) { return p == 0; } },
        { 333, [] (std::size_t p, std::size_t pieces) { return p + 1 == pieces; } },
        { 1000, [] (std::size_t p, std::size_t) { return p % 2 == 1; } },
        { 4160, [] (std::size_t p, std::size_t) { return p % 3 == 0; } },
        { 4200, [] (std::size_t p, std::size_t) { return p == 63 || p == 64; } },
        { 8192, [] (std::size_t p, std::size_t) { return p >= 60 && p < 70; } },
        { 63, [] (std::size_t, std::size_t) { return true; } },
    };

    for (const auto& layout : layouts)
    {
        const auto n = layout.length;
        const auto pieces = (n + 63) / 64;
        std::vector<float> left (n), right (n), peaks (n);

        for (std::size_t i = 0; i < n; ++i)
        {
            // One loud sample somewhere in each loud piece, on either side.
            const auto loud = layout.loudPiece (i / 64, pieces) && (i % 64 == (i / 64 * 7) % 64 || i % 5 == 0);
            const auto sign = i % 2 == 0 ? 1.0f : -1.0f;
            left[i] = sign * (loud && i % 3 != 0 ? loudLevel (random) : quietLevel (random));
            right[i] = -sign * (loud && i % 3 == 0 ? loudLevel (random) : quietLevel (random));
            peaks[i] = std::max (std::fabs (left[i]), std::fabs (right[i]));

            if (layout.loudPiece (i / 64, pieces) && i % 64 == (i / 64 * 7) % 64)
            {
                ASSERT_GT (peaks[i], limit);
            }
        }

        for (const bool onlyAbove : { true, false })
        for (const bool expectLoud : { false, true })
        {
            std::vector<float> fromPeaks (n, 1.0f), fromPair (n, 1.0f);
            const auto peaksOutside = LimiterPasses::reductionsAboveLimit (peaks.data(), limit, threshold, fromPeaks.data(), n,
                                                                            onlyAbove);
            auto outside = false;
            auto largestPeak = 0.0f;
            auto loud = expectLoud;
            ASSERT_TRUE (LimiterPasses::pairReductionsAboveLimit (left.data(), right.data(), limit, threshold, fromPair.data(), n,
                                                                  onlyAbove, outside, largestPeak, loud));
            ASSERT_EQ (largestPeak, *std::max_element (peaks.begin(), peaks.end())) << n << ", " << onlyAbove;
            ASSERT_EQ (outside, peaksOutside) << n << ", " << onlyAbove << ", " << expectLoud;

            for (std::size_t i = 0; i < n; ++i)
            {
                auto decibels = peaks[i];
                approximateGainToDecibels (&decibels, &decibels, 1);
                const auto expected = std::bit_cast<std::uint32_t> (peaks[i] > limit ? std::min (threshold - decibels, 0.0f) : 0.0f);
                ASSERT_EQ (std::bit_cast<std::uint32_t> (fromPeaks[i]), expected) << n << ", sample " << i << ", " << onlyAbove;
                ASSERT_EQ (std::bit_cast<std::uint32_t> (fromPair[i]), expected) << n << ", sample " << i << ", " << onlyAbove;
            }
        }
    }
}

TEST (Limiter, ThePairsReductionsInOnePassAreThoseOfItsPeaks)
{
    // The reductions formed from the pair's samples in one pass against pairPeaks and then
    // reductionsAboveLimit, to the bit, with the same answer on the release's end; and a
    // sample that is not finite anywhere in the call (either side, a NaN on the right too,
    // whose peak is finite) said so. A pair of huge samples, whose magnitudes' sum overflows,
    // is finite to the one pass, where the analyser's own peaks take it the slower way.
    std::mt19937 random (71);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    int compared = 0;

    for (const auto threshold : { 0.0f, 0.02f, -6.0f, 3.0f, 150.0f })
    {
        const auto ceiling = decibelsToGain (threshold);
        const auto limit = ceiling * 0.99999f;
        std::uniform_real_distribution<float> level (-2.0f * ceiling, 2.0f * ceiling);

        for (std::size_t trial = 0; trial < 40; ++trial)
        {
            const auto n = trial % 5 == 0 ? (std::size_t) 1 + trial : (std::size_t) 200 + trial;
            std::vector<float> left (n), right (n);

            for (std::size_t i = 0; i < n; ++i)
            {
                const auto loud = trial % 3 == 0 || i % 37 == 3;
                left[i] = loud ? level (random) : 0.25f * limit * (float) (i % 3);
                right[i] = loud ? level (random) : -0.3f * limit;
            }

            // Peaks a few ulps around the ceiling, on either side, and bad samples now and then.
            left[(trial * 7) % n] = ceiling * (1.0f + (float) (trial % 9) * 0x1p-23f);
            right[(trial * 11) % n] = -ceiling * (1.0f + (float) (trial % 5) * 0x1p-23f);

            if (trial % 8 == 5)
                (trial % 16 == 5 ? left : right)[(trial * 5) % n] = trial % 3 == 0 ? nan : -infinity;

            // A NaN on the right alone leaves the peak finite, but not the samples.
            if (trial % 8 == 6)
                right[(trial * 3) % n] = nan;

            const auto hugePair = trial % 8 == 7;

            if (hugePair)
            {
                left[(trial * 13) % n] = -3.0e38f;
                right[(trial * 13) % n] = 3.0e38f;
            }

            const auto everyFinite = std::all_of (left.begin(), left.end(), [] (float x) { return std::isfinite (x); })
                                  && std::all_of (right.begin(), right.end(), [] (float x) { return std::isfinite (x); });

            for (const bool onlyAbove : { true, false })
            {
                if (onlyAbove && std::fabs (threshold) > 100.0f)
                    continue;

                std::vector<float> peaks (n), expected (n, 1.0f), fused (n, 1.0f);
                const auto finite = LimiterPasses::pairPeaks (left.data(), right.data(), peaks.data(), n);
                auto outside = false;
                auto largestPeak = 0.0f;
                auto expectLoud = trial % 2 == 0;
                const auto fusedFinite = LimiterPasses::pairReductionsAboveLimit (left.data(), right.data(), limit, threshold,
                                                                                   fused.data(), n, onlyAbove, outside, largestPeak,
                                                                                   expectLoud);
                ASSERT_EQ (fusedFinite, everyFinite) << threshold << ", trial " << trial;
                ASSERT_EQ (finite, everyFinite && ! hugePair) << threshold << ", trial " << trial;

                if (! everyFinite)
                    continue;

                const auto expectedOutside = LimiterPasses::reductionsAboveLimit (peaks.data(), limit, threshold, expected.data(),
                                                                                   n, onlyAbove);
                ASSERT_EQ (outside, expectedOutside) << threshold << ", trial " << trial;
                ASSERT_EQ (largestPeak, *std::max_element (peaks.begin(), peaks.end())) << threshold << ", trial " << trial;

                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (fused[i]), std::bit_cast<std::uint32_t> (expected[i]))
                        << threshold << ", trial " << trial << ", sample " << i;

                ++compared;
            }
        }
    }

    EXPECT_GT (compared, 100);
}

TEST (Limiter, TheLimitedPairSummedWithItsDryPairInOnePassIsTheLimiterThenTheSum)
{
    // processAndAddPair against process and then out = limited + dry, to the bit, in the bus
    // and the outputs: loud noise with and without a look-ahead (the pass sums), and calls
    // it must leave to the caller (a quiet stretch that passes untouched, a moving
    // threshold, an output laid over the dry side): those only limit, and say so.
    struct Case
    {
        const char* name;
        float peak;
        std::int64_t lookAhead;
        bool movingThreshold;
        bool outputOverDry;
        bool sums;
    };

    const Case cases[] {
        { "loud noise", 2.5f, 0, false, false, true },
        { "loud noise with a look-ahead", 2.5f, 16, false, false, true },
        { "quiet noise", 0.5f, 0, false, false, false },
        { "a moving threshold", 2.5f, 0, true, false, false },
        { "an output over the dry side", 2.5f, 0, false, true, false },
    };

    constexpr std::size_t length = 3000;
    const auto dry = noise (2, length, 0.7f, 91);
    std::vector<float> thresholds (length);

    for (std::size_t i = 0; i < length; ++i)
        thresholds[i] = -3.0f + 2.0f * (float) (i % 300) / 300.0f;

    for (const auto& c : cases)
    {
        for (const std::size_t blockSize : { 1u, 256u, 333u })
        {
            auto plain = noise (2, length, c.peak, 92);

            // The fused side's bus and dry pair in one span, as the caller keeps them.
            std::vector<float> span (4 * length);
            std::copy (plain[0].begin(), plain[0].end(), span.begin());
            std::copy (plain[1].begin(), plain[1].end(), span.begin() + length);
            std::copy (dry[0].begin(), dry[0].end(), span.begin() + 2 * length);
            std::copy (dry[1].begin(), dry[1].end(), span.begin() + 3 * length);
            float* const fusedBus[] { span.data(), span.data() + length };
            float* const fusedDry[] { span.data() + 2 * length, span.data() + 3 * length };
            Channels fusedOut (2, std::vector<float> (length)), plainOut (2, std::vector<float> (length));
            Limiter fusedLimiter, plainLimiter;
            fusedLimiter.prepare (2, sampleRate);
            plainLimiter.prepare (2, sampleRate);
            std::size_t summedCalls = 0;

            for (std::size_t start = 0; start < length; start += blockSize)
            {
                const auto n = std::min (blockSize, length - start);
                const auto record = [&] (float* left, float* right, float** pointers)
                {
                    pointers[0] = left;
                    pointers[1] = right;
                    LimiterData data;
                    data.inOut.setValues (ValueContainer (0.0f, nullptr, pointers, start));

                    if (c.movingThreshold)
                        data.threshold.set (ValueContainer (0.0f, thresholds.data() + start));
                    else
                        data.threshold.set (ValueContainer (0.0f));

                    data.release.set (ValueContainer (100.0f));
                    data.lookAhead = c.lookAhead;
                    return data;
                };

                float* fusedPointers[2];
                float* plainPointers[2];
                auto fusedData = record (fusedBus[0], fusedBus[1], fusedPointers);
                auto plainData = record (plain[0].data(), plain[1].data(), plainPointers);

                // Over the dry side, the output takes the sum in place of the dry samples.
                auto* outLeft = c.outputOverDry ? fusedDry[0] + start : fusedOut[0].data() + start;
                auto* outRight = fusedOut[1].data() + start;
                const auto summed = fusedLimiter.processAndAddPair (fusedData, n, fusedDry[0] + start, fusedDry[1] + start,
                                                                    outLeft, outRight, span.data(), span.data() + span.size());
                summedCalls += summed ? 1 : 0;

                if (! summed)
                    for (std::size_t i = 0; i < n; ++i)
                    {
                        outLeft[i] = fusedBus[0][start + i] + fusedDry[0][start + i];
                        outRight[i] = fusedBus[1][start + i] + fusedDry[1][start + i];
                    }

                plainLimiter.process (plainData, n, { 0, 1, false });

                for (std::size_t ch = 0; ch < 2; ++ch)
                    for (std::size_t i = start; i < start + n; ++i)
                        plainOut[ch][i] = plain[ch][i] + dry[ch][i];
            }

            if (c.outputOverDry)
                fusedOut[0].assign (fusedDry[0], fusedDry[0] + length);

            for (std::size_t ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < length; ++i)
                {
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (fusedBus[ch][i]), std::bit_cast<std::uint32_t> (plain[ch][i]))
                        << c.name << ", blocks of " << blockSize << ", channel " << ch << ", sample " << i;
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (fusedOut[ch][i]), std::bit_cast<std::uint32_t> (plainOut[ch][i]))
                        << c.name << ", blocks of " << blockSize << ", channel " << ch << ", sample " << i;
                }

            EXPECT_EQ (summedCalls > 0, c.sums) << c.name << ", blocks of " << blockSize;
        }
    }

    // A mono limiter only limits.
    Limiter mono;
    mono.prepare (1, sampleRate);
    auto channel = noise (1, 64, 2.5f, 93);
    float* pointer[] { channel[0].data() };
    LimiterData data;
    data.inOut.setValues (ValueContainer (0.0f, nullptr, pointer));
    data.threshold.set (ValueContainer (0.0f));
    data.release.set (ValueContainer (100.0f));
    std::vector<float> sides (128), outLeft (64), outRight (64);
    EXPECT_FALSE (mono.processAndAddPair (data, 64, sides.data(), sides.data() + 64, outLeft.data(), outRight.data(), sides.data(),
                                          sides.data() + sides.size()));
    EXPECT_LE (largestMagnitude (channel), 1.0f);
}

TEST (Limiter, AQuietStretchWhileReleasingSoundsAsTheGeneralPathForAnySplit)
{
    // The leading quiet samples of a call that releases, taken as the release of none in
    // passes of their own, against the general path (the shortcut off) to the bit: the bus,
    // the summed outputs and the state after every call. A burst, then quiet noise with
    // single loud samples on either side, a loud eight, samples that are not finite on
    // either side, silence and a last peak; tails that start below the bound of the factor
    // form without a scale, one that reaches the release's end, and calls the shortcut must
    // leave (a threshold far from 0 dB, a mono bus).
    struct Case
    {
        const char* name;
        float threshold, releaseMs, burst;
        bool summed, takesShortcut;
    };

    const Case cases[] {
        { "a tail at 0 dB, summed", 0.0f, 100.0f, 2.5f, true, true },
        { "a tail from far below the scale's bound, summed", -6.0f, 100.0f, 12.0f, true, true },
        { "a short release that reaches its end", 0.0f, 1.0f, 2.5f, false, true },
        { "a raised threshold and a long release, summed", 12.0f, 5000.0f, 10.0f, true, true },
        { "a threshold far below 0 dB", -150.0f, 100.0f, 2.5f, true, false },
        { "the bus alone", -6.0f, 100.0f, 4.0f, false, true },
    };

    constexpr std::size_t length = 6000;
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto dry = noise (2, length, 0.7f, 95);

    for (const auto& c : cases)
    {
        const auto level = std::pow (10.0f, c.threshold / 20.0f);
        auto source = noise (2, length, 0.6f * level, 96);
        const auto burst = noise (2, 300, c.burst * level, 97);

        for (std::size_t ch = 0; ch < 2; ++ch)
            std::copy (burst[ch].begin(), burst[ch].end(), source[ch].begin());

        source[0][1000] = 1.5f * level;
        source[1][1003] = -1.2f * level;
        std::fill (source[0].begin() + 2500, source[0].begin() + 2508, 1.1f * level);
        source[1][3001] = nan;
        source[0][3500] = infinity;
        source[1][3600] = -infinity;
        source[0][3700] = nan;
        std::fill (source[0].begin() + 4000, source[0].begin() + 4500, 0.0f);
        std::fill (source[1].begin() + 4000, source[1].begin() + 4500, 0.0f);
        source[1][5000] = 3.0f * level;

        for (const std::size_t blockSize : { 1u, 7u, 8u, 64u, 256u, 333u, 4096u })
        {
            // Each side's bus and dry pair in one span, as the caller of the sum keeps them.
            std::array<std::vector<float>, 2> spans;
            std::array<Channels, 2> outputs;
            std::array<Limiter, 2> limiters;

            for (std::size_t side = 0; side < 2; ++side)
            {
                spans[side].resize (4 * length);

                for (std::size_t ch = 0; ch < 2; ++ch)
                {
                    std::copy (source[ch].begin(), source[ch].end(), spans[side].begin() + (std::ptrdiff_t) (ch * length));
                    std::copy (dry[ch].begin(), dry[ch].end(), spans[side].begin() + (std::ptrdiff_t) ((2 + ch) * length));
                }

                outputs[side] = Channels (2, std::vector<float> (length));
                limiters[side].prepare (2, sampleRate);
            }

            limiters[1].setQuietReleaseShortcut (false);

            for (std::size_t start = 0; start < length; start += blockSize)
            {
                const auto n = std::min (blockSize, length - start);

                for (std::size_t side = 0; side < 2; ++side)
                {
                    auto* span = spans[side].data();
                    float* pointers[] { span, span + length };
                    LimiterData data;
                    data.inOut.setValues (ValueContainer (0.0f, nullptr, pointers, start));
                    data.threshold.set (ValueContainer (c.threshold));
                    data.release.set (ValueContainer (c.releaseMs));
                    auto& out = outputs[side];

                    if (c.summed)
                    {
                        const auto summed = limiters[side].processAndAddPair (
                            data, n, span + 2 * length + start, span + 3 * length + start, out[0].data() + start,
                            out[1].data() + start, span, span + 4 * length);

                        if (! summed)
                            for (std::size_t ch = 0; ch < 2; ++ch)
                                for (std::size_t i = start; i < start + n; ++i)
                                    out[ch][i] = span[ch * length + i] + span[(2 + ch) * length + i];
                    }
                    else
                    {
                        limiters[side].process (data, n, { 0, 1, false });
                    }
                }

                ASSERT_EQ (std::bit_cast<std::uint32_t> (limiters[0].getReleaseState()),
                           std::bit_cast<std::uint32_t> (limiters[1].getReleaseState()))
                    << c.name << ", blocks of " << blockSize << ", after the call from " << start;
            }

            for (std::size_t ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < length; ++i)
                {
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (spans[0][ch * length + i]),
                               std::bit_cast<std::uint32_t> (spans[1][ch * length + i]))
                        << c.name << ", blocks of " << blockSize << ", channel " << ch << ", sample " << i;
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (outputs[0][ch][i]), std::bit_cast<std::uint32_t> (outputs[1][ch][i]))
                        << c.name << ", blocks of " << blockSize << ", channel " << ch << ", sample " << i;
                }

            EXPECT_LE (largestMagnitude ({ std::vector<float> (spans[0].begin(), spans[0].begin() + 2 * length) }),
                       decibelsToGain (c.threshold)) << c.name << ", blocks of " << blockSize;
            // (Not where the release would come within reach of the denormals in a call.)
            const auto shortEnough = 1000.0f / (c.releaseMs * sampleRate) * (float) blockSize <= 32.0f;
            EXPECT_EQ (limiters[0].getQuietReleaseSamples() > 0, c.takesShortcut && shortEnough)
                << c.name << ", blocks of " << blockSize;
            EXPECT_EQ (limiters[1].getQuietReleaseSamples(), 0u) << c.name << ", blocks of " << blockSize;
        }
    }

    // A mono bus leaves it.
    Limiter mono;
    mono.prepare (1, sampleRate);
    auto channel = noise (1, 3000, 0.5f, 98);
    std::fill (channel[0].begin(), channel[0].begin() + 100, 2.0f);
    run (mono, channel, 0.0f, 100.0f, 0, 256);
    EXPECT_LT (mono.getReleaseState(), 0.0f);
    EXPECT_EQ (mono.getQuietReleaseSamples(), 0u);

    // So do channels that share samples (the right one three samples into the left): the
    // general path measures them all before it scales any.
    std::array<std::vector<float>, 2> shared;
    std::array<Limiter, 2> pair;

    for (std::size_t side = 0; side < 2; ++side)
    {
        shared[side] = noise (1, 3003, 0.5f, 99)[0];
        std::fill (shared[side].begin(), shared[side].begin() + 100, 2.0f);
        pair[side].prepare (2, sampleRate);
    }

    pair[1].setQuietReleaseShortcut (false);

    for (std::size_t start = 0; start < 3000; start += 256)
    {
        const auto n = std::min<std::size_t> (256, 3000 - start);

        for (std::size_t side = 0; side < 2; ++side)
        {
            float* pointers[] { shared[side].data(), shared[side].data() + 3 };
            LimiterData data;
            data.inOut.setValues (ValueContainer (0.0f, nullptr, pointers, start));
            data.threshold.set (ValueContainer (0.0f));
            data.release.set (ValueContainer (100.0f));
            pair[side].process (data, n, { 0, 1, false });
        }
    }

    EXPECT_EQ (pair[0].getQuietReleaseSamples(), 0u);

    for (std::size_t i = 0; i < shared[0].size(); ++i)
        ASSERT_EQ (std::bit_cast<std::uint32_t> (shared[0][i]), std::bit_cast<std::uint32_t> (shared[1][i])) << "sample " << i;
}

TEST (Limiter, TheReleaseForGainGivesThePlainReleasesFactorsAndState)
{
    // The release for gain against the plain release: the same last state to the bit, and
    // each reduction the same, or left within 2e-7 dB of none where the plain one ends at 0
    // (both then give a factor of exactly 1); never a denormal. Reductions that attack and
    // then release through runs of none long enough to reach the end (at every coefficient
    // in the table), ones within 2e-7 dB of none or denormal, a state far below a reduction
    // (where a coefficient of 1 rounds the released value past it), and call lengths from
    // 0 to a pool buffer's.
    std::mt19937 random (29);
    std::uniform_real_distribution<float> decibels (-30.0f, -0.5f);
    // First a reduction far above a state of -1e8: at a coefficient of 1 the released
    // value rounds to 0, past it.
    std::vector<float> settled { -1.0f };

    // Single reductions among runs of none, at every place within an eight of them.
    for (std::size_t at = 0; at < 9; ++at)
    {
        settled.insert (settled.end(), at, 0.0f);
        settled.push_back (decibels (random));
        settled.insert (settled.end(), 17 - at, 0.0f);
    }

    for (const std::size_t run : { 3u, 40u, 1200u, 5u, 40u, 3000u })
    {
        for (int k = 0; k < 7; ++k)
            settled.push_back (k % 3 == 0 ? 0.0f : decibels (random));

        settled.insert (settled.end(), run, 0.0f);
    }

    settled.push_back (-1.0f);
    auto unsettled = settled;

    for (std::size_t i = 0; i < unsettled.size(); i += 97)
        unsettled[i] = i % 2 == 0 ? -1.0e-39f : -1.0e-7f;

    const auto factor = [] (float x)
    {
        approximateDecibelsToGain (&x, &x, 1);
        return x;
    };

    std::size_t leftWithin = 0;

    for (const auto* reductions : { &settled, &unsettled })
    for (const auto coefficient : { 0.0f, 2.0e-5f, 0.02f, 0.5f, 0.9997917f, 1.0f })
    for (const auto state : { 0.0f, -3.0f, -2.1e-7f, -1.0e8f })
    for (const std::size_t n : { 0u, 1u, 5u, 64u, 1300u, 4096u })
    {
        auto fast = *reductions, plain = *reductions;
        const auto count = std::min (n, reductions->size());
        // The settled reductions lie outside the end, which a caller may say it knows.
        const auto fastState = LimiterPasses::releaseForGain (fast.data(), coefficient, state, count, reductions == &settled);
        const auto plainState = LimiterPasses::Plain::releaseConstant (plain.data(), coefficient, state, count);
        ASSERT_EQ (std::bit_cast<std::uint32_t> (fastState), std::bit_cast<std::uint32_t> (plainState))
            << coefficient << ", from " << state << ", " << count;

        for (std::size_t i = 0; i < fast.size(); ++i)
        {
            const auto same = std::bit_cast<std::uint32_t> (fast[i]) == std::bit_cast<std::uint32_t> (plain[i]);
            const auto within = plain[i] == 0.0f && std::signbit (plain[i]) == false && fast[i] > -2.0e-7f && fast[i] <= 0.0f;
            ASSERT_TRUE (same || within) << coefficient << ", from " << state << ", " << count << ", sample " << i << ": "
                                         << fast[i] << " against " << plain[i];
            ASSERT_EQ (factor (fast[i]), factor (plain[i])) << coefficient << ", from " << state << ", sample " << i;
            ASSERT_TRUE (i >= count || fast[i] == 0.0f || std::fabs (fast[i]) >= std::numeric_limits<float>::min())
                << coefficient << ", from " << state << ", " << count << ", sample " << i << ": " << fast[i];
            leftWithin += same ? 0 : 1;
        }
    }

    // The fast form ran and left reductions within the end, where it may.
    EXPECT_GT (leftWithin, 0u);
}

} // namespace
} // namespace Zenket::DSP
