#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Zenket
{

/** Turns a host name into numeric addresses for a request. The request waits for it on
    its worker thread, so every implementation must come back by the deadline, and soon
    after cancelled turns true, and must leave none of its own code running when it has
    returned: the plug-in's code can be unloaded right after. */
class HostResolver
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~HostResolver() = default;

    /** The host's addresses as numeric text ("127.0.0.1", "::1"), or none when the host
        is unknown, the deadline has passed or the lookup was cancelled. */
    virtual std::vector<std::string> lookUp(const std::string& host,
                                            Clock::time_point deadline,
                                            const std::atomic<bool>& cancelled) = 0;

    /** The system's resolver, shared by every request. */
    static std::shared_ptr<HostResolver> getSystemResolver();

    /** True for a numeric IPv4 or IPv6 address, with or without brackets: such a host
        needs no lookup. */
    static bool isNumericAddress(const std::string& host);
};

} // namespace Zenket
