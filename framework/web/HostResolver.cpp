#include "framework/web/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

namespace Zenket
{

namespace
{
    constexpr auto pollInterval = std::chrono::milliseconds(20);

    addrinfo makeHints()
    {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        return hints;
    }

    std::vector<std::string> numericAddresses(const addrinfo* list)
    {
        std::vector<std::string> addresses;

        for (auto* entry = list; entry != nullptr; entry = entry->ai_next)
        {
            char text[NI_MAXHOST] {};

            if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof(text), nullptr, 0, NI_NUMERICHOST) != 0)
                continue;

            if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
                addresses.emplace_back(text);
        }

        return addresses;
    }

// glibc's asynchronous lookup runs on threads of the C library's own that ThreadSanitizer
// does not follow (it crashes there), so a ThreadSanitizer build takes the blocking path.
#if defined(__GLIBC__) && ! defined(__SANITIZE_THREAD__)
    // The C library runs the lookup on a thread of its own, which never calls back into
    // the plug-in, so a lookup that outlasts its request can simply be left to finish.
    struct PendingLookup
    {
        explicit PendingLookup(const std::string& name)
            : host(name),
              hints(makeHints())
        {
            request.ar_name = host.c_str();
            request.ar_request = &hints;
        }

        ~PendingLookup()
        {
            if (request.ar_result != nullptr)
                freeaddrinfo(request.ar_result);
        }

        bool isDone() { return gai_error(&request) != EAI_INPROGRESS; }

        std::string host;
        addrinfo hints;
        gaicb request {};
    };

    /** Lookups given up while the C library still works on them. Their memory stays
        valid until the library has written its answer, and they are freed at a later
        lookup. Never destroyed: the C library may still write into an entry at exit. */
    class AbandonedLookups
    {
    public:
        static AbandonedLookups& get()
        {
            static auto* lookups = new AbandonedLookups();
            return *lookups;
        }

        void add(std::unique_ptr<PendingLookup> lookup)
        {
            const std::lock_guard<std::mutex> lock(mutex);
            lookups.push_back(std::move(lookup));
        }

        void freeFinished()
        {
            const std::lock_guard<std::mutex> lock(mutex);
            lookups.erase(std::remove_if(lookups.begin(), lookups.end(), [](auto& lookup) { return lookup->isDone(); }),
                          lookups.end());
        }

    private:
        std::mutex mutex;
        std::vector<std::unique_ptr<PendingLookup>> lookups;
    };

    class SystemResolver final : public HostResolver
    {
    public:
        std::vector<std::string> lookUp(const std::string& host,
                                        Clock::time_point deadline,
                                        const std::atomic<bool>& cancelled) override
        {
            AbandonedLookups::get().freeFinished();

            if (cancelled.load() || Clock::now() >= deadline)
                return {};

            auto lookup = std::make_unique<PendingLookup>(host);
            gaicb* batch[] = { &lookup->request };

            if (getaddrinfo_a(GAI_NOWAIT, batch, 1, nullptr) != 0)
                return {};

            while (! lookup->isDone())
            {
                const auto now = Clock::now();

                if (cancelled.load() || now >= deadline)
                {
                    giveUp(std::move(lookup));
                    return {};
                }

                const auto wait = std::min<Clock::duration>(pollInterval, deadline - now);
                const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
                const timespec timeout { (time_t) (nanoseconds / 1000000000), (long) (nanoseconds % 1000000000) };
                const gaicb* waitList[] = { &lookup->request };
                gai_suspend(waitList, 1, &timeout);
            }

            if (gai_error(&lookup->request) != 0)
                return {};

            return numericAddresses(lookup->request.ar_result);
        }

    private:
        static void giveUp(std::unique_ptr<PendingLookup> lookup)
        {
            // A lookup still queued is withdrawn; one under way is left to finish.
            if (gai_cancel(&lookup->request) == EAI_NOTCANCELED)
                AbandonedLookups::get().add(std::move(lookup));
        }
    };
#else
    // Without an asynchronous lookup in the C library the lookup blocks the worker for as
    // long as the system's resolver takes; destroying an instance then waits for it.
    class SystemResolver final : public HostResolver
    {
    public:
        std::vector<std::string> lookUp(const std::string& host,
                                        Clock::time_point deadline,
                                        const std::atomic<bool>& cancelled) override
        {
            if (cancelled.load() || Clock::now() >= deadline)
                return {};

            const auto hints = makeHints();
            addrinfo* list = nullptr;

            if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0)
                return {};

            auto addresses = numericAddresses(list);
            freeaddrinfo(list);
            return addresses;
        }
    };
#endif
} // namespace

std::shared_ptr<HostResolver> HostResolver::getSystemResolver()
{
    static const auto resolver = std::make_shared<SystemResolver>();
    return resolver;
}

bool HostResolver::isNumericAddress(const std::string& host)
{
    auto address = host;

    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);

    unsigned char scratch[sizeof(in6_addr)];
    return inet_pton(AF_INET, address.c_str(), scratch) == 1 || inet_pton(AF_INET6, address.c_str(), scratch) == 1;
}

} // namespace Zenket
