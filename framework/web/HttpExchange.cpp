/*
 * Sends one HTTP POST through libcurl's multi interface on the calling thread and sorts the way it
 * ended into an Ending. post splits the URL with endpointOf, hands the given addresses to libcurl
 * as a resolve list, and then loops: perform, read the finished message, check the limits, poll
 * briefly. libcurl's callbacks run inside perform and fill a Reception on post's stack, whose
 * last-byte time the loop reads for the stall limit. Handles and list belong to smart pointers in
 * post, so the order they are declared in decides the order they are freed in.
 */
#include "framework/web/HttpExchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace Zenket
{

namespace
{
    // How long one step may wait for the network before the flags and limits are checked.
    constexpr auto stepInterval = std::chrono::milliseconds(20);

    void initialiseLibraryOnce()
    {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    struct EasyDeleter
    {
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };

    struct MultiDeleter
    {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };

    struct ListDeleter
    {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    struct UrlDeleter
    {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };

    /** What the transfer's callbacks collect, on the calling thread. */
    struct Reception
    {
        std::string reply;
        size_t maxReplyBytes = 0;
        bool tooLong = false;
        HttpExchange::Clock::time_point lastByte;

        static size_t onBody(char* data, size_t size, size_t count, void* user)
        {
            auto& self = *static_cast<Reception*>(user);
            const auto length = size * count;
            self.lastByte = HttpExchange::Clock::now();

            // Checked before appending, so the kept text stays within the limit: with 65000 bytes
            // held and a limit of 65536, a block of 536 fits and one of 537 ends the transfer.
            if (self.reply.size() + length > self.maxReplyBytes)
            {
                self.tooLong = true;
                return 0; // ends the transfer
            }

            self.reply.append(data, length);
            return length;
        }

        // The header text is dropped, but its arrival counts as a sign of life for the stall
        // limit. Returning less than the full length would make libcurl abort.
        static size_t onHeader(char*, size_t size, size_t count, void* user)
        {
            static_cast<Reception*>(user)->lastByte = HttpExchange::Clock::now();
            return size * count;
        }
    };


    /** The host's addresses as the transfer's own name table, so it never looks one up. */
    curl_slist* makeResolveList(const HttpExchange::Endpoint& endpoint, const std::vector<std::string>& addresses)
    {
        if (addresses.empty())
            return nullptr;

        auto entry = endpoint.host + ":" + std::to_string(endpoint.port) + ":";

        for (size_t i = 0; i < addresses.size(); ++i)
        {
            const bool isIPv6 = addresses[i].find(':') != std::string::npos;

            if (i > 0)
                entry += ',';

            entry.append(isIPv6 ? "[" : "").append(addresses[i]).append(isIPv6 ? "]" : "");
        }

        return curl_slist_append(nullptr, entry.c_str());
    }

    HttpExchange::Result ended(HttpExchange::Ending ending, int status = 0)
    {
        return { ending, status, {} };
    }

    bool isConnected(CURL* easy)
    {
        // The pre-transfer time stays 0 until the connection, TLS included, is ready to carry the
        // request.
        curl_off_t microseconds = 0;
        return curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &microseconds) == CURLE_OK && microseconds > 0;
    }
} // namespace

std::optional<HttpExchange::Endpoint> HttpExchange::endpointOf(const std::string& url)
{
    initialiseLibraryOnce();
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());

    if (parsed == nullptr || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;

    char* host = nullptr;
    char* port = nullptr;
    std::optional<Endpoint> endpoint;

    // The default-port flag fills in 443 for an https URL that names no port.
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK
        && curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    {
        endpoint = Endpoint { host, std::atoi(port) };
    }

    curl_free(host);
    curl_free(port);
    return endpoint;
}

HttpExchange::Result HttpExchange::post(const Request& request, const std::atomic<bool>& cancelled)
{
    initialiseLibraryOnce();

    const auto endpoint = endpointOf(request.url);

    if (! endpoint.has_value())
        return {};

    // Declared first, so the transfer that reads it is gone before it is freed.
    std::unique_ptr<curl_slist, ListDeleter> names(makeResolveList(*endpoint, request.addresses));

    // No list despite given addresses means the append failed; going on would let libcurl look the
    // name up itself.
    if (names == nullptr && ! request.addresses.empty())
        return {};

    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());

    if (multi == nullptr || easy == nullptr)
        return {};

    Reception reception;
    reception.maxReplyBytes = request.maxReplyBytes;

    // The deadline is a point in time, so what a lookup has used up is already gone from it. A
    // remainder under one millisecond truncates to 0, which libcurl would read as its own default
    // time-out, hence the early return.
    const auto connectMs = std::chrono::duration_cast<std::chrono::milliseconds>(request.connectDeadline - Clock::now()).count();

    if (connectMs <= 0)
        return ended(Ending::timedOut);

    auto* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Neither a redirect nor a proxy: both would name a host the transfer has to look up.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_USERAGENT, (std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version).c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, (long) connectMs);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // Set before the body, because libcurl copies the body at the next call and uses this size;
    // otherwise it would stop at the first zero byte.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.body.size());
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Reception::onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reception);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Reception::onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reception);

    if (names != nullptr)
        curl_easy_setopt(handle, CURLOPT_RESOLVE, names.get());

    if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK)
        return {};

    // Removed before the handles are destroyed, on every way out.
    struct Detach
    {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach { multi.get(), handle };

    std::optional<CURLcode> outcome;
    std::optional<Clock::time_point> connectedAt;

    for (;;)
    {
        if (cancelled.load())
            return ended(Ending::cancelled);

        int running = 0;

        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            return {};

        int queued = 0;

        while (auto* message = curl_multi_info_read(multi.get(), &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                outcome = message->data.result;

        if (outcome.has_value() || running == 0)
            break;

        const auto now = Clock::now();

        if (! connectedAt.has_value() && isConnected(handle))
        {
            connectedAt = now;
            // With no byte received yet, lastByte is still the clock's epoch and the stall limit
            // could strike at once; this gives the server the full pause from now.
            reception.lastByte = std::max(reception.lastByte, now);
        }

        // Before the connection the connect deadline counts, afterwards two limits at once. With
        // 10 s and 30 s, a reply dripping in one byte every 9 s passes the stall check but is
        // ended at 30 s.
        if (! connectedAt.has_value())
        {
            if (now >= request.connectDeadline)
                return ended(Ending::timedOut);
        }
        else if (now - reception.lastByte >= request.stallTimeout || now - *connectedAt >= request.replyTimeLimit)
        {
            return ended(Ending::timedOut);
        }

        int ready = 0;

        if (curl_multi_poll(multi.get(), nullptr, 0, (int) stepInterval.count(), &ready) != CURLM_OK)
            return {};
    }

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    const auto result = outcome.value_or(CURLE_OK);

    if (result == CURLE_OK)
        return { Ending::replied, (int) status, std::move(reception.reply) };

    if (result == CURLE_OPERATION_TIMEDOUT)
        return ended(Ending::timedOut, (int) status);

    // Without a status line nobody answered; with one, the reply broke off part-way.
    if (status == 0 && ! reception.tooLong)
        return ended(Ending::noConnection);

    // A 200 whose body outgrows the limit ends here with its status but without the part received.
    return ended(Ending::cutOff, (int) status);
}

} // namespace Zenket
