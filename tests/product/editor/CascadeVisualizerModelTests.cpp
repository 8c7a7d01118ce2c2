/*
 * Checks the disc field a CascadeVisualizerModel builds from a dry and a wet spectrum. Most tests
 * feed hand-made spectra to update() on a fresh model, then read the result at two levels: the raw
 * dry, wet or jitter rows of the history, and the finished disc records copied out through
 * readField(). The usual control size of 800 by 160 makes a cell 10 units wide and high, so
 * expected positions and radii can be worked out by hand. The animation tests call press(),
 * hoverAt(), drag() or advance() before an update, because the update is what turns that state
 * into records. The last test runs a reader and an update on two threads.
 */
#include "product/editor/CascadeVisualizerModel.h"

#include "framework/dsp/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{

constexpr auto columns = CascadeVisualizerModel::columns;
constexpr auto rows = CascadeVisualizerModel::rows;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

/** A spectrum display of a few bins, as an analyser hands one over. */
struct Spectrum
{
    Spectrum (std::vector<float> f, std::vector<float> m) : frequencies (std::move (f)), magnitudes (std::move (m)) {}

    // The display borrows the vectors' storage, so the Spectrum has to outlive its use, and a
    // display taken before a resize must not be used after it.
    Zenket::DSP::SpectrogramDisplay display() const
    {
        return { frequencies.data(), magnitudes.data(), frequencies.size(), 1 };
    }

    std::vector<float> frequencies;
    std::vector<float> magnitudes;
};

const Spectrum silence ({}, {});

/** The column's centre, independently of the model: log-spaced from 55 Hz to 15 kHz. */
float columnCentre (double frequency)
{
    // Gives a fractional column that callers round with lround and that is not limited to the
    // valid range. For example 1000 Hz gives 2.900 / 5.608 x 80 = 41.37, so column 41, and 8000 Hz
    // gives 71.03, so column 71. The 80 has to match the model's column count.
    return (float) (std::log (frequency / 55.0) / std::log (15000.0 / 55.0) * 80.0);
}

// Copies the records while the field is held, so the assertions that follow work on a snapshot and
// do not keep the field locked.
std::vector<DiscRecord> recordsOf (const CascadeVisualizerModel& model)
{
    std::vector<DiscRecord> records;
    model.readField ([&] (const DiscField& field) { records = field.records; });
    return records;
}

/** The history row written last. */
std::size_t lastRow (const CascadeVisualizerModel& model)
{
    // The write index names the row to be written next. Adding rows before subtracting 1 keeps the
    // unsigned sum from wrapping below zero: write index 0 gives rows - 1.
    return (model.getWriteIndex() + rows - 1) % rows;
}

} // namespace

//==============================================================================
TEST (CascadeVisualizerModel, TheLevelWindowFollowsTheDryPeakDownToItsFloor)
{
    struct Row
    {
        const char* name;
        Spectrum dry;
        float top;
    };

    // The top of the window is the loudest finite dry level, but not lower than -30 dB. A peak of
    // -60 gives -30 and a peak of -5 gives -5. NaN and infinity do not take part, so a spectrum
    // holding nothing else falls back to the floor, as an empty one does.
    const std::vector<Row> table {
        { "a -60 dB peak", Spectrum ({ 1000.0f, 2000.0f }, { -60.0f, -70.0f }), -30.0f },
        { "a 0 dB peak", Spectrum ({ 1000.0f, 2000.0f }, { -12.0f, 0.0f }), 0.0f },
        { "no dry spectrum yet", silence, -30.0f },
        { "only non-finite levels", Spectrum ({ 1000.0f, 2000.0f }, { notANumber, inf }), -30.0f },
        { "a peak in bin 0 counts", Spectrum ({ 0.0f, 2000.0f }, { -5.0f, -70.0f }), -5.0f },
    };

    for (const auto& row : table)
    {
        // A new model per row keeps one spectrum's window from influencing the next case.
        CascadeVisualizerModel model;
        model.update (row.dry.display(), silence.display(), 800.0f, 160.0f, false, false);
        EXPECT_FLOAT_EQ (model.getTopLevel(), row.top) << row.name;
        // The window is a fixed 20 dB high, so the bottom follows the top.
        EXPECT_FLOAT_EQ (model.getBottomLevel(), row.top - 20.0f) << row.name;
    }
}

TEST (CascadeVisualizerModel, OnlyBinsLouderThanTheWindowsBottomLightDiscs)
{
    // Dry peak -60 dB: the window is -30 .. -50 dB, for the wet spectrum as well.
    const Spectrum dry ({ 100.0f, 1000.0f }, { -60.0f, -45.0f });
    // The wet levels lie on either side of the dry window: -51 dB is just under the bottom of -50
    // and clamps to 0, while -20 dB is over the top of -30 and clamps to 1.
    const Spectrum wet ({ 4000.0f, 8000.0f }, { -51.0f, -20.0f });
    CascadeVisualizerModel model;
    model.update (dry.display(), wet.display(), 800.0f, 160.0f, false, false);

    const auto n = lastRow (model);
    const auto column = [] (double f) { return (std::size_t) std::lround (columnCentre (f)); };
    EXPECT_FLOAT_EQ (model.getDryRow (n)[column (100.0)], 0.0f);
    // A level is its position within the window: (-45 + 50) / 20 = 0.25. A bin that is too quiet
    // stores 0, which differs from the minus infinity of a column without a bin.
    EXPECT_FLOAT_EQ (model.getDryRow (n)[column (1000.0)], 0.25f);
    EXPECT_FLOAT_EQ (model.getWetRow (n)[column (4000.0)], 0.0f);
    EXPECT_FLOAT_EQ (model.getWetRow (n)[column (8000.0)], 1.0f);
    EXPECT_EQ (model.getDryRow (n)[column (2000.0)], -inf) << "a column no bin reached stays empty";

    // The newest row is the top one: only its two loud columns are lit.
    const auto records = recordsOf (model);
    std::vector<std::size_t> lit;
    // Columns are visited in ascending order, so the expected list has to be ascending too: 41 for
    // 1000 Hz, then 71 for 8000 Hz.
    for (std::size_t k = 0; k < columns; ++k)
        if (records[(rows - 1) * columns + k].level > 0.0f)
            lit.push_back (k);
    EXPECT_EQ (lit, (std::vector<std::size_t> { column (1000.0), column (8000.0) }));
    // Column 41 was reached by the dry spectrum alone and column 71 by the wet one alone, so the
    // flag must differ between them.
    EXPECT_TRUE (records[(rows - 1) * columns + column (1000.0)].dryDominant);
    EXPECT_FALSE (records[(rows - 1) * columns + column (8000.0)].dryDominant);
}

TEST (CascadeVisualizerModel, FrequenciesMapToColumnsOnALogScale)
{
    struct Row
    {
        float frequency;
        int column;
    };

    // Positions are rounded to the nearest column and -1 stands for outside the field. 14000 Hz
    // lies at 79.02 and still fits, while 14500 Hz lies at 79.52 and rounds to 80, one past the
    // last column. The tiny positive frequency has a finite logarithm that lands far below column
    // 0.
    const std::vector<Row> table {
        { 55.0f, 0 },
        { 56.0f, 0 },
        { 1000.0f, (int) std::lround (columnCentre (1000.0)) },
        { 14000.0f, 79 },
        { 14500.0f, -1 },   // rounds to 80
        { 15000.0f, -1 },
        { 20.0f, -1 },      // rounds below 0
        { 0.0f, -1 },       // bin 0: its logarithm is minus infinity
        { -10.0f, -1 },
        { 1.0e-38f, -1 },
        { notANumber, -1 },
        { inf, -1 },
    };

    for (const auto& row : table)
        EXPECT_EQ (CascadeVisualizerModel::columnOf (row.frequency), row.column) << row.frequency << " Hz";
}

// The columns of an analyser's bins are kept from update to update: bins whose frequencies
// change in place (the analyser prepared at another rate hands over the same arrays), grow
// or shrink still land in the columns of their new frequencies.
TEST (CascadeVisualizerModel, BinsThatChangeFrequencyLightTheirNewColumns)
{
    const auto column = [] (double f) { return (std::size_t) std::lround (columnCentre (f)); };
    // Lists the columns of the newest dry row with a level above 0. Empty columns hold minus
    // infinity and drop out in the same comparison.
    const auto litColumns = [&] (const CascadeVisualizerModel& model)
    {
        std::vector<std::size_t> lit;
        const auto* row = model.getDryRow (lastRow (model));
        for (std::size_t k = 0; k < columns; ++k)
            if (row[k] > 0.0f)
                lit.push_back (k);
        return lit;
    };

    // Kept outside the loop and changed in place, so that the model sees altered contents behind
    // what may be an unchanged pointer and size.
    Spectrum dry ({ 100.0f, 1000.0f }, { -10.0f, -10.0f });
    CascadeVisualizerModel model;

    // The order matters, because each case is a change from the one before: new values at the same
    // size, no change, growth, then shrinking. The expected columns are 9 and 41, then 18 and 61
    // twice, then 18, 61 and 71, then 31.
    const struct
    {
        const char* name;
        std::vector<float> frequencies;
    } table[] {
        { "first seen", { 100.0f, 1000.0f } },
        { "moved in place", { 200.0f, 4000.0f } },
        { "the same again", { 200.0f, 4000.0f } },
        { "one more bin", { 200.0f, 4000.0f, 8000.0f } },
        { "one bin", { 500.0f } },
    };

    for (const auto& row : table)
    {
        // The same storage where the size allows, as the analyser's buffers are.
        dry.frequencies.resize (row.frequencies.size());
        std::copy (row.frequencies.begin(), row.frequencies.end(), dry.frequencies.begin());
        // Equal levels of -10 dB put the top of the window at -10, so each bin gets level 1 and
        // lights its column.
        dry.magnitudes.assign (row.frequencies.size(), -10.0f);
        // display() is called anew for each update because growing the vectors may have moved
        // their storage.
        model.update (dry.display(), silence.display(), 800.0f, 160.0f, false, false);

        std::vector<std::size_t> expected;
        for (auto f : row.frequencies)
            expected.push_back (column (f));
        EXPECT_EQ (litColumns (model), expected) << row.name;
    }
}

TEST (CascadeVisualizerModel, BinZeroAndNonFiniteLevelsGiveFiniteRecords)
{
    // The finite -3 dB of bin 0 sets the window to -3 .. -23 dB, although that bin has no column.
    // The other bins pair valid frequencies with non-finite levels, and a non-finite frequency
    // with a valid level.
    const Spectrum dry ({ 0.0f, 1000.0f, 2000.0f, notANumber }, { -3.0f, notANumber, -inf, -3.0f });
    const Spectrum wet ({ 0.0f, 3000.0f, -inf }, { notANumber, inf, 0.0f });
    CascadeVisualizerModel model;
    // The first update of a model takes its radii directly and the second smooths from the stored
    // ones, so two calls cover both paths. Both flags are set to bring the ripple and hover
    // calculations in as well.
    model.update (dry.display(), wet.display(), 800.0f, 160.0f, true, true);
    model.update (dry.display(), wet.display(), 800.0f, 160.0f, true, true);

    for (const auto& r : recordsOf (model))
        for (const auto v : { r.x, r.y, r.baseRadius, r.radius, r.level, r.alpha })
            ASSERT_TRUE (std::isfinite (v));

    // A NaN level is skipped, an infinite one is simply loud.
    const auto n = lastRow (model);
    EXPECT_EQ (model.getDryRow (n)[(std::size_t) std::lround (columnCentre (1000.0))], -inf);
    EXPECT_FLOAT_EQ (model.getWetRow (n)[(std::size_t) std::lround (columnCentre (3000.0))], 1.0f);
}

TEST (CascadeVisualizerModel, RowAlphasFadeTheOuterTwoRows)
{
    for (std::size_t i = 0; i < rows; ++i)
    {
        // The fade is symmetrical about the middle of the field: 0.4 for the first and last row,
        // 0.8 for their neighbours and 1 between them.
        const auto expected = (i == 0 || i == rows - 1) ? 0.4f : (i == 1 || i == rows - 2) ? 0.8f : 1.0f;
        EXPECT_FLOAT_EQ (CascadeVisualizerModel::rowAlpha (i), expected) << "row " << i;
    }

    CascadeVisualizerModel model;
    model.update (silence.display(), silence.display(), 800.0f, 160.0f, false, false);
    // Records are stored row by row with the oldest row first, so index i * columns is the first
    // disc of row i.
    const auto records = recordsOf (model);
    EXPECT_FLOAT_EQ (records[0].alpha, 0.4f);
    EXPECT_FLOAT_EQ (records[columns].alpha, 0.8f);
    EXPECT_FLOAT_EQ (records[7 * columns].alpha, 1.0f);
    EXPECT_FLOAT_EQ (records[(rows - 1) * columns].alpha, 0.4f);
}

TEST (CascadeVisualizerModel, QuietSpectraGiveDimRestingDiscsOnTheColumnCentres)
{
    // At -200 dB the bin is far below the lowest possible window bottom of -50 dB, so its level
    // clamps to 0.
    const Spectrum far ({ 1000.0f }, { -200.0f });
    CascadeVisualizerModel model;
    model.update (far.display(), far.display(), 800.0f, 160.0f, false, false);

    const auto records = recordsOf (model);
    // An assertion that stops the test, since the loops below index the records up to this size.
    ASSERT_EQ (records.size(), CascadeVisualizerModel::cellCount);

    for (std::size_t i = 0; i < rows; ++i)
    {
        for (std::size_t k = 0; k < columns; ++k)
        {
            const auto& r = records[i * columns + k];
            // A cell is 800 / 80 = 10 wide, so column 0 is centred at 5 and column 79 at 795. The
            // exact centres also show that a disc at level 0 gets no jitter.
            EXPECT_FLOAT_EQ (r.x, ((float) k + 0.5f) * 10.0f);
            EXPECT_FLOAT_EQ (r.y, ((float) (rows - i) - 0.5f) * 10.0f) << "row 0, the oldest, at the bottom";
            EXPECT_FLOAT_EQ (r.radius, 3.5f);
            EXPECT_FLOAT_EQ (r.baseRadius, 3.5f);
            EXPECT_EQ (r.level, 0.0f);
        }
    }
}

TEST (CascadeVisualizerModel, TheDiscUnderTheHoverPointVanishesAndAResizeSkipsTheSmoothing)
{
    CascadeVisualizerModel model;
    // Over the centre of column 40 of the top row (y 5 of 160).
    model.hoverAt ({ 405.0f, 5.0f });
    // The last argument switches the hover effect on. This is the model's first update, so the
    // disc reaches its target radius of 0 at once.
    model.update (silence.display(), silence.display(), 800.0f, 160.0f, false, true);

    auto top = recordsOf (model)[(rows - 1) * columns + 40];
    EXPECT_FLOAT_EQ (top.radius, 0.0f);

    // Once primed, a disc moves 5 % of the way to its target per update; its radius
    // scrolls down with its history row.
    model.update (silence.display(), silence.display(), 800.0f, 160.0f, false, false);
    auto scrolled = recordsOf (model)[(rows - 2) * columns + 40];
    EXPECT_NEAR (scrolled.radius, 0.05f * 3.5f, 1.0e-5f);

    // Makes the next update take the target radii directly. Without it the disc, by now two rows
    // below the top, would have moved just another 5 %.
    model.resized();
    model.update (silence.display(), silence.display(), 800.0f, 160.0f, false, false);
    scrolled = recordsOf (model)[(rows - 3) * columns + 40];
    EXPECT_FLOAT_EQ (scrolled.radius, 3.5f);
}

TEST (CascadeVisualizerModel, RipplesSpreadFromThePressAndGrowWithThePulse)
{
    CascadeVisualizerModel model;
    // The press lies at the centre of the 800 by 160 field and starts the pulse at 0.
    model.press ({ 400.0f, 80.0f });
    EXPECT_EQ (model.getPulse(), 0.0);

    // At pulse 0 the ripple has no strength.
    model.update (silence.display(), silence.display(), 800.0f, 160.0f, true, false);
    for (const auto& r : recordsOf (model))
        ASSERT_FLOAT_EQ (r.radius, r.baseRadius);

    // Half a second on: K = F^8 x 0.5 at each disc; radius r0 + sin (2 pi (15 L / w - phase)) 2 K r0.
    for (int frame = 0; frame < 30; ++frame)
        model.advance (1.0 / 60.0);
    // Skips the smoothing, so that the radii equal the closed formula below instead of lagging
    // behind it.
    model.resized();
    model.update (silence.display(), silence.display(), 800.0f, 160.0f, true, false);

    // The phase is read from the model rather than recomputed, so this test depends on the
    // ripple's shape and not on how fast the phase runs.
    const auto phase = model.getPhase();
    const auto pulse = model.getPulse();
    EXPECT_NEAR (pulse, 0.5, 1.0e-9);
    const auto records = recordsOf (model);
    double largest = 0.0;

    for (const auto& r : records)
    {
        // The spectra are silent, so the discs sit on their cell centres and the distance can be
        // taken from the record itself. For the disc at (405, 75) d2 is 50, f is 0.9997 and k
        // about 0.499, which lets the radius swing by nearly 3.5 either way.
        const double d2 = (r.x - 400.0) * (r.x - 400.0) + (r.y - 80.0) * (r.y - 80.0);
        const double a = 96.0 * 96.0;
        const double f = std::clamp ((a - 0.05 * d2) / a, 0.0, 1.0);
        const double k = std::pow (f, 8.0) * pulse;
        const double expected = 3.5 + std::sin (2.0 * M_PI * (std::sqrt (d2) * 15.0 / 800.0 - phase)) * 2.0 * k * 3.5;
        ASSERT_NEAR (r.radius, expected, 1.0e-3) << r.x << ", " << r.y;
        largest = std::max (largest, std::abs (r.radius - 3.5));
    }

    // Keeps the comparison above from passing on a field that hardly moves.
    EXPECT_GT (largest, 2.0) << "the ripple is visible";
}

TEST (CascadeVisualizerModel, PhasePulseAndTimerAdvanceOncePerFrameInRealTime)
{
    CascadeVisualizerModel model;
    model.press ({ 0.0f, 0.0f });   // at x 0 the phase runs at 0.8 cycles a second

    int updates = 0;
    for (int frame = 0; frame < 59; ++frame)
        updates += model.advance (1.0 / 60.0) ? 1 : 0;

    // One frame short of a second the pulse is still running. The next frame completes it, and it
    // then reads -1, the value for no pulse.
    EXPECT_NEAR (model.getPulse(), 59.0 / 60.0, 1.0e-9) << "a press takes a whole second to reach full strength";
    EXPECT_NEAR (model.getPhase(), 0.8 * 59.0 / 60.0, 1.0e-9);

    updates += model.advance (1.0 / 60.0) ? 1 : 0;
    EXPECT_EQ (model.getPulse(), -1.0);
    // A frame lasts 16.7 ms, so the 25 ms are passed at the second frame, after 33.3 ms. The count
    // of 30 also shows that the surplus 8.3 ms are dropped; carrying them over would give about 40
    // updates.
    EXPECT_EQ (updates, 30) << "every 25 ms at 60 frames a second: every second frame";

    // The phase keeps only its fraction; the drag point's x speeds it up.
    model.drag ({ 1.0f, 0.0f });   // width 1 before any update: 1.5 + 0.8 cycles a second
    model.advance (1.0);
    // The first second left the phase at 0.8. Another second at 2.3 cycles brings it to 3.1, of
    // which 0.1 is kept.
    EXPECT_NEAR (model.getPhase(), std::fmod (0.8 + 2.3, 1.0), 1.0e-9);
    EXPECT_EQ (model.getDragAnchor().y, 0.0f);
}

TEST (CascadeVisualizerModel, JitterIsABoundedRandomWalkDrawnFromTheProductsGenerator)
{
    // The reference: the same generator, seeded alike, with the first row's walk from 0.
    Zenket::DSP::Random::seed (1234);
    std::vector<float> expected (columns);
    // Maps a draw of 0 .. 32767 to -0.1 .. 0.1 and scales it by 0.8, so a step is at most 0.08.
    // The values are drawn in column order, as the model must do to match.
    for (auto& v : expected)
        v = std::clamp (((float) Zenket::DSP::Random::next() / 32767.0f * 0.2f - 0.1f) * 0.8f, -0.1f, 0.1f);

    Zenket::DSP::Random::seed (1234);
    CascadeVisualizerModel model;
    model.update (silence.display(), silence.display(), 800.0f, 160.0f, false, false);

    for (std::size_t k = 0; k < columns; ++k)
        ASSERT_FLOAT_EQ (model.getJitterRow (0)[k], expected[k]) << "column " << k;

    // Enough updates to wrap the history several times, so the walk is also followed from its last
    // row back to row 0.
    for (int u = 0; u < 200; ++u)
    {
        const auto previous = std::vector<float> (model.getJitterRow (lastRow (model)),
                                                  model.getJitterRow (lastRow (model)) + columns);
        model.update (silence.display(), silence.display(), 800.0f, 160.0f, false, false);
        const auto* row = model.getJitterRow (lastRow (model));

        for (std::size_t k = 0; k < columns; ++k)
        {
            ASSERT_LE (std::abs (row[k]), 0.1f);
            // The small allowance covers float rounding in the difference of two stored values.
            ASSERT_LE (std::abs (row[k] - previous[k]), 0.08f + 1.0e-6f);
        }
    }

    // A lit disc moves sideways by 0.7 row heights x its jitter; a dim one stays centred.
    const Spectrum loud ({ 1000.0f }, { 0.0f });
    // A peak of 0 dB sets the window to 0 .. -20 dB, so the bin is at level 1 and its disc takes
    // part in the jitter.
    model.update (loud.display(), silence.display(), 800.0f, 160.0f, false, false);
    const auto k = (std::size_t) std::lround (columnCentre (1000.0));
    const auto records = recordsOf (model);
    const auto& litDisc = records[(rows - 1) * columns + k];
    // With a row height of 10 and jitter within 0.1, the shift is at most 0.7 either way.
    EXPECT_FLOAT_EQ (litDisc.x, ((float) k + 0.5f) * 10.0f + 0.7f * 10.0f * model.getJitterRow (lastRow (model))[k]);
    EXPECT_FLOAT_EQ (records[(rows - 1) * columns + k + 1].x, ((float) k + 1.5f) * 10.0f);
}

TEST (CascadeVisualizerModel, AControlWithoutAreaIsNotUpdated)
{
    CascadeVisualizerModel model;
    // Either side can rule an update out: a width of 0, or a height of half a unit. The write
    // index then stays at 0 and the field keeps its initial width of 0.
    model.update (silence.display(), silence.display(), 0.0f, 160.0f, false, false);
    model.update (silence.display(), silence.display(), 800.0f, 0.5f, false, false);
    EXPECT_EQ (model.getWriteIndex(), 0u);
    model.readField ([] (const DiscField& field) { EXPECT_EQ (field.width, 0.0f); });
}

TEST (CascadeVisualizerModelThreads, TheRenderThreadReadsOneWholeFieldWhileAnUpdateWaits)
{
    CascadeVisualizerModel model;
    // Gives the field records for a known size before the reader looks at the first one.
    model.update (silence.display(), silence.display(), 800.0f, 160.0f, false, false);

    std::atomic<bool> reading { false }, release { false }, updated { false };
    // Plain floats are enough: the render thread alone writes them, and the main thread reads them
    // after join().
    float widthSeenFirst = 0.0f, widthSeenLast = 0.0f;
    float xSeenFirst = 0.0f, xSeenLast = 0.0f;

    // The render thread holds the field, as the disc pass does...
    std::thread render ([&]
                        {
                            model.readField ([&] (const DiscField& field)
                                             {
                                                 widthSeenFirst = field.width;
                                                 xSeenFirst = field.records[0].x;
                                                 reading = true;
                                                 // Stays inside the callback, and so keeps hold of
                                                 // the field, until the main thread releases it.
                                                 while (! release)
                                                     std::this_thread::yield();
                                                 widthSeenLast = field.width;
                                                 xSeenLast = field.records[0].x;
                                             });
                        });

    while (! reading)
        std::this_thread::yield();

    // ...while the message thread updates for a new size: its swap waits for the pass.
    std::thread message ([&]
                         {
                             model.update (silence.display(), silence.display(), 400.0f, 80.0f, false, false);
                             updated = true;
                         });

    // Gives the update time to reach its swap. On a slow machine it may not get that far, in which
    // case the check below passes without having tested the wait.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    // Has to come before release is set, since the update may finish at any moment after that. It
    // is an EXPECT so that a failure still reaches the joins; leaving the function with a joinable
    // thread would end the program.
    EXPECT_FALSE (updated.load()) << "the swap happened while the disc pass was reading";
    release = true;
    render.join();
    message.join();

    EXPECT_EQ (widthSeenFirst, 800.0f);
    EXPECT_EQ (widthSeenLast, 800.0f);
    EXPECT_EQ (xSeenFirst, 5.0f);
    EXPECT_EQ (xSeenLast, 5.0f);
    model.readField ([] (const DiscField& field)
                     {
                         EXPECT_EQ (field.width, 400.0f);
                         EXPECT_EQ (field.height, 80.0f);
                         // The new cells are 400 / 80 = 5 wide, so the first disc is centred at
                         // 2.5.
                         EXPECT_EQ (field.records[0].x, 2.5f);
                     });
}
