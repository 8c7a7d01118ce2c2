/*
 * Serves one canned reply over loopback to code under test, and sets up a port whose connections
 * go unanswered. A thread started by the constructor accepts one client at a time, reads its
 * request, records it under the mutex, wakes waiting tests and then answers, stalls, breaks off or
 * stays silent as the reply says. Socket waits on that thread last 20 ms at a time and are
 * repeated while keepGoing() holds, so a stop request or the end of the server's lifetime soon
 * ends whatever it is doing. UnansweredPort works without a thread, by filling its own listening
 * queue.
 */
#include "tests/framework/web/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace Zenket::Testing
{

namespace
{
    juce::String reasonFor(int status)
    {
        switch (status)
        {
            case 200: return "OK";
            case 404: return "Not Found";
            case 500: return "Internal Server Error";
            default: return "Status";
        }
    }
} // namespace

LoopbackHttpServer::LoopbackHttpServer(CannedReply r)
    : reply(std::move(r)),
      startTime(juce::Time::getMillisecondCounter())
{
    if (! listener.createListener(0, "127.0.0.1"))
        throw std::runtime_error("cannot listen on 127.0.0.1");

    port = listener.getBoundPort();
    // The thread starts last because serve() uses the listener at once, and a failed listen above
    // must throw before there is a thread to join.
    thread = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The order matters: the flag lets serve() leave its loops, the join waits for that, and only
    // then is the listener closed, when the thread no longer uses it.
    stopRequested = true;
    thread.join();
    listener.close();
}

std::string LoopbackHttpServer::headOf(int status, size_t bodySize)
{
    // Content-Length gives the full body size even when the reply is cut short, which is how a
    // client can tell that bytes are missing. Each connection carries one request, hence
    // Connection: close.
    return ("HTTP/1.1 " + juce::String(status) + " " + reasonFor(status) + "\r\n"
            + "Content-Type: application/json\r\n"
            + "Content-Length: " + juce::String((juce::int64) bodySize) + "\r\n"
            + "Connection: close\r\n\r\n").toStdString();
}

juce::String LoopbackHttpServer::getBaseUrl() const
{
    return "http://127.0.0.1:" + juce::String(port) + "/";
}

int LoopbackHttpServer::findClosedPort()
{
    juce::StreamingSocket socket;

    if (! socket.createListener(0, "127.0.0.1"))
        throw std::runtime_error("cannot listen on 127.0.0.1");

    // The port is read before closing, while the socket is still bound to it.
    const auto freePort = socket.getBoundPort();
    socket.close();
    return freePort;
}

bool LoopbackHttpServer::waitForRequests(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Requests recorded before the call count too, and on a timeout the result is whether the
    // count has been reached by then.
    return requestRecorded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return requests.size() >= count; });
}

std::vector<RecordedRequest> LoopbackHttpServer::getRequests()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

bool LoopbackHttpServer::keepGoing() const
{
    // Unsigned subtraction gives the right elapsed time even when the millisecond counter wraps
    // around between the two readings.
    return ! stopRequested.load() && juce::Time::getMillisecondCounter() - startTime < (juce::uint32) lifetimeMs;
}

void LoopbackHttpServer::serve()
{
    while (keepGoing())
    {
        if (listener.waitUntilReady(true, 20) != 1)
            continue;

        std::unique_ptr<juce::StreamingSocket> client(listener.waitForNextConnection());

        if (client == nullptr)
            continue;

        // Counted before anything is read, so a client that connects and sends no full request
        // raises this count but adds nothing to requests.
        ++connections;
        handle(*client);
        client->close();
    }
}

void LoopbackHttpServer::handle(juce::StreamingSocket& client)
{
    RecordedRequest request;

    if (! readRequest(client, request))
        return;

    {
        const std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(request);
    }

    requestRecorded.notify_all();

    if (! reply.answer)
    {
        holdUntilClosed(client);
        return;
    }

    const auto response = headOf(reply.status, reply.body.size()) + reply.body;

    // Closing is checked before stalling and wins if both are set. The default npos is larger than
    // any response, so an unset limit falls through to the full send; a limit of 0 sends nothing.
    if (reply.closeAfterBytes < response.size())
    {
        sendAll(client, response.substr(0, reply.closeAfterBytes));
        return;
    }

    if (reply.stallAfterBytes < response.size())
    {
        sendAll(client, response.substr(0, reply.stallAfterBytes));
        holdUntilClosed(client);
        return;
    }

    sendAll(client, response);
}

void LoopbackHttpServer::holdUntilClosed(juce::StreamingSocket& client)
{
    // Until the client gives up or the server stops.
    char scratch[256];

    while (keepGoing())
    {
        const auto ready = client.waitUntilReady(true, 20);

        // Readable with nothing to read means that the client has closed. Bytes that do arrive are
        // thrown away.
        if (ready < 0 || (ready == 1 && client.read(scratch, sizeof(scratch), false) <= 0))
            return;
    }
}

bool LoopbackHttpServer::readRequest(juce::StreamingSocket& client, RecordedRequest& request)
{
    std::string data;
    // One deadline covers the whole request, head and body, so a client that trickles bytes cannot
    // extend it.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) ioTimeoutMs;
    size_t headEnd = std::string::npos;
    size_t contentLength = 0;
    bool sentContinue = false;

    // Appends one chunk of whatever has arrived. It gives up on a stop, the deadline, a socket
    // error, a closed connection or once maxRequestBytes have been collected.
    auto readMore = [&]
    {
        char buffer[4096];

        while (keepGoing() && juce::Time::getMillisecondCounter() < deadline && data.size() < maxRequestBytes)
        {
            const auto ready = client.waitUntilReady(true, 20);

            if (ready < 0)
                return false;

            if (ready == 0)
                continue;

            const auto numRead = client.read(buffer, sizeof(buffer), false);

            if (numRead <= 0)
                return false;

            data.append(buffer, (size_t) numRead);
            return true;
        }

        return false;
    };

    // The blank line may be split across reads, so the whole buffer is searched again after each
    // chunk. What follows it in the buffer is already part of the body.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (! readMore())
            return false;

    auto lines = juce::StringArray::fromLines(juce::String(data.substr(0, headEnd)));
    auto requestLine = juce::StringArray::fromTokens(lines[0], " ", {});
    request.method = requestLine[0];
    request.path = requestLine[1];

    for (int i = 1; i < lines.size(); ++i)
    {
        const auto name = lines[i].upToFirstOccurrenceOf(":", false, false).trim().toLowerCase();
        request.headers.set(name, lines[i].fromFirstOccurrenceOf(":", false, false).trim());
    }

    // A missing header reads as an empty string and so as 0, which means no body is awaited.
    contentLength = (size_t) request.headers["content-length"].getLargeIntValue();

    // The 4 is the blank line's "\r\n\r\n": with headEnd at 100 and a body of 20 bytes, 124 bytes
    // are needed.
    while (data.size() < headEnd + 4 + contentLength)
    {
        if (! sentContinue && request.headers["expect"].equalsIgnoreCase("100-continue"))
        {
            // A client that sent Expect may hold its body back until this interim reply arrives;
            // the flag keeps it to one per request.
            sentContinue = true;
            sendAll(client, "HTTP/1.1 100 Continue\r\n\r\n");
        }

        if (! readMore())
            return false;
    }

    request.body = data.substr(headEnd + 4, contentLength);
    return true;
}

bool LoopbackHttpServer::sendAll(juce::StreamingSocket& client, const std::string& data)
{
    size_t sent = 0;

    while (sent < data.size() && keepGoing())
    {
        const auto ready = client.waitUntilReady(false, 20);

        if (ready < 0)
            return false;

        if (ready == 0)
            continue;

        // No SIGPIPE when the client has hung up (as a client refusing a long reply does).
        const auto numSent = ::send(client.getRawSocketHandle(), data.data() + sent, data.size() - sent,
                                    MSG_NOSIGNAL | MSG_DONTWAIT);

        if (numSent < 0)
        {
            // These errors mean that nothing was sent this time, so the loop waits for the socket
            // again; others end the reply.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;

            return false;
        }

        sent += (size_t) numSent;
    }

    return sent == data.size();
}

UnansweredPort::UnansweredPort()
{
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);

    // The address was zeroed, so binding to port 0 lets the system choose one. getsockname writes
    // the choice back into address, which the filler's connect then uses.
    if (listener < 0
        || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listener, 0) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");

    port = ntohs(address.sin_port);

    // The filler takes the queue's one place; it must be connected before anyone else tries.
    filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // The filler's connect does not block, so its outcome is awaited here: the socket becomes
    // writable once the attempt has ended, and SO_ERROR is 0 if it succeeded.
    pollfd waiting { filler, POLLOUT, 0 };
    int error = -1;
    socklen_t errorLength = sizeof(error);

    if (::poll(&waiting, 1, 3000) != 1
        || ::getsockopt(filler, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0)
        throw std::runtime_error("cannot fill the listening queue");
}

UnansweredPort::~UnansweredPort()
{
    ::close(filler);
    ::close(listener);
}

} // namespace Zenket::Testing
