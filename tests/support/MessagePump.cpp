#include "tests/support/MessagePump.h"

#include <juce_events/juce_events.h>

#include <thread>

namespace juce
{
// JUCE's Linux message loop step (juce_linux_Messaging.cpp), not in its public headers.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace Zenket::Testing
{

int MessagePump::runUntilIdle (std::chrono::milliseconds timeout)
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int dispatched = 0;

    while (std::chrono::steady_clock::now() < deadline && juce::dispatchNextMessageOnSystemQueue (true))
        ++dispatched;

    return dispatched;
}

bool MessagePump::runUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();

        // Never blocks: a message that never comes must not outlast the time-out.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

} // namespace Zenket::Testing
