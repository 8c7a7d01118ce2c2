#pragma once

#include <chrono>
#include <functional>

namespace Zenket::Testing
{

/** Runs the message thread's queue from a test, as JUCE 7 has no modal loops: combo-box
    choices, attachment updates posted from other threads, call-out boxes, timers and GL
    frames all arrive as messages. Call it on the message thread (the test's own). */
class MessagePump
{
public:
    /** Dispatches messages until none is pending or the time-out passes. Returns the
        number of dispatch rounds that found work (a round may run several messages). */
    static int runUntilIdle (std::chrono::milliseconds timeout = std::chrono::milliseconds (1000));

    /** Dispatches messages, waiting for new ones, until the condition holds or the
        time-out passes; returns the condition's last value. */
    static bool runUntil (const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds (2000));
};

} // namespace Zenket::Testing
