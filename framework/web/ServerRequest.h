#pragma once

#include "framework/web/Queue.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>

namespace Zenket
{

/** One HTTP form POST to the maker's web API. performRequest runs it on the calling
    thread and ends with exactly one handleResponse:
      0  connected, status 200 and a non-empty reply (the reply is the body)
      1  no connection: connect failed, timed out or was cancelled (empty body)
      2  connected, but another status, an empty, broken or oversized reply */
class ServerRequester
{
public:
    enum ResultCode
    {
        requestSucceeded = 0,
        noConnection = 1,
        badReply = 2
    };

    static constexpr int connectionTimeoutMs = 10000;

    /** Replies are read up to this size; a longer one is refused unread. */
    static constexpr int maxReplyBytes = 64 * 1024;

    /** Reading a reply is given up after this long, however slowly it trickles in. */
    static constexpr int replyTimeLimitMs = 30000;

    virtual ~ServerRequester();

    virtual juce::String getURL() = 0;
    virtual void handleResponse(int code, const juce::String& body);

    /** Posts the fields as a form, keys in ascending order, values escaped. */
    void performRequest(const std::map<juce::String, juce::String>& fields);

    /** Makes a request in progress return with code 1, and one that has not started yet
        return with code 1 without connecting. Never waits for the network. */
    void cancelRequest();

    /** The form text: key=value pairs joined by "&", values escaped, keys as they are. */
    static juce::String buildFormText(const std::map<juce::String, juce::String>& fields);

protected:
    juce::CriticalSection streamLock;
    std::unique_ptr<juce::WebInputStream> stream;
    bool cancelled = false; // guarded by streamLock

private:
    struct Outcome
    {
        int code;
        juce::String body;
    };

    Outcome exchange(const juce::URL& url);
    Outcome readReply(juce::WebInputStream& request);
    void releaseStream();
};

/** A server request that runs as a job of the request queue, cancelled when it stops. */
class ServerRequestAction : public ServerRequester,
                            public Action
{
public:
    void cancel() override;
};

/** Reads a reply as JSON without throwing. An empty or unparsable body gives a null value
    and leaves both outputs as they are, apart from succeeded starting false. A member
    "errCode" sets errorCode and succeeded (errorCode == 0) when it is a number that fits
    an int or a boolean, leaves both alone when null, and fails the reply otherwise. A value
    without "errCode" counts as succeeded. */
nlohmann::json parseServerReply(const juce::String& body, int& errorCode, bool& succeeded);

} // namespace Zenket
