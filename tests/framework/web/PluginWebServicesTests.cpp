/*
 * Runs the plug-in's version lookup end to end against a loopback HTTP server, with a scripted
 * resolver where a host name has to be looked up. A requester posts the product id, reads the
 * reply and calls the services back. The services compare the version found with their own and
 * tell the listener if it is newer. Some tests go through start, which does this on a worker
 * thread. Others run a requester on the test thread with a tap in between, so that the absence of
 * a callback can be checked as soon as it returns. The remaining tests destroy the services at
 * awkward moments and time how long that takes.
 */
#include "framework/web/PluginWebServices.h"

#include "framework/web/WebAddresses.h"
#include "tests/framework/web/LoopbackHttpServer.h"
#include "tests/framework/web/RequestTestSettings.h"
#include "tests/framework/web/ScriptedResolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Zenket::PluginWebServices;
using Zenket::Testing::CannedReply;
using Zenket::Testing::LoopbackHttpServer;
using Zenket::Testing::immediate;
using Zenket::Testing::ScriptedResolver;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The version the processor passes in: the plug-in's own.
const juce::String buildVersion = JucePlugin_VersionString;

/** Stands in for the processor: keeps every new-version notice. */
class RecordingProcessor : public PluginWebServices::Listener
{
public:
    // Runs on the services' worker after a start, but on the test thread when a test drives the
    // requester or versionFound itself. Both vectors grow under one lock, so entry i of each
    // belongs to the same notice.
    void newVersionAvailable(const juce::String& current, const juce::String& latest) override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            notices.emplace_back(current, latest);
            threads.push_back(std::this_thread::get_id());
        }

        changed.notify_all();
    }

    // The predicate is tested before the first sleep, so a notice that came before this call
    // counts too. Returns false if the time runs out with no notice.
    bool waitForNotice(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return ! notices.empty(); });
    }

    // Hands out a copy, so the caller can compare it without the lock while a worker may still
    // append.
    std::vector<std::pair<juce::String, juce::String>> snapshot()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return notices;
    }

    std::vector<std::thread::id> getThreads()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<juce::String, juce::String>> notices;
    std::vector<std::thread::id> threads;
};

/** Notes which callback a requester chose, then passes it on to the services. */
class CallbackTap : public Zenket::VersionRequesterListener
{
public:
    // Keeps a reference, so the listener passed in must outlive the tap.
    explicit CallbackTap(Zenket::VersionRequesterListener& next) : target(next) {}

    void versionFound(const juce::String& productId, const juce::String& version) override
    {
        // Recorded before it is passed on, so a call shows up here even when the services do
        // nothing with it.
        calls.push_back("found " + productId + " " + version);
        target.versionFound(productId, version);
    }

    void versionFailed(const juce::String& productId) override
    {
        calls.push_back("failed " + productId);
        target.versionFailed(productId);
    }

    // Has no lock: the tests run the requester on their own thread and read this after run has
    // returned.
    std::vector<juce::String> calls;

private:
    Zenket::VersionRequesterListener& target;
};

// JSON allows white space after the value, so the padded text still parses to the same object and
// differs in size alone. A size below the text's own length would cut it instead.
std::string padTo(std::string json, size_t size)
{
    json.resize(size, ' ');
    return json;
}

TEST(PluginWebServices, StartReturnsAtOnceAndTheNoticeComesOnTheWorker)
{
    LoopbackHttpServer server({ 200, "{\"version\":\"1.2.9\"}" });
    RecordingProcessor processor;

    // The lookup waits for the test, so a start that waited for the request would hang.
    ScriptedResolver::Script script;
    script.waitsAtGate = true;
    auto resolver = std::make_shared<ScriptedResolver>(script);
    const auto apiUrl = "http://version.test:" + juce::String(server.getPort()) + "/";

    {
        // The services live in this inner scope so that they are gone, and their worker with them,
        // before the requests and threads are examined.
        PluginWebServices services(&processor, buildVersion, apiUrl, immediate(resolver));
        services.start("znktvarne");

        // With the lookup begun and the gate shut, the worker has no address yet, so a connection
        // count of zero is certain here and not a matter of timing.
        ASSERT_TRUE(resolver->waitForLookups(1, 5s));
        EXPECT_EQ(server.getConnectionCount(), 0);
        resolver->openGate();
        ASSERT_TRUE(processor.waitForNotice(5s));
    }

    const auto requests = server.getRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/public/version/");
    EXPECT_EQ(requests[0].body, "productId=znktvarne");
    EXPECT_EQ(requests[0].headers["content-type"], "application/x-www-form-urlencoded");

    const auto notices = processor.snapshot();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "1.2.8");
    EXPECT_EQ(notices[0].second, "1.2.9");

    // Looked up and reported on the same thread, and not on the one that called start.
    const auto lookupThreads = resolver->getLookupThreads();
    const auto noticeThreads = processor.getThreads();
    // The sizes are asserted first because the lines below index element 0.
    ASSERT_EQ(lookupThreads.size(), 1u);
    ASSERT_EQ(noticeThreads.size(), 1u);
    EXPECT_NE(noticeThreads[0], std::this_thread::get_id());
    EXPECT_EQ(noticeThreads[0], lookupThreads[0]);
}

TEST(LatestVersionRequester, OnlyAReplyNamingANewerVersionNotifies)
{
    struct Case
    {
        const char* name;
        CannedReply reply;
        const char* expectedCall; // nullptr: neither callback
        const char* expectedNotice; // nullptr: no notice
    };

    // Both bodies hold the same JSON and differ by one byte in length, so the size bound alone
    // explains why one is reported and the other is not.
    const auto bigReply = padTo("{\"version\":\"1.3\"}", Zenket::ServerRequester::maxReplyBytes + 1);
    const auto boundReply = padTo("{\"version\":\"1.3\"}", Zenket::ServerRequester::maxReplyBytes);
    const std::string cutBody = "{\"version\":\"1.3\"}";
    CannedReply cutReply { 200, cutBody };
    // The body is 17 bytes long. The connection closes after the head and 16 of them, so the final
    // brace is missing.
    cutReply.closeAfterBytes = LoopbackHttpServer::headOf(200, cutBody.size()).size() + cutBody.size() - 1;

    // A version given as a string leads to versionFound, whatever the HTTP status. A version
    // member of another type leads to versionFailed. A reply without that member, or one that
    // cannot be used, leads to neither. The listener hears of a found version if it is well formed
    // and newer than 1.2.8. Parts compare as numbers: 1.2.10 is newer, although as text it would
    // sort before 1.2.8.
    const Case cases[] {
        { "newer patch", { 200, "{\"version\":\"1.2.9\"}" }, "found znktvarne 1.2.9", "1.2.9" },
        { "same version", { 200, "{\"version\":\"1.2.8\"}" }, "found znktvarne 1.2.8", nullptr },
        { "older version", { 200, "{\"version\":\"1.2.7\"}" }, "found znktvarne 1.2.7", nullptr },
        { "two-digit patch", { 200, "{\"version\":\"1.2.10\"}" }, "found znktvarne 1.2.10", "1.2.10" },
        { "two-digit minor", { 200, "{\"version\":\"1.10.0\"}" }, "found znktvarne 1.10.0", "1.10.0" },
        { "number", { 200, "{\"version\":2}" }, "failed znktvarne", nullptr },
        { "null", { 200, "{\"version\":null}" }, "failed znktvarne", nullptr },
        { "array member", { 200, "{\"version\":[\"1.3\"]}" }, "failed znktvarne", nullptr },
        { "array reply", { 200, "[1,2]" }, nullptr, nullptr },
        { "no version member", { 200, "{\"latest\":\"1.3\"}" }, nullptr, nullptr },
        { "server error naming a version", { 500, "{\"version\":\"1.3\"}" }, "found znktvarne 1.3", "1.3" },
        { "server error without one", { 500, "{\"error\":\"busy\"}" }, nullptr, nullptr },
        { "empty reply", { 200, "" }, nullptr, nullptr },
        { "not JSON", { 200, "<html>1.3</html>" }, nullptr, nullptr },
        { "not UTF-8", { 200, "{\"version\":\"1.3\",\"note\":\"\xff\"}" }, nullptr, nullptr },
        { "cut off", cutReply, nullptr, nullptr },
        { "errCode is not looked at", { 200, "{\"errCode\":\"none\",\"version\":\"1.3\"}" }, "found znktvarne 1.3", "1.3" },
        { "nor is a failing one", { 200, "{\"errCode\":5,\"version\":\"1.3\"}" }, "found znktvarne 1.3", "1.3" },
        { "not shaped like a version", { 200, "{\"version\":\"1.3 <b>now</b>\"}" }, "found znktvarne 1.3 <b>now</b>", nullptr },
        { "too many parts", { 200, "{\"version\":\"9.0.0.0.0\"}" }, "found znktvarne 9.0.0.0.0", nullptr },
        { "reply past the size bound", { 200, bigReply }, nullptr, nullptr },
        { "reply at the size bound", { 200, boundReply }, "found znktvarne 1.3", "1.3" },
    };

    // Server, listener and services are new for each case, so the counts below cannot include
    // anything from an earlier one.
    for (const auto& testCase : cases)
    {
        LoopbackHttpServer server(testCase.reply);
        RecordingProcessor processor;
        PluginWebServices services(&processor, buildVersion, server.getBaseUrl(), immediate());
        // The requester reports to the tap instead of the services, so one run shows both the
        // callback it chose and what the services made of it.
        CallbackTap tap(services);

        // Run on this thread so that "nothing happened" is known once it returns.
        Zenket::LatestVersionRequester requester(tap, "znktvarne", server.getBaseUrl(), immediate());
        requester.run();

        // Exactly one request, also after a 500 or a broken reply: there is no second try.
        EXPECT_EQ(server.getRequests().size(), 1u) << testCase.name;

        if (testCase.expectedCall == nullptr)
            EXPECT_TRUE(tap.calls.empty()) << testCase.name;
        else
            EXPECT_EQ(tap.calls, std::vector<juce::String> { testCase.expectedCall }) << testCase.name;

        const auto notices = processor.snapshot();

        if (testCase.expectedNotice == nullptr)
        {
            EXPECT_TRUE(notices.empty()) << testCase.name;
        }
        else
        {
            ASSERT_EQ(notices.size(), 1u) << testCase.name;
            EXPECT_EQ(notices[0].first, "1.2.8") << testCase.name;
            EXPECT_EQ(notices[0].second, testCase.expectedNotice) << testCase.name;
        }
    }
}

// Without a reply there is no version member to judge, so even versionFailed stays silent. That
// callback is for a version of the wrong type, not for a failed connection.
TEST(LatestVersionRequester, ClosedPortReportsNothing)
{
    RecordingProcessor processor;
    const auto address = "http://127.0.0.1:" + juce::String(LoopbackHttpServer::findClosedPort()) + "/";
    PluginWebServices services(&processor, buildVersion, address, immediate());
    CallbackTap tap(services);

    Zenket::LatestVersionRequester requester(tap, "znktvarne", address, immediate());
    requester.run();

    EXPECT_TRUE(tap.calls.empty());
    EXPECT_TRUE(processor.snapshot().empty());
}

TEST(PluginWebServices, TheVersionPassedInIsTheOneComparedAndReported)
{
    // The literals in this file assume this version: the table above expects 1.2.9 to be newer and
    // 1.2.7 older. When the plug-in's version changes, they have to change with it.
    EXPECT_EQ(buildVersion, "1.2.8");

    struct Case
    {
        const char* current;
        const char* latest;
        bool notified;
    };

    const Case cases[] {
        { "1.2.8", "1.2.9", true },
        { "1.3.0", "1.2.9", false },
        { "1.2.9", "1.2.9", false },
        { "1.2", "1.2.0.1", true },
    };

    for (const auto& testCase : cases)
    {
        RecordingProcessor processor;
        // No start is called and no requester is run, so the address is never contacted.
        // versionFound is called directly, on this thread.
        PluginWebServices services(&processor, testCase.current, "http://127.0.0.1:1/", immediate());
        EXPECT_EQ(services.getCurrentVersion(), testCase.current);
        services.versionFound("znktvarne", testCase.latest);

        const auto notices = processor.snapshot();
        // Comparing whole vectors checks the number of notices and both strings at once.
        const auto expected = testCase.notified
                                  ? std::vector<std::pair<juce::String, juce::String>> { { testCase.current, testCase.latest } }
                                  : std::vector<std::pair<juce::String, juce::String>> {};
        EXPECT_EQ(notices, expected) << testCase.current << " / " << testCase.latest;
    }
}

TEST(PluginWebServices, ABurstOfShortLivedInstancesNeverLooksUpAndNeverWaits)
{
    // A host scanning plug-ins: fifty instances, each gone after 100 ms, against a host
    // name whose lookup would take six seconds. The start delay is stretched far past the
    // burst, so a loaded machine that is slow to start fifty threads cannot run an early
    // instance's delay out before the burst ends.
    ScriptedResolver::Script script;
    script.lookupTime = 6s;
    auto resolver = std::make_shared<ScriptedResolver>(script);
    // Built by hand because immediate() would set the start delay to zero, and this test depends
    // on a long one.
    Zenket::RequestSettings settings;
    settings.resolver = resolver;
    settings.startDelayMs = 60000;
    RecordingProcessor processor;

    constexpr int instanceCount = 50;
    std::vector<std::unique_ptr<PluginWebServices>> instances;

    for (int i = 0; i < instanceCount; ++i)
    {
        // Each instance gets the same shared resolver through the settings, so one lookup count
        // covers all fifty.
        instances.push_back(std::make_unique<PluginWebServices>(&processor, buildVersion, "https://slow.test/", settings));
        instances.back()->start("znktvarne");
    }

    std::this_thread::sleep_for(100ms);
    Clock::duration longest {};

    for (auto& instance : instances)
    {
        const auto start = Clock::now();
        instance.reset();
        // Keeps the slowest single destruction, so one instance that waits is not hidden among
        // forty-nine quick ones.
        longest = std::max(longest, Clock::now() - start);
    }

    // Far below the start delay, which a destruction would otherwise wait out.
    EXPECT_LT(longest, 5s);
    EXPECT_EQ(resolver->getLookupCount(), 0u);
    EXPECT_TRUE(processor.snapshot().empty());
}

TEST(PluginWebServices, DestroyingDuringASlowLookupWaitsNoLongerThanTheConnectTimeOut)
{
    ScriptedResolver::Script script;
    script.lookupTime = 6s; // and it ignores cancelling, the worst a resolver may do
    auto resolver = std::make_shared<ScriptedResolver>(script);
    auto settings = immediate(resolver);
    // The resolver answers at the earlier of its deadline and its lookup time. With a connect
    // time-out of one second against a lookup of six, it gives up after about one second.
    settings.connectTimeoutMs = 1000;
    RecordingProcessor processor;

    auto services = std::make_unique<PluginWebServices>(&processor, buildVersion, "https://slow.test/", settings);
    services->start("znktvarne");
    // Makes sure the destruction falls inside the lookup and not before it.
    ASSERT_TRUE(resolver->waitForLookups(1, 5s));

    const auto start = Clock::now();
    services.reset();
    // Three seconds lies between the one-second time-out and the six-second lookup, which leaves
    // room for a slow machine and still tells the two apart.
    EXPECT_LT(Clock::now() - start, 3s) << "waited for the whole lookup";
    EXPECT_TRUE(processor.snapshot().empty());
}

TEST(PluginWebServices, DestroyingDuringAnUnansweredRequestReturnsPromptlyAndReportsNothing)
{
    // Accepts the connection and never answers.
    LoopbackHttpServer server({ 200, "{\"version\":\"9.9.9\"}", false });
    RecordingProcessor processor;
    auto services = std::make_unique<PluginWebServices>(&processor, buildVersion, server.getBaseUrl(), immediate());
    services->start("znktvarne");
    // Once the server has the request, the worker is waiting for a reply that will not come, so
    // the destruction has to end that wait itself.
    ASSERT_TRUE(server.waitForRequests(1, 5000));

    const auto start = Clock::now();
    services.reset();
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(processor.snapshot().empty());
}

TEST(PluginWebServices, StoppingBetweenTheReplyAndTheNoticeReportsNothing)
{
    LoopbackHttpServer server({ 200, "{\"version\":\"9.9.9\"}" });
    RecordingProcessor processor;

    // The worker holds where the reply is in and not yet handled, until the destruction
    // has begun: the destructor sets its stopping flag before it stops the queue, and
    // stopping the queue cancels the request.
    std::mutex mutex;
    // These locals are used by the hook on the worker thread. They are declared before the
    // services, so even an early return from a failed assertion destroys the services first.
    std::condition_variable changed;
    bool replyIn = false;
    bool cancelSeen = false;

    auto settings = immediate();
    settings.beforeResponse = [&](const Zenket::ServerRequester& request)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            replyIn = true;
        }

        changed.notify_all();

        // Bounds the wait, so that a cancel that never arrives fails the test through cancelSeen
        // instead of hanging it.
        const auto giveUp = Clock::now() + 5s;

        while (! request.isCancelled() && Clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);

        // Asked again because the loop also ends when the time is up. Written without the lock:
        // the test reads it after the destruction has waited for the worker.
        cancelSeen = request.isCancelled();
    };

    auto services = std::make_unique<PluginWebServices>(&processor, buildVersion, server.getBaseUrl(), settings);
    services->start("znktvarne");

    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return replyIn; }));
    }

    services.reset();

    // Shows that the worker was still held when the cancel came. Together with the one request
    // served, it means the missing notice is due to the stop and not to a missing reply.
    EXPECT_TRUE(cancelSeen);
    EXPECT_EQ(server.getRequests().size(), 1u);
    EXPECT_TRUE(processor.snapshot().empty());
}

TEST(PluginWebServices, IdleDestroyReturnsAtOnce)
{
    RecordingProcessor processor;
    // Taken before the construction, so the limit covers creating the services as well as
    // destroying them.
    const auto start = Clock::now();

    {
        PluginWebServices services(&processor, buildVersion);
    }

    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(processor.snapshot().empty());
}

TEST(PluginWebServices, UnconfiguredBuildFailsQuietly)
{
    // The default address lies under the reserved ".invalid" domain: no traffic, no notice.
    if (! Zenket::WebAddresses::getApiUrl().contains(".invalid/"))
        GTEST_SKIP() << "this build talks to a configured server";

    // Given to the requester so that a lookup would be counted here instead of reaching a real
    // name server.
    auto resolver = std::make_shared<ScriptedResolver>(ScriptedResolver::Script {});
    RecordingProcessor processor;
    PluginWebServices services(&processor, buildVersion);
    CallbackTap tap(services);
    Zenket::LatestVersionRequester requester(tap, "znktvarne", Zenket::WebAddresses::getApiUrl(), immediate(resolver));

    requester.run();
    EXPECT_EQ(resolver->getLookupCount(), 0u);
    EXPECT_TRUE(tap.calls.empty());
    EXPECT_TRUE(processor.snapshot().empty());
}

TEST(PluginWebServices, ANewerVersionWithoutAListenerReachesTheServicesAndIsDropped)
{
    LoopbackHttpServer server({ 200, "{\"version\":\"9.0\"}" });
    // A null listener is allowed. 9.0 is newer than 1.2.8, so the services get as far as the point
    // where a listener would be told.
    PluginWebServices services(nullptr, buildVersion, server.getBaseUrl(), immediate());
    CallbackTap tap(services);

    Zenket::LatestVersionRequester requester(tap, "znktvarne", server.getBaseUrl(), immediate());
    requester.run();

    // The newer version did reach the services, which had nobody to tell.
    EXPECT_EQ(tap.calls, std::vector<juce::String> { "found znktvarne 9.0" });
}

// Has no skip for configured builds, so these rules hold for whatever addresses the build was
// given.
TEST(PluginWebServices, TheBuildAddressesAreHttpsAndEndWithASlash)
{
    EXPECT_TRUE(Zenket::WebAddresses::getApiUrl().startsWith("https://"));
    EXPECT_TRUE(Zenket::WebAddresses::getApiUrl().endsWithChar('/'));
    EXPECT_TRUE(Zenket::WebAddresses::getSiteUrl().endsWithChar('/'));
}

// The base brings the slash, neither side does, or both do. A slash is added in the second case
// and one is dropped in the third, so all three give the same address.
TEST(WebAddresses, JoinPutsExactlyOneSlashBetween)
{
    EXPECT_EQ(Zenket::WebAddresses::join("https://a.example/", "api/x/"), "https://a.example/api/x/");
    EXPECT_EQ(Zenket::WebAddresses::join("https://a.example", "api/x/"), "https://a.example/api/x/");
    EXPECT_EQ(Zenket::WebAddresses::join("https://a.example/", "/api/x/"), "https://a.example/api/x/");
}

} // namespace
