/*
 * Feeds known signals to the spectrogram and compares its display with a slow, direct transform of
 * the same samples. A rig keeps the stream it has sent, so a test can cut out the exact frame that
 * an analysis covered. The analysis number tells how many analyses have run, which ties a display
 * to its place in the stream. Further tests cover the frequency axis, analysis lengths and summed
 * channels. The last one reads displays on a second thread while the first keeps writing.
 */
#include "framework/units/Spectrogram.h"

#include "tests/framework/units/ScopedFlushToZero.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace Zenket::DSP
{
namespace
{

constexpr auto pi = std::numbers::pi;
// Stands for zero power, whose logarithm would be minus infinity.
constexpr auto floorDecibels = std::numeric_limits<float>::lowest();

/** The displayed spectrum of frame, computed independently: the symmetric Hann window at
    unit mean power, a plain DFT in double precision, power over (N / 2)^2 in dB, plus the
    display offset of 1.42 dB. */
std::vector<double> referenceSpectrum (const std::vector<double>& frame)
{
    const auto n = frame.size();
    std::vector<double> windowed (n);

    // The squared Hann window averages 3/8, so the factor sqrt (8 / 3) brings its mean power to 1.
    // Dividing by n - 1 makes the window symmetric, with zero at both ends.
    for (std::size_t k = 0; k < n; ++k)
        windowed[k] = frame[k] * (0.5 - 0.5 * std::cos (2.0 * pi * (double) k / (double) (n - 1))) * std::sqrt (8.0 / 3.0);

    std::vector<std::complex<double>> twiddles (n);

    // One turn of the unit circle in n steps. The transform looks up (bin * i) % n, which is valid
    // because the exponential repeats after n steps.
    for (std::size_t k = 0; k < n; ++k)
        twiddles[k] = std::polar (1.0, -2.0 * pi * (double) k / (double) n);

    // The bin at half the sample rate is left out, so 4096 samples give 2048 bins.
    std::vector<double> decibels (n / 2);
    const auto half = (double) (n / 2);

    for (std::size_t bin = 0; bin < n / 2; ++bin)
    {
        std::complex<double> sum = 0.0;

        for (std::size_t i = 0; i < n; ++i)
            sum += windowed[i] * twiddles[(bin * i) % n];

        // A sine of amplitude 1 centred on a bin has a sum of about 0.816 * half, which is -1.76
        // dB, and shows as -0.34 dB after the offset.
        decibels[bin] = 10.0 * std::log10 (std::norm (sum) / (half * half)) + 1.42;
    }

    return decibels;
}

/** Compares a display with the reference: to a hundredth of a dB within 70 dB of the peak,
    and in linear power (relative to the peak) below it, where float rounding dominates. */
void expectMatchesReference (const SpectrogramDisplay& display, const std::vector<double>& expected)
{
    // The sizes must agree before the loop indexes both arrays. A failed ASSERT returns from this
    // helper only, and the calling test goes on.
    ASSERT_EQ (display.binCount, expected.size());

    const auto peak = *std::max_element (expected.begin(), expected.end());

    for (std::size_t k = 0; k < expected.size(); ++k)
    {
        if (expected[k] > peak - 70.0)
        {
            ASSERT_NEAR (display.magnitudes[k], expected[k], 0.01) << "bin " << k;
        }
        else
        {
            // 70 dB below the peak is a relative power of 1e-7, the same as the tolerance. A quiet
            // bin may therefore differ widely in decibels, but cannot rise above about -67 dB
            // unnoticed.
            const auto actual = std::pow (10.0, ((double) display.magnitudes[k] - peak) / 10.0);
            const auto reference = std::pow (10.0, (expected[k] - peak) / 10.0);
            ASSERT_NEAR (actual, reference, 1.0e-7) << "bin " << k;
        }
    }
}

/** Feeds a mono signal in blocks and keeps the whole stream for the reference. */
struct SpectrogramRig
{
    SpectrogramRig (std::size_t fftSize, float intervalMs, float sampleRate)
        : spectrogram (fftSize, intervalMs)
    {
        spectrogram.prepare (1, sampleRate);
        // Without this the spectrogram collects nothing.
        spectrogram.setVisualizing (true);
    }

    // The signal is called with the sample's index in the whole stream, so a tone keeps its phase
    // across blocks and across calls. The last block is shorter when blockSize does not divide
    // count.
    template <typename Signal>
    void feed (std::size_t count, std::size_t blockSize, Signal&& signal)
    {
        std::vector<float> block;

        for (std::size_t done = 0; done < count;)
        {
            const auto n = std::min (blockSize, count - done);
            block.resize (n);

            for (auto& x : block)
            {
                x = signal (stream.size());
                stream.push_back (x);
            }

            SpectrogramData data;
            data.input.setValues (ValueContainer (0.0f, block.data()));
            spectrogram.process (data, n, { 0, 0, false });
            done += n;
        }
    }

    /** The n samples of the stream that end at sample end. */
    std::vector<double> frameEndingAt (std::size_t end, std::size_t n) const
    {
        std::vector<double> frame (n, 0.0);

        // Places before the start of the stream stay zero: with end = 2646 and n = 4096, the first
        // 1450 values are zero and frame[1450] is stream[0]. The test is written as a sum because
        // end - n would wrap round in unsigned arithmetic.
        for (std::size_t k = 0; k < n; ++k)
            if (end + k >= n)
                frame[k] = stream[end + k - n];

        return frame;
    }

    Spectrogram spectrogram;
    std::vector<float> stream;
};

float sine (std::size_t i, double frequency, double rate)
{
    return (float) (0.5 * std::sin (2.0 * pi * frequency * (double) i / rate));
}

//==============================================================================
TEST (Spectrogram, SineSpectrumMatchesAnIndependentTransformOfTheSameFrame)
{
    ScopedFlushToZero ftz;

    SpectrogramRig rig (4096, 60.0f, 44100.0f);
    rig.feed (10000, 512, [] (std::size_t i) { return sine (i, 1000.0, 44100.0); });

    // 60 ms at 44.1 kHz is 2646 samples: three analyses, the last one at sample 7938.
    const auto display = rig.spectrogram.getDisplay();
    ASSERT_EQ (display.analysisNumber, 3u);
    ASSERT_EQ (display.binCount, 2048u);

    expectMatchesReference (display, referenceSpectrum (rig.frameEndingAt (3 * 2646, 4096)));

    const auto peak = std::max_element (display.magnitudes, display.magnitudes + display.binCount) - display.magnitudes;
    // 1000 Hz falls at 1000 * 4096 / 44100 = 92.88 bins, so bin 93 is the nearest.
    EXPECT_EQ (peak, 93);
    EXPECT_NEAR (display.frequencies[93], 1001.29, 0.01);

    for (std::size_t k = 0; k < display.binCount; ++k)
        ASSERT_FLOAT_EQ (display.frequencies[k], (float) k * 44100.0f / 4096.0f);
}

TEST (Spectrogram, SilenceSitsAtTheFloor)
{
    SpectrogramRig rig (4096, 60.0f, 44100.0f);
    rig.feed (6000, 1000, [] (std::size_t) { return 0.0f; });

    const auto display = rig.spectrogram.getDisplay();
    // 6000 samples hold two intervals of 2646.
    ASSERT_EQ (display.analysisNumber, 2u);

    for (std::size_t k = 0; k < display.binCount; ++k)
        ASSERT_EQ (display.magnitudes[k], floorDecibels) << k;
}

TEST (Spectrogram, AnalysesRunEveryIntervalWhateverTheBlockSize)
{
    ScopedFlushToZero ftz;

    std::vector<float> last[2];

    for (int pass = 0; pass < 2; ++pass)
    {
        const std::size_t blockSize = pass == 0 ? 1 : 4096;
        SpectrogramRig rig (4096, 60.0f, 44100.0f);

        // Both passes seed the generator alike and draw in stream order, so they analyse identical
        // noise.
        std::mt19937 random (3);
        std::normal_distribution<float> noise (0.0f, 0.3f);
        const auto signal = [&] (std::size_t) { return noise (random); };

        for (std::size_t total = 0; total < 44100;)
        {
            const auto count = std::min<std::size_t> (blockSize, 44100 - total);
            // One block goes in per call, so the count can be checked after each. With blocks of
            // 4096 it goes from 1 to 3 at the second block, which means two analyses within one
            // call.
            rig.feed (count, blockSize, signal);
            total += count;

            ASSERT_EQ (rig.spectrogram.getDisplay().analysisNumber, total / 2646) << "after " << total << " samples";
        }

        // The last analysis covers the 4096 samples up to its own moment, not the block's end.
        const auto display = rig.spectrogram.getDisplay();
        ASSERT_EQ (display.analysisNumber, 16u);
        expectMatchesReference (display, referenceSpectrum (rig.frameEndingAt (16 * 2646, 4096)));

        last[pass].assign (display.magnitudes, display.magnitudes + display.binCount);
    }

    // Exact equality: the block size may not change even the rounding.
    EXPECT_EQ (last[0], last[1]);
}

TEST (Spectrogram, NothingIsCollectedWhileNotVisualising)
{
    SpectrogramRig rig (4096, 60.0f, 44100.0f);
    rig.spectrogram.setVisualizing (false);
    // 20000 samples would otherwise have been enough for seven analyses.
    rig.feed (20000, 512, [] (std::size_t i) { return sine (i, 440.0, 44100.0); });

    const auto display = rig.spectrogram.getDisplay();
    EXPECT_EQ (display.analysisNumber, 0u);
    EXPECT_EQ (display.binCount, 0u);
}

TEST (Spectrogram, ASampleRateChangeRebuildsTheFrequencyAxis)
{
    SpectrogramRig rig (4096, 60.0f, 44100.0f);
    rig.feed (3000, 1000, [] (std::size_t i) { return sine (i, 440.0, 44100.0); });
    ASSERT_NEAR (rig.spectrogram.getDisplay().frequencies[1], 44100.0 / 4096.0, 1.0e-3);

    rig.spectrogram.prepare (1, 48000.0f);
    rig.feed (3000, 1000, [] (std::size_t i) { return sine (i, 440.0, 48000.0); });

    const auto display = rig.spectrogram.getDisplay();
    // The interval becomes 2880 samples at 48 kHz, so these 3000 add one analysis. The number
    // carries on from 1 instead of starting again.
    ASSERT_EQ (display.analysisNumber, 2u);

    for (std::size_t k = 0; k < display.binCount; ++k)
        ASSERT_FLOAT_EQ (display.frequencies[k], (float) k * 48000.0f / 4096.0f);
}

TEST (Spectrogram, AnalysisLengthsArePowersOfTwo)
{
    struct Case
    {
        std::size_t fftSize, asked, used;
    };

    // The used length is the largest power of two that fits both the request and the FFT size, and
    // at least 2: 3000 gives 2048, 100000 is held to 4096, and an FFT size of 3000 is itself taken
    // as 2048.
    const Case cases[] = { { 4096, 3000, 2048 }, { 4096, 4096, 4096 }, { 4096, 100000, 4096 }, { 4096, 1, 2 },
                           { 3000, 3000, 2048 }, { 1024, 512, 512 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.fftSize) + " / " + std::to_string (c.asked));
        ScopedFlushToZero ftz;

        // With an interval of 0 ms, analyses follow each other once per analysis length.
        SpectrogramRig rig (c.fftSize, 0.0f, 48000.0f);
        rig.spectrogram.setAnalysisLength (c.asked);
        const auto total = 2 * c.used + 7;
        rig.feed (total, 100, [] (std::size_t i) { return sine (i, 3000.0, 48000.0) + 0.1f; });

        EXPECT_EQ (rig.spectrogram.getAnalysisLength(), c.used);

        // Once per length: the whole of each frame is analysed.
        const auto display = rig.spectrogram.getDisplay();
        // The 7 extra samples start no further analysis at the larger lengths, but at length 2 the
        // total of 11 gives five.
        const auto analyses = total / c.used;
        ASSERT_EQ (display.analysisNumber, analyses);
        ASSERT_EQ (display.binCount, c.used / 2);

        // This leaves out length 2, where both window ends are zero and the reference would be the
        // logarithm of zero.
        if (c.used >= 64)
            expectMatchesReference (display, referenceSpectrum (rig.frameEndingAt (analyses * c.used, c.used)));
    }

    EXPECT_EQ (Spectrogram (3000, 60.0f).getAnalysisLength(), 2048u);
    EXPECT_EQ (Spectrogram (16384, 60.0f).getAnalysisLength(), 8192u);
}

TEST (Spectrogram, SummedChannelsAreAnalysedAsOneSignal)
{
    ScopedFlushToZero ftz;

    std::vector<float> left (4096), right (4096), sum (4096);

    for (std::size_t i = 0; i < 4096; ++i)
    {
        left[i] = sine (i, 700.0, 48000.0);
        right[i] = sine (i, 5000.0, 48000.0) * 0.25f;
        sum[i] = left[i] + right[i];
    }

    std::vector<float*> channels { left.data(), right.data() };

    // 4096 samples at interval 0 make exactly one analysis, and its magnitudes are copied out
    // before the spectrogram goes out of scope.
    const auto analyse = [&] (const std::vector<float*>& bus, ChannelRange range, bool summing)
    {
        Spectrogram spectrogram (4096, 0.0f);
        spectrogram.prepare (2, 48000.0f);
        spectrogram.setVisualizing (true);

        if (summing)
            spectrogram.setSumChannels();

        SpectrogramData data;
        data.input.setValues (ValueContainer (0.0f, nullptr, const_cast<float**> (bus.data())));
        spectrogram.process (data, 4096, range);

        const auto display = spectrogram.getDisplay();
        EXPECT_EQ (display.analysisNumber, 1u);
        return std::vector<float> (display.magnitudes, display.magnitudes + display.binCount);
    };

    std::vector<float*> summed { sum.data() };
    std::vector<float*> leftOnly { left.data() };

    EXPECT_EQ (analyse (channels, { 0, 1, false }, true), analyse (summed, { 0, 0, false }, false));
    // Summing takes in only the channels of the given range, so range 0 to 0 leaves the right
    // channel out.
    EXPECT_EQ (analyse (channels, { 0, 0, false }, true), analyse (leftOnly, { 0, 0, false }, false));
}

TEST (Spectrogram, DisplayNeverShowsAHalfWrittenAnalysis)
{
    ScopedFlushToZero ftz;

    // One analysis per 1024 samples of a constant level that cycles through three values,
    // so the DC bin of a display must fit the number that came with it.
    Spectrogram spectrogram (1024, 0.0f);
    spectrogram.prepare (1, 48000.0f);
    spectrogram.setVisualizing (true);

    const auto dcOf = [] (double level)
    {
        std::vector<double> frame (1024, level);
        return referenceSpectrum (frame)[0];
    };

    // Analysis number m is fed levels[m % 3]. Neighbouring levels lie at least 5 dB apart, far
    // beyond the 0.01 dB tolerance, so the wrong analysis cannot pass for the right one.
    const double levels[3] = { 0.9, 0.1, 0.5 };
    const double expectedDc[3] = { dcOf (levels[0]), dcOf (levels[1]), dcOf (levels[2]) };

    std::atomic<bool> running { true };
    std::atomic<int> mismatches { 0 }, reads { 0 }, written { 0 };

    std::thread display ([&]
    {
        while (running.load())
        {
            const auto d = spectrogram.getDisplay();
            // Read after the display was taken, so the three increments waited for below come
            // later than it. Read earlier, the count could include older ones and end the watch
            // too soon.
            const auto writtenAtRead = written.load();

            // Number 0 means that no analysis has run yet, so there are no bins to read.
            if (d.analysisNumber > 0)
            {
                const auto expected = expectedDc[d.analysisNumber % 3];

                // The arrays must hold still until this reader asks again, however long it
                // takes to draw them: it looks until the writer has finished three more
                // analyses (enough to come round every buffer), however the scheduler
                // shares the cores out, rather than for a count of time slices.
                while (running.load())
                {
                    const auto writtenSince = written.load() - writtenAtRead;

                    if (std::abs (d.magnitudes[0] - expected) > 0.01)
                    {
                        mismatches.fetch_add (1);
                        break;
                    }

                    if (writtenSince >= 3)
                        break;

                    std::this_thread::yield();
                }

                if (d.binCount != 512 || std::abs (d.frequencies[511] - 511.0f * 48000.0f / 1024.0f) > 0.01f)
                    mismatches.fetch_add (1);

                reads.fetch_add (1);
            }
        }
    });

    std::vector<float> block (1024);

    // Counting from 1 keeps the level in step with the analysis number. The loop also goes on
    // until the reader has checked 500 displays, in case it gets little processor time.
    for (int analysis = 1; analysis < 3000 || reads.load() < 500; ++analysis)
    {
        std::fill (block.begin(), block.end(), (float) levels[analysis % 3]);

        SpectrogramData data;
        data.input.setValues (ValueContainer (0.0f, block.data()));
        spectrogram.process (data, 1024, { 0, 0, false });
        written.fetch_add (1);
    }

    // The reader leaves its loops only when this turns false, so it must come before the join.
    // Nothing may return between the thread's start and the join, since destroying a joinable
    // std::thread ends the program.
    running.store (false);
    display.join();

    EXPECT_EQ (mismatches.load(), 0);
}

} // namespace
} // namespace Zenket::DSP
