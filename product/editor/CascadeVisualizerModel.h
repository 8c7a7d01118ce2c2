#pragma once

#include "framework/units/Spectrogram.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

/** What the disc pass draws of one disc. Always finite: a cell that no bin reached has
    level 0. */
struct DiscRecord
{
    float x = 0.0f;          // pixels
    float y = 0.0f;          // pixels
    float baseRadius = 0.0f;
    float radius = 0.0f;
    float level = 0.0f;      // column level x row alpha, above 0 when lit
    float alpha = 0.0f;      // 0..1
    bool dryDominant = false;
};

/** One complete set of disc records with the size it was laid out for. */
struct DiscField
{
    /** The same discs drawn the same. */
    bool sameAs (const DiscField& other) const noexcept;

    std::vector<DiscRecord> records;   // rows x columns, row 0 the oldest (bottom)
    float width = 0.0f;
    float height = 0.0f;
};

//==============================================================================
/** The cascade visualiser's disc field: a scrolling history of the dry and wet spectra as
    16 rows x 80 columns of discs, with ripples from a pressed pointer and a dip under a
    hovering one.

    The message thread advances it once per frame and updates it every 25 ms from the two
    analysers' latest displays (the analysers' own hand-over, never their working arrays).
    Each update fills a record set of its own and swaps it in under a lock, which the
    render thread takes to draw: the render thread never sees a half-built field, and
    never reads the component. All storage is allocated here, once, but for the columns of
    the analysers' bins, made when their bins are first seen or change.
*/
class CascadeVisualizerModel
{
public:
    static constexpr std::size_t columns = 80;
    static constexpr std::size_t rows = 16;
    static constexpr std::size_t cellCount = rows * columns;

    static constexpr float minFrequency = 55.0f;
    static constexpr float maxFrequency = 15000.0f;
    /** The level window's top never falls below this; the window is 20 dB deep. */
    static constexpr float floorTopLevel = -30.0f;
    static constexpr float windowDepth = 20.0f;
    static constexpr double updateInterval = 0.025;

    struct Point
    {
        float x = 0.0f;
        float y = 0.0f;
    };

    CascadeVisualizerModel();

    //==============================================================================
    // Message thread.

    /** One frame of dt seconds: the ripple phase, the press pulse and the update timer.
        Returns whether an update is due (then the timer starts again). Call it once per
        frame, however many parameters the control is bound to. */
    bool advance (double dt) noexcept;

    /** The model update: the newest history row from the two spectra, its jitter, and the
        disc records for a w x h control, swapped in for the render thread when they differ
        from the ones it has. Returns whether they did (a frame has something new to show). */
    bool update (const Zenket::DSP::SpectrogramDisplay& dry, const Zenket::DSP::SpectrogramDisplay& wet, float w,
                 float h, bool pressed, bool hover);

    void press (Point p) noexcept;
    void drag (Point p) noexcept;
    void hoverAt (Point p) noexcept { hoverPoint = p; }

    /** After a resize the next update jumps to the target radii. */
    void resized() noexcept { primed = false; }

    //==============================================================================
    // Any thread: the records last swapped in, read under the lock.
    template <typename Reader>
    void readField (Reader&& reader) const
    {
        const std::lock_guard<std::mutex> lock (fieldLock);
        reader (static_cast<const DiscField&> (shared));
    }

    //==============================================================================
    // State, for the editor's tests and the control.
    float getTopLevel() const noexcept { return topLevel; }
    float getBottomLevel() const noexcept { return bottomLevel; }
    double getPhase() const noexcept { return phase; }
    double getPulse() const noexcept { return pulse; }
    std::size_t getWriteIndex() const noexcept { return writeIndex; }
    Point getDragPoint() const noexcept { return dragPoint; }
    Point getDragAnchor() const noexcept { return dragAnchor; }
    Point getHoverPoint() const noexcept { return hoverPoint; }

    /** The history row's column levels (0..1, minus infinity where no bin fell). */
    const float* getDryRow (std::size_t n) const noexcept { return dryHistory.data() + n * columns; }
    const float* getWetRow (std::size_t n) const noexcept { return wetHistory.data() + n * columns; }
    const float* getJitterRow (std::size_t n) const noexcept { return jitter.data() + n * columns; }

    /** The column a frequency falls in, or -1 outside the columns, at or below 0 Hz or
        not finite. Compared in floating point, so no huge value is ever converted. */
    static int columnOf (float frequency) noexcept;

    /** The row's alpha: 0.4 for the outer rows, 0.8 for the next ones, 1 inside. */
    static float rowAlpha (std::size_t row) noexcept;

private:
    /** An analyser's bin frequencies as last seen and the column of each: the bins stay as
        they are until the analyser is prepared again, so the columns are worked out only
        when the frequencies differ from those seen. */
    struct BinColumns
    {
        std::vector<float> frequencies;
        std::vector<int> columns;
    };

    static const int* columnsOf (const Zenket::DSP::SpectrogramDisplay& source, std::size_t count, BinColumns& known);
    void fillSpectrumRow (const Zenket::DSP::SpectrogramDisplay& source, std::vector<float>& history, bool first,
                          BinColumns& known);
    void fillJitterRow() noexcept;
    void layOutDiscs (float w, float h, bool pressed, bool hover) noexcept;

    Point pressPoint, dragAnchor, dragPoint, hoverPoint;
    float topLevel = -10.0f;
    float bottomLevel = -40.0f;
    std::vector<float> dryHistory, wetHistory, jitter, radii;
    BinColumns dryColumns, wetColumns;
    std::size_t writeIndex = 0;
    double phase = 0.0;
    double pulse = -1.0;
    double elapsed = 0.0;
    float width = 1.0f;
    bool primed = false;

    DiscField building;   // message thread
    mutable std::mutex fieldLock;
    DiscField shared;     // under fieldLock
};
