#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

#include <functional>

namespace juce
{
// JUCE 7's own message dispatch (juce_linux_Messaging.cpp); with modal loops off there is
// no public loop to run.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace Zenket::Testing
{

/** Whether windows can be put on screen here (JUCE 7 crashes on a desktop window
    without an X display). */
inline bool isDisplayAvailable()
{
    return std::getenv ("DISPLAY") != nullptr && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

/** Dispatches messages until done() holds or the time-out passes; returns done(). */
inline bool pumpMessagesUntil (const std::function<bool()>& done, double timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

/** Dispatches messages for a while. */
inline void pumpMessagesFor (double durationMs)
{
    pumpMessagesUntil ([] { return false; }, durationMs);
}

} // namespace Zenket::Testing
