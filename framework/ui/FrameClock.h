#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Zenket::UI
{

/** The one clock every per-frame callback of the editor reads, in milliseconds.

    It is the high-resolution millisecond counter, except while a test holds a
    `FrameClock::Manual`: then time stands still until the test advances it, real vertical
    blanks are ignored, and each advance runs every frame callback once at the new time,
    so one injected time drives the editor's queue drain and every animation alike.
*/
class FrameClock
{
public:
    /** The current time in milliseconds. */
    static double now();

    /** Replaces the clock for its lifetime (tests only; one at a time, message thread). */
    class Manual
    {
    public:
        explicit Manual (double startMs = 0.0);
        ~Manual();

        /** Sets the time and runs every frame callback once. */
        void advanceTo (double timeMs);
        void advanceBy (double deltaMs) { advanceTo (timeMs + deltaMs); }
        double getTime() const noexcept { return timeMs; }

        Manual (const Manual&) = delete;
        Manual& operator= (const Manual&) = delete;

    private:
        double timeMs;
    };

    static bool isManual() noexcept;
};

//==============================================================================
/** Calls back once per vertical blank of the display the component is shown on, with
    the frame clock's time; under a manual clock, once per advance instead. The callback
    may destroy this attachment. */
class TimestampedVBlankAttachment
{
public:
    TimestampedVBlankAttachment (juce::Component* component, std::function<void (double timestampMs)> callback);
    ~TimestampedVBlankAttachment();

    /** How many exist (message thread), for tests. */
    static std::size_t getCount() noexcept;

    TimestampedVBlankAttachment (const TimestampedVBlankAttachment&) = delete;
    TimestampedVBlankAttachment& operator= (const TimestampedVBlankAttachment&) = delete;

private:
    friend class FrameClock;
    void tick();

    std::function<void (double)> callback;
    juce::VBlankAttachment vblank;
};

} // namespace Zenket::UI
