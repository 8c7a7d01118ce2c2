#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Zenket
{

/** One HTTP POST, driven step by step on the calling thread so that it can be given up at
    any moment: every wait in it is short, it checks its cancel flag and its time limits
    between steps, and it never asks a resolver itself (the caller hands it the host's
    addresses). Everything it opens is closed on the calling thread before it returns. */
class HttpExchange
{
public:
    using Clock = std::chrono::steady_clock;

    struct Request
    {
        std::string url;
        std::string body; // sent as a form (application/x-www-form-urlencoded), may be empty

        /** The host's numeric addresses; empty when the URL names a numeric address. */
        std::vector<std::string> addresses;

        /** Until a connection is open (TCP and TLS). */
        Clock::time_point connectDeadline;

        /** The longest pause without a byte of the reply, once connected. */
        std::chrono::milliseconds stallTimeout { 10000 };

        /** The whole reply, once connected. */
        std::chrono::milliseconds replyTimeLimit { 30000 };

        /** A longer reply is refused. */
        size_t maxReplyBytes = 64 * 1024;
    };

    enum class Ending
    {
        replied,      // a whole reply came in
        noConnection, // nothing answered: refused, unreachable, or no reply head at all
        timedOut,     // a connect or a reply that took too long
        cancelled,
        cutOff        // a reply began but broke off or grew past the limit
    };

    struct Result
    {
        Ending ending = Ending::noConnection;
        int status = 0;
        std::string reply; // only for Ending::replied
    };

    static Result post(const Request& request, const std::atomic<bool>& cancelled);

    struct Endpoint
    {
        std::string host; // as the URL names it; an IPv6 address keeps its brackets
        int port = 0;
    };

    /** The host and port a URL connects to (the scheme's port when it names none). */
    static std::optional<Endpoint> endpointOf(const std::string& url);
};

} // namespace Zenket
