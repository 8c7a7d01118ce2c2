#pragma once

#include "framework/web/HostResolver.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Zenket::Testing
{

/** A resolver that answers every name with fixed addresses after a set time, for tests
    that must never reach a real name server. It can model the worst case, a lookup that
    ignores cancelling and only keeps the deadline, and it can be held at a gate the test
    opens. */
class ScriptedResolver : public HostResolver
{
public:
    struct Script
    {
        std::vector<std::string> addresses { "127.0.0.1" };
        std::chrono::milliseconds lookupTime { 0 };
        bool stopsWhenCancelled = false;
        bool waitsAtGate = false;
    };

    explicit ScriptedResolver(Script s) : script(std::move(s)) {}

    std::vector<std::string> lookUp(const std::string& host,
                                    Clock::time_point deadline,
                                    const std::atomic<bool>& cancelled) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        hosts.push_back(host);
        deadlines.push_back(deadline);
        lookupThreads.push_back(std::this_thread::get_id());
        changed.notify_all();

        const auto answerTime = std::min(deadline, Clock::now() + script.lookupTime);

        for (;;)
        {
            if (script.stopsWhenCancelled && cancelled.load())
                return {};

            const auto now = Clock::now();

            if (now >= deadline)
                return {};

            if (now >= answerTime && (! script.waitsAtGate || gateOpen))
                return script.addresses;

            changed.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

    void openGate()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        gateOpen = true;
        changed.notify_all();
    }

    bool waitForLookups(size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return hosts.size() >= count; });
    }

    size_t getLookupCount()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return hosts.size();
    }

    std::vector<std::string> getHosts()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return hosts;
    }

    std::vector<Clock::time_point> getDeadlines()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return deadlines;
    }

    std::vector<std::thread::id> getLookupThreads()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return lookupThreads;
    }

private:
    const Script script;
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = false;
    std::vector<std::string> hosts;
    std::vector<Clock::time_point> deadlines;
    std::vector<std::thread::id> lookupThreads;
};

} // namespace Zenket::Testing
