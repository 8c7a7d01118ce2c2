#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Zenket::Testing
{

/** One request as the server received it. */
struct RecordedRequest
{
    juce::String method;
    juce::String path;
    juce::StringPairArray headers; // names in lower case
    std::string body;
};

/** What the server does with every connection. */
struct CannedReply
{
    int status = 200;
    std::string body;

    /** False: read the request, then hold the connection open and never answer. */
    bool answer = true;

    /** When set, only this many bytes of the answer (head included) are sent before the
        connection is held open, like a reply that stalls part-way. */
    size_t stallAfterBytes = std::string::npos;

    /** When set, only this many bytes of the answer are sent before the connection is
        closed, like a reply that breaks off. */
    size_t closeAfterBytes = std::string::npos;
};

/** A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port, one connection at a time,
    for requests made by the code under test. Every wait in it is bounded, and it stops by
    itself after a while should a test forget it. */
class LoopbackHttpServer
{
public:
    explicit LoopbackHttpServer(CannedReply reply);
    ~LoopbackHttpServer();

    int getPort() const { return port; }

    /** "http://127.0.0.1:<port>/" */
    juce::String getBaseUrl() const;

    /** Waits until this many requests have been read. */
    bool waitForRequests(size_t count, int timeoutMs);

    std::vector<RecordedRequest> getRequests();
    int getConnectionCount() const { return connections.load(); }

    /** The head of every answer, for a body of this size. */
    static std::string headOf(int status, size_t bodySize);

    /** A port on 127.0.0.1 that nothing listens on (one that was just released). */
    static int findClosedPort();

private:
    void serve();
    void handle(juce::StreamingSocket& client);
    bool readRequest(juce::StreamingSocket& client, RecordedRequest& request);
    bool sendAll(juce::StreamingSocket& client, const std::string& data);
    void holdUntilClosed(juce::StreamingSocket& client);
    bool keepGoing() const;

    static constexpr int lifetimeMs = 20000;
    static constexpr int ioTimeoutMs = 3000;
    static constexpr size_t maxRequestBytes = 1 << 20;

    const CannedReply reply;
    juce::StreamingSocket listener;
    int port = 0;
    const juce::uint32 startTime;
    std::atomic<bool> stopRequested { false };
    std::atomic<int> connections { 0 };

    std::mutex mutex;
    std::condition_variable requestRecorded;
    std::vector<RecordedRequest> requests;

    std::thread thread;
};

/** A port on 127.0.0.1 that takes no more connections: its one-place queue holds a
    connection nobody accepts, so a further connect is never answered. */
class UnansweredPort
{
public:
    UnansweredPort();
    ~UnansweredPort();

    int getPort() const { return port; }

private:
    int listener = -1;
    int filler = -1;
    int port = 0;
};

} // namespace Zenket::Testing
