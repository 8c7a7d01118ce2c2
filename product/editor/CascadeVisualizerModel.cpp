/*
 * Turns dry and wet spectra into a scrolling grid of discs that a renderer can read from another
 * thread. The caller runs advance() every frame and, when it returns true, update(), which writes
 * one row into the ring-buffer histories, lays out the whole grid in a private field and swaps it
 * with the shared one if anything differs. Pointer calls only store points and restart the pulse,
 * which later layouts turn into ripples and shrinking discs. The lock covers just the swap, so
 * everything else must stay on the updating thread.
 */
#include "product/editor/CascadeVisualizerModel.h"

#include "framework/dsp/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace
{

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
constexpr double twoPi = 6.283185307179586;
constexpr float snapDistance = 1.0e-3f;   // pixels

float clampUnit (float v) noexcept { return std::clamp (v, 0.0f, 1.0f); }

float squaredDistance (float x, float y, CascadeVisualizerModel::Point p) noexcept
{
    const auto dx = x - p.x;
    const auto dy = y - p.y;
    return dx * dx + dy * dy;
}

// Sharpens a 0 to 1 falloff so that it drops quickly away from 1: 0.75 becomes about 0.1.
float pow8 (float v) noexcept
{
    const auto v2 = v * v;
    const auto v4 = v2 * v2;
    return v4 * v4;
}

} // namespace

CascadeVisualizerModel::CascadeVisualizerModel()
    : dryHistory (cellCount, 0.0f), wetHistory (cellCount, 0.0f), jitter (cellCount, 0.0f), radii (cellCount, 0.0f)
{
    // Both fields get their full size here because the layout writes records by index, and
    // swapping keeps either one ready for reuse.
    building.records.resize (cellCount);
    shared.records.resize (cellCount);
}

//==============================================================================
bool CascadeVisualizerModel::advance (double dt) noexcept
{
    // A NaN or infinite step would otherwise stay in the phase for good.
    if (! std::isfinite (dt) || dt < 0.0)
        dt = 0.0;

    // Turns per second: 0.8 with the drag point at the left edge, 2.3 at the right edge.
    phase += (dragPoint.x * 1.5 / width + 0.8) * dt;
    // The phase is used only inside a sine as whole turns, so dropping them changes nothing and
    // keeps precision.
    phase -= std::trunc (phase);

    // After a press the pulse climbs from 0 to 1 in one second, then parks at -1. The layout takes
    // its absolute value, so the parked state means full strength.
    if (pulse >= 0.0)
    {
        pulse += dt;

        if (pulse >= 1.0)
            pulse = -1.0;
    }

    elapsed += dt;

    if (elapsed < updateInterval)
        return false;

    // The excess is dropped, not carried over, so a long stall gives one update and no burst of
    // catch-up rows.
    elapsed = 0.0;
    return true;
}

void CascadeVisualizerModel::press (Point p) noexcept
{
    pressPoint = dragAnchor = dragPoint = hoverPoint = p;
    pulse = 0.0;
}

void CascadeVisualizerModel::drag (Point p) noexcept
{
    hoverPoint = dragPoint = p;
    dragAnchor = { p.x, pressPoint.y };
}

//==============================================================================
int CascadeVisualizerModel::columnOf (float frequency) noexcept
{
    if (! std::isfinite (frequency) || frequency <= 0.0f)
        return -1;

    static const float logMin = std::log10 (minFrequency);
    static const float logMax = std::log10 (maxFrequency);

    // Equal frequency ratios span equal numbers of columns: minFrequency gives 0, and the
    // geometric mean of the limits gives the middle. maxFrequency itself rounds to columns and is
    // rejected below.
    const auto column = std::round ((std::log10 (frequency) - logMin) / (logMax - logMin) * (float) columns);

    if (! (column >= 0.0f && column < (float) columns))
        return -1;

    return (int) column;
}

float CascadeVisualizerModel::rowAlpha (std::size_t row) noexcept
{
    // Rows fade at both ends of the grid: the outermost has alpha 0.4, the next 0.8, and from the
    // third on that end no longer dims.
    return std::min ((float) (row + 1) * 0.4f, 1.0f) * std::min ((float) (rows - row) * 0.4f, 1.0f);
}

//==============================================================================
bool DiscField::sameAs (const DiscField& other) const noexcept
{
    if (width != other.width || height != other.height || records.size() != other.records.size())
        return false;

    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const auto& a = records[i];
        const auto& b = other.records[i];

        if (a.x != b.x || a.y != b.y || a.baseRadius != b.baseRadius || a.radius != b.radius || a.level != b.level
            || a.alpha != b.alpha || a.dryDominant != b.dryDominant)
            return false;
    }

    return true;
}

bool CascadeVisualizerModel::update (const Zenket::DSP::SpectrogramDisplay& dry, const Zenket::DSP::SpectrogramDisplay& wet,
                                     float w, float h, bool pressed, bool hover)
{
    // A control without area has no discs to place.
    if (! (w >= 1.0f && h >= 1.0f))
        return false;

    // Dry must come first, since it sets the level window that wet is measured against.
    fillSpectrumRow (dry, dryHistory, true, dryColumns);
    fillSpectrumRow (wet, wetHistory, false, wetColumns);
    fillJitterRow();
    // Moves on only after all three histories are written; the index then points at the oldest
    // row, where the layout starts.
    writeIndex = (writeIndex + 1) % rows;
    layOutDiscs (w, h, pressed, hover);

    // Only this thread writes the shared field, so it reads it without the lock.
    if (building.sameAs (shared))
        return false;

    {
        const std::lock_guard<std::mutex> lock (fieldLock);
        std::swap (building, shared);
    }

    return true;
}

const int* CascadeVisualizerModel::columnsOf (const Zenket::DSP::SpectrogramDisplay& source, std::size_t count,
                                             BinColumns& known)
{
    // Compared bit for bit: a logarithm per bin and update was most of the update's time.
    if (known.frequencies.size() != count
        || std::memcmp (known.frequencies.data(), source.frequencies, count * sizeof (float)) != 0)
    {
        known.frequencies.assign (source.frequencies, source.frequencies + count);
        known.columns.resize (count);

        for (std::size_t b = 0; b < count; ++b)
            known.columns[b] = columnOf (source.frequencies[b]);
    }

    return known.columns.data();
}

void CascadeVisualizerModel::fillSpectrumRow (const Zenket::DSP::SpectrogramDisplay& source, std::vector<float>& history,
                                              bool first, BinColumns& known)
{
    auto* row = history.data() + writeIndex * columns;
    // Clears what the ring held a full cycle ago. A column that no bin reaches stays at minus
    // infinity and is never lit.
    std::fill (row, row + columns, minusInfinity);

    const auto count = (source.frequencies != nullptr && source.magnitudes != nullptr) ? source.binCount : 0;

    if (first)
    {
        // Without a dry spectrum (no input yet) the window rests at its floor.
        auto peak = floorTopLevel;

        for (std::size_t b = 0; b < count; ++b)
            if (std::isfinite (source.magnitudes[b]))
                peak = std::max (peak, source.magnitudes[b]);

        // The window follows the loudest finite dry bin but never drops below the floor, so quiet
        // input isn't stretched to full brightness.
        topLevel = peak;
        bottomLevel = topLevel - windowDepth;
    }

    const auto* binColumns = count > 0 ? columnsOf (source, count, known) : nullptr;

    for (std::size_t b = 0; b < count; ++b)
    {
        const auto magnitude = source.magnitudes[b];

        if (std::isnan (magnitude))
            continue;

        const auto column = binColumns[b];

        if (column < 0)
            continue;

        // The window maps to 0 to 1, so a magnitude halfway down it gives 0.5, and wet bins above
        // the dry peak clamp to 1.
        const auto level = clampUnit ((magnitude - bottomLevel) / (topLevel - bottomLevel));
        // Several bins can share a column; the loudest one wins.
        row[column] = std::max (row[column], level);
    }
}

void CascadeVisualizerModel::fillJitterRow() noexcept
{
    // Adding rows before subtracting 1 wraps index 0 to the last row instead of going below zero.
    const auto* previous = jitter.data() + ((writeIndex + rows - 1) % rows) * columns;
    auto* row = jitter.data() + writeIndex * columns;

    for (std::size_t k = 0; k < columns; ++k)
    {
        const auto r = (float) Zenket::DSP::Random::next();
        // A bounded random walk per column: each step is at most 0.08 either way for a draw from 0
        // to maxValue. From 0.05, the largest step gives 0.13, clamped to 0.1.
        const auto v = (r / (float) Zenket::DSP::Random::maxValue * 0.2f - 0.1f) * 0.8f + previous[k];
        row[k] = std::clamp (v, -0.1f, 0.1f);
    }
}

void CascadeVisualizerModel::layOutDiscs (float w, float h, bool pressed, bool hover) noexcept
{
    // Kept for advance(), which scales the drag point by it.
    width = w;
    building.width = w;
    building.height = h;

    const auto rowHeight = h / (float) rows;
    const auto columnWidth = w / (float) columns;
    const auto r0 = 0.35f * rowHeight;
    const auto a = (0.6f * h) * (0.6f * h);
    const auto pulseStrength = (float) std::abs (pulse);

    for (std::size_t i = 0; i < rows; ++i)
    {
        const auto alpha = rowAlpha (i);
        const auto n = (writeIndex + i) % rows;
        // Row 0 is the oldest and gets the largest y; the newest lands at half a row height, so
        // with y downward the history scrolls down.
        const auto y = ((float) (rows - i) - 0.5f) * rowHeight;

        for (std::size_t k = 0; k < columns; ++k)
        {
            const auto cell = n * columns + k;
            const auto dryLevel = dryHistory[cell];
            const auto level = std::max (dryLevel, wetHistory[cell]);
            const auto x = ((float) k + 0.5f) * columnWidth;
            auto radius = r0;

            if (pressed)
            {
                const auto d2 = squaredDistance (x, y, dragPoint);
                // The ripple reaches far: at 0.6 of the height from the drag point f is 0.95,
                // leaving about 66% strength after pow8.
                const auto f = clampUnit ((a - 0.05f * d2) / a);
                const auto strength = pow8 (f) * pulseStrength;
                const auto distance = std::sqrt (d2);
                // Rings lie a fifteenth of the width apart and move outward as the phase grows. At
                // full strength the radius swings between -r0 and 3 r0.
                radius = r0 + (float) std::sin (twoPi * (distance * 15.0f / width - phase)) * 2.0f * strength * r0;
            }

            if (hover)
            {
                // Hover fades to nothing at 0.6 of the height. Right under the pointer it takes
                // away a whole r0, so the radius can reach zero or, with a ripple, go negative.
                const auto g = clampUnit ((a - squaredDistance (x, y, hoverPoint)) / a);
                radius -= pow8 (g) * r0;
            }

            // The first layout takes its targets directly; later ones close 5% of the gap, so 10
            // heading for 20 becomes 10.5. Radii are stored by ring cell and therefore travel with
            // their row as it scrolls.
            if (primed)
            {
                // Within a thousandth of a pixel a disc is at its target: it would otherwise
                // stay a few float steps away for ever, and as the history scrolls those steps
                // would move from row to row, a changed field (and a frame) at every update.
                const auto smoothed = radii[cell] + (radius - radii[cell]) * 0.05f;
                radius = std::abs (smoothed - radius) < snapDistance ? radius : smoothed;
            }

            radii[cell] = radius;

            auto& record = building.records[i * columns + k];
            const auto lit = level * alpha;
            record = { x, y, r0, radius, 0.0f, alpha, false };

            // Only lit discs take the jitter. Unlit ones stay on the grid, so the fresh jitter of
            // each update doesn't make a silent field count as changed.
            if (lit > 0.0f)
            {
                record.x += 0.7f * rowHeight * jitter[cell];
                record.level = lit;
                // A tie counts as dry.
                record.dryDominant = (level == dryLevel);
            }
        }
    }

    primed = true;
}
