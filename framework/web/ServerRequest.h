#pragma once

#include "framework/web/HostResolver.h"
#include "framework/web/Queue.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Zenket
{

class ServerRequester;

/** How a server request waits. The defaults serve the plug-in; tests shorten them. */
struct RequestSettings
{
    /** Waited before the first network call: a request stopped meanwhile, as when a host
        creates and destroys an instance in a burst, never looks its host up. */
    int startDelayMs = 1500;

    /** Looking the host up and connecting, together. */
    int connectTimeoutMs = 10000;

    /** The longest pause in the reply once connected. */
    int replyStallTimeoutMs = 10000;

    /** Null: the system's resolver. */
    std::shared_ptr<HostResolver> resolver;

    /** Called on the requesting thread with the outcome in hand, right before
        handleResponse (a seam for tests that stop a request at that point). */
    std::function<void(const ServerRequester&)> beforeResponse;
};

/** One HTTP form POST to the maker's web API. performRequest runs it on the calling
    thread and ends with exactly one handleResponse:
      0  connected, status 200 and a non-empty reply (the reply is the body)
      1  no connection: connect failed, a connect or the reply timed out, or cancelled
         (empty body)
      2  connected, but another status or an empty reply (the reply is the body), or a
         reply that broke off, grew too long or is not UTF-8 (empty body) */
class ServerRequester
{
public:
    enum ResultCode
    {
        requestSucceeded = 0,
        noConnection = 1,
        badReply = 2
    };

    /** Replies are read up to this size; a longer one is refused. */
    static constexpr int maxReplyBytes = 64 * 1024;

    /** Reading a reply is given up after this long, however slowly it trickles in. */
    static constexpr int replyTimeLimitMs = 30000;

    explicit ServerRequester(RequestSettings settings = {});
    virtual ~ServerRequester();

    virtual juce::String getURL() = 0;
    virtual void handleResponse(int code, const juce::String& body);

    /** Posts the fields as a form, keys in ascending order, values escaped. */
    void performRequest(const std::map<juce::String, juce::String>& fields);

    /** Only signals: a request in progress soon returns with code 1, one that has not
        started yet returns with code 1 without touching the network. Never waits for the
        network nor tears anything down on the calling thread. */
    void cancelRequest();

    bool isCancelled() const { return cancelled.load(); }

    /** The form text: key=value pairs joined by "&", values escaped, keys as they are. */
    static juce::String buildFormText(const std::map<juce::String, juce::String>& fields);

private:
    struct Outcome
    {
        int code;
        juce::String body;
    };

    Outcome exchange(const std::string& url, const std::string& form);
    bool waitForStart();

    const RequestSettings settings;

    std::atomic<bool> cancelled { false };
    std::mutex cancelLock; // pairs with cancelWake for the start delay
    std::condition_variable cancelWake;
};

/** A server request that runs as a job of the request queue, cancelled when it stops. */
class ServerRequestAction : public ServerRequester,
                            public Action
{
public:
    using ServerRequester::ServerRequester;

    void cancel() override;
};

/** Reads a reply as JSON without throwing. An empty or unparsable body gives a null value
    and leaves both outputs as they are, apart from succeeded starting false. A member
    "errCode" sets errorCode and succeeded (errorCode == 0) when it is a number that fits
    an int or a boolean, leaves both alone when null, and fails the reply otherwise. A value
    without "errCode" counts as succeeded. */
nlohmann::json parseServerReply(const juce::String& body, int& errorCode, bool& succeeded);

} // namespace Zenket
