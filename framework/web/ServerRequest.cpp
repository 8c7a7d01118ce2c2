/*
 * Carries a form POST from its fields to a result code and text, and reads the JSON that comes
 * back. performRequest builds the form and lets exchange do the blocking part: check the host,
 * wait out the start delay, look the name up, post. Success or failure, handleResponse then gets
 * the outcome on the same thread. cancelRequest may come from another thread and is seen through
 * the cancelled flag, which the start delay, the lookup and the post share.
 */
#include "framework/web/ServerRequest.h"

#include "framework/web/HttpExchange.h"

#include <cmath>
#include <limits>

namespace Zenket
{

namespace
{
    // Names under ".invalid" never resolve (RFC 6761), so asking a resolver about them
    // only sends traffic off the machine for a certain failure.
    bool isUnderInvalidDomain(const std::string& name)
    {
        auto host = juce::String::fromUTF8(name.c_str()).trimCharactersAtEnd(".").toLowerCase();
        return host == "invalid" || host.endsWith(".invalid");
    }
} // namespace

ServerRequester::ServerRequester(RequestSettings requestSettings)
    : settings(std::move(requestSettings))
{
}

ServerRequester::~ServerRequester() = default;

void ServerRequester::handleResponse(int, const juce::String&)
{
}

juce::String ServerRequester::buildFormText(const std::map<juce::String, juce::String>& fields)
{
    juce::String text;

    for (const auto& [key, value] : fields)
    {
        if (text.isNotEmpty())
            text << "&";

        // The fields a = 1 2 and b = x&y give a=1%202&b=x%26y. Keys go in as they are, so they
        // must need no escaping.
        text << key << "=" << juce::URL::addEscapeChars(value, false, true);
    }

    return text;
}

void ServerRequester::performRequest(const std::map<juce::String, juce::String>& fields)
{
    auto outcome = exchange(getURL().toStdString(), buildFormText(fields).toStdString());

    // However it ended, a request stopped meanwhile reports no more than "no connection".
    if (cancelled.load())
        outcome = { noConnection, {} };

    if (settings.beforeResponse)
        settings.beforeResponse(*this);

    handleResponse(outcome.code, outcome.body);
}

bool ServerRequester::waitForStart()
{
    std::unique_lock<std::mutex> lock(cancelLock);
    // wait_for returns the predicate's value, so true from this method means the delay ran out
    // uncancelled. A delay of 0 or less still checks the flag.
    return ! cancelWake.wait_for(lock, std::chrono::milliseconds(juce::jmax(0, settings.startDelayMs)),
                                 [this] { return cancelled.load(); });
}

ServerRequester::Outcome ServerRequester::exchange(const std::string& url, const std::string& form)
{
    const auto endpoint = HttpExchange::endpointOf(url);

    // The delay comes last, so a URL that cannot work fails without waiting for it.
    if (! endpoint.has_value() || isUnderInvalidDomain(endpoint->host) || ! waitForStart())
        return { noConnection, {} };

    HttpExchange::Request request;
    request.url = url;
    request.body = form;
    // Set after the start delay and shared by lookup and connect: of 5000 ms, a lookup taking 2000
    // leaves 3000 to connect.
    request.connectDeadline = HttpExchange::Clock::now() + std::chrono::milliseconds(settings.connectTimeoutMs);
    request.stallTimeout = std::chrono::milliseconds(settings.replyStallTimeoutMs);
    request.replyTimeLimit = std::chrono::milliseconds(replyTimeLimitMs);
    request.maxReplyBytes = (size_t) maxReplyBytes;

    if (! HostResolver::isNumericAddress(endpoint->host))
    {
        const auto resolver = settings.resolver != nullptr ? settings.resolver : HostResolver::getSystemResolver();
        request.addresses = resolver->lookUp(endpoint->host, request.connectDeadline, cancelled);

        // Given a name without addresses, post would leave the lookup to libcurl, so the request
        // ends here.
        if (request.addresses.empty())
            return { noConnection, {} };
    }

    const auto result = HttpExchange::post(request, cancelled);

    if (result.ending != HttpExchange::Ending::replied)
    {
        const bool answered = result.ending == HttpExchange::Ending::cutOff;
        return { answered ? badReply : noConnection, {} };
    }

    const auto& reply = result.reply;

    // Checked before it becomes text: a string is never built from broken UTF-8.
    if (! juce::CharPointer_UTF8::isValidString(reply.data(), (int) reply.size()))
        return { badReply, {} };

    auto body = juce::String::fromUTF8(reply.data(), (int) reply.size());

    if (result.status == 200 && body.isNotEmpty())
        return { requestSucceeded, body };

    // Another status or an empty body; the text is still passed on for handleResponse to read.
    return { badReply, body };
}

void ServerRequester::cancelRequest()
{
    // Woken under the lock, so the waiting request cannot end, and be destroyed, first.
    const std::lock_guard<std::mutex> lock(cancelLock);
    // Were the flag set without the lock, it could change between waitForStart's check and its
    // sleep, and the wake-up would be lost.
    cancelled = true;
    cancelWake.notify_all();
}

void ServerRequestAction::cancel()
{
    cancelRequest();
}

// The parsed value is returned even when succeeded stays false. errorCode is written only when
// errCode is a boolean or a number that fits an int; otherwise the caller's value stays.
nlohmann::json parseServerReply(const juce::String& body, int& errorCode, bool& succeeded)
{
    succeeded = false;

    if (body.isEmpty())
        return {};

    try
    {
        auto value = nlohmann::json::parse(body.toStdString(), nullptr, false);

        if (value.is_discarded())
        {
            DBG("parseServerReply: the reply is not JSON");
            return {};
        }

        const auto member = value.is_object() ? value.find("errCode") : value.end();

        if (member == value.end())
        {
            succeeded = true;
            return value;
        }

        const auto& code = *member;

        if (code.is_null())
            return value;

        if (code.is_boolean())
        {
            errorCode = code.get<bool>() ? 1 : 0;
        }
        else if (code.is_number_integer())
        {
            // Signed and unsigned integers alike; one that does not fit an int fails.
            if (code.is_number_unsigned())
            {
                // The parser stores non-negative integers as unsigned, so 3000000000 arrives here
                // and is refused rather than wrapped.
                const auto number = code.get<std::uint64_t>();

                if (number > (std::uint64_t) std::numeric_limits<int>::max())
                    return value;

                errorCode = (int) number;
            }
            else
            {
                const auto number = code.get<std::int64_t>();

                if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
                    return value;

                errorCode = (int) number;
            }
        }
        else if (code.is_number_float())
        {
            // Cut towards zero first, so 0.9 counts as 0 and succeeds. The range is checked before
            // the cast, which is undefined for a double outside int.
            const auto number = std::trunc(code.get<double>());

            if (! std::isfinite(number)
                || number < (double) std::numeric_limits<int>::min()
                || number > (double) std::numeric_limits<int>::max())
                return value;

            errorCode = (int) number;
        }
        else
        {
            // A string, array or object is no error code the reply can be trusted with.
            return value;
        }

        succeeded = (errorCode == 0);
        return value;
    }
    catch (...)
    {
        // Out of memory while parsing or copying: the reply simply failed.
        succeeded = false;
        return {};
    }
}

} // namespace Zenket
