#include "framework/web/ServerRequest.h"

#include <cmath>
#include <limits>

namespace Zenket
{

namespace
{
    // Names under ".invalid" never resolve (RFC 6761), so asking a resolver about them
    // only sends traffic off the machine for a certain failure.
    bool isUnderInvalidDomain(const juce::URL& url)
    {
        auto host = url.getDomain().trimCharactersAtEnd(".").toLowerCase();
        return host == "invalid" || host.endsWith(".invalid");
    }
} // namespace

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

        text << key << "=" << juce::URL::addEscapeChars(value, false, true);
    }

    return text;
}

void ServerRequester::performRequest(const std::map<juce::String, juce::String>& fields)
{
    juce::URL url(getURL());

    if (! fields.empty())
        url = url.withPOSTData(buildFormText(fields));

    Outcome outcome { noConnection, {} };

    if (! isUnderInvalidDomain(url))
        outcome = exchange(url);

    // The connection is closed before the reply is handed on, so a slow handler keeps
    // nothing open and a handler that throws leaves nothing behind.
    releaseStream();
    handleResponse(outcome.code, outcome.body);
}

ServerRequester::Outcome ServerRequester::exchange(const juce::URL& url)
{
    juce::WebInputStream* request = nullptr;

    {
        const juce::ScopedLock lock(streamLock);

        // A cancel that came before the stream existed still counts.
        if (cancelled)
            return { noConnection, {} };

        stream = std::make_unique<juce::WebInputStream>(url, true);
        stream->withConnectionTimeout(connectionTimeoutMs)
            .withCustomRequestCommand("POST");
        request = stream.get();
    }

    // Only this thread releases the stream, so it is used here without the lock;
    // cancelRequest merely tells it to stop. Without an HTTP status no server ever
    // answered: curl reports a refused or timed-out connection as a finished transfer
    // with status 0.
    if (! request->connect(nullptr) || request->getStatusCode() == 0)
        return { noConnection, {} };

    return readReply(*request);
}

ServerRequester::Outcome ServerRequester::readReply(juce::WebInputStream& request)
{
    juce::MemoryBlock reply;
    const auto startTime = juce::Time::getMillisecondCounter();
    bool complete = false;

    // Small reads: each one blocks until it is filled or the transfer ends, so the time
    // limit is checked often even when the reply trickles in.
    char chunk[1024];

    for (;;)
    {
        const auto room = (size_t) maxReplyBytes + 1 - reply.getSize();
        const auto wanted = (int) juce::jmin(room, sizeof(chunk));
        const auto numRead = request.read(chunk, wanted);

        if (numRead <= 0)
        {
            complete = true;
            break;
        }

        reply.append(chunk, (size_t) numRead);

        if (reply.getSize() > (size_t) maxReplyBytes)
            break;

        if (juce::Time::getMillisecondCounter() - startTime > (juce::uint32) replyTimeLimitMs)
            return { noConnection, {} };
    }

    {
        const juce::ScopedLock lock(streamLock);

        if (cancelled)
            return { noConnection, {} };
    }

    if (! complete)
        return { badReply, {} };

    const auto status = request.getStatusCode();
    auto body = juce::String::fromUTF8(static_cast<const char*>(reply.getData()), (int) reply.getSize());

    // A transfer that broke off part-way is not a reply, whatever the status said.
    if (request.isError())
        return { badReply, body };

    if (status == 200 && body.isNotEmpty())
        return { requestSucceeded, body };

    return { badReply, body };
}

void ServerRequester::releaseStream()
{
    std::unique_ptr<juce::WebInputStream> finished;

    {
        const juce::ScopedLock lock(streamLock);
        finished = std::move(stream);
    }
}

void ServerRequester::cancelRequest()
{
    const juce::ScopedLock lock(streamLock);
    cancelled = true;

    if (stream != nullptr)
        stream->cancel();
}

void ServerRequestAction::cancel()
{
    cancelRequest();
}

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
