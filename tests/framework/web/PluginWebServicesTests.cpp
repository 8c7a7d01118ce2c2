#include "framework/web/PluginWebServices.h"

#include "framework/web/WebAddresses.h"
#include "tests/framework/web/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace
{
using Zenket::PluginWebServices;
using Zenket::Testing::CannedReply;
using Zenket::Testing::LoopbackHttpServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/** Stands in for the processor: keeps every new-version notice. */
class RecordingProcessor : public PluginWebServices::Listener
{
public:
    void newVersionAvailable(const juce::String& current, const juce::String& latest) override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            notices.emplace_back(current, latest);
        }

        changed.notify_all();
    }

    bool waitForNotice(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return ! notices.empty(); });
    }

    std::vector<std::pair<juce::String, juce::String>> snapshot()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return notices;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<juce::String, juce::String>> notices;
};

/** Notes which callback a requester chose, then passes it on to the services. */
class CallbackTap : public Zenket::VersionRequesterListener
{
public:
    explicit CallbackTap(Zenket::VersionRequesterListener& next) : target(next) {}

    void versionFound(const juce::String& productId, const juce::String& version) override
    {
        calls.push_back("found " + productId + " " + version);
        target.versionFound(productId, version);
    }

    void versionFailed(const juce::String& productId) override
    {
        calls.push_back("failed " + productId);
        target.versionFailed(productId);
    }

    std::vector<juce::String> calls;

private:
    Zenket::VersionRequesterListener& target;
};

std::string padTo(std::string json, size_t size)
{
    json.resize(size, ' ');
    return json;
}

TEST(PluginWebServices, StartPostsTheProductIdAndReportsANewerVersion)
{
    LoopbackHttpServer server({ 200, "{\"version\":\"1.2.9\"}" });
    RecordingProcessor processor;

    {
        PluginWebServices services(&processor, server.getBaseUrl());
        services.start("znktvarne");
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
}

TEST(LatestVersionRequester, OnlyASuccessfulReplyWithANewerVersionNotifies)
{
    struct Case
    {
        const char* name;
        CannedReply reply;
        const char* expectedCall; // nullptr: neither callback
        const char* expectedNotice; // nullptr: no notice
    };

    const auto bigReply = padTo("{\"version\":\"1.3\"}", Zenket::ServerRequester::maxReplyBytes + 1);
    const auto boundReply = padTo("{\"version\":\"1.3\"}", Zenket::ServerRequester::maxReplyBytes);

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
        { "server error", { 500, "{\"version\":\"1.3\"}" }, nullptr, nullptr },
        { "empty reply", { 200, "" }, nullptr, nullptr },
        { "not JSON", { 200, "<html>1.3</html>" }, nullptr, nullptr },
        { "ill-typed errCode", { 200, "{\"errCode\":\"none\",\"version\":\"1.3\"}" }, "failed znktvarne", nullptr },
        { "zero errCode", { 200, "{\"errCode\":0,\"version\":\"1.3\"}" }, "found znktvarne 1.3", "1.3" },
        { "not shaped like a version", { 200, "{\"version\":\"1.3 <b>now</b>\"}" }, "found znktvarne 1.3 <b>now</b>", nullptr },
        { "too many parts", { 200, "{\"version\":\"9.0.0.0.0\"}" }, "found znktvarne 9.0.0.0.0", nullptr },
        { "reply past the size bound", { 200, bigReply }, nullptr, nullptr },
        { "reply at the size bound", { 200, boundReply }, "found znktvarne 1.3", "1.3" },
    };

    for (const auto& testCase : cases)
    {
        LoopbackHttpServer server(testCase.reply);
        RecordingProcessor processor;
        PluginWebServices services(&processor, server.getBaseUrl());
        CallbackTap tap(services);

        // Run on this thread so that "nothing happened" is known once it returns.
        Zenket::LatestVersionRequester requester(tap, "znktvarne", server.getBaseUrl());
        requester.run();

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

TEST(LatestVersionRequester, ClosedPortReportsNothing)
{
    RecordingProcessor processor;
    const auto address = "http://127.0.0.1:" + juce::String(LoopbackHttpServer::findClosedPort()) + "/";
    PluginWebServices services(&processor, address);
    CallbackTap tap(services);

    Zenket::LatestVersionRequester requester(tap, "znktvarne", address);
    requester.run();

    EXPECT_TRUE(tap.calls.empty());
    EXPECT_TRUE(processor.snapshot().empty());
}

TEST(PluginWebServices, DestroyingDuringASlowExchangeReturnsPromptlyAndReportsNothing)
{
    // Accepts the connection and never answers.
    LoopbackHttpServer server({ 200, "{\"version\":\"9.9.9\"}", false });
    RecordingProcessor processor;
    auto services = std::make_unique<PluginWebServices>(&processor, server.getBaseUrl());
    services->start("znktvarne");
    ASSERT_TRUE(server.waitForRequests(1, 5000));

    const auto start = Clock::now();
    services.reset();
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(processor.snapshot().empty());
}

TEST(PluginWebServices, IdleDestroyReturnsAtOnce)
{
    RecordingProcessor processor;
    const auto start = Clock::now();

    {
        PluginWebServices services(&processor);
    }

    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_TRUE(processor.snapshot().empty());
}

TEST(PluginWebServices, UnconfiguredBuildFailsQuietly)
{
    // The default address lies under the reserved ".invalid" domain: no traffic, no notice.
    if (! Zenket::WebAddresses::getApiUrl().contains(".invalid/"))
        GTEST_SKIP() << "this build talks to a configured server";

    RecordingProcessor processor;
    PluginWebServices services(&processor);
    CallbackTap tap(services);
    Zenket::LatestVersionRequester requester(tap, "znktvarne", Zenket::WebAddresses::getApiUrl());

    const auto start = Clock::now();
    requester.run();
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_TRUE(tap.calls.empty());
    EXPECT_TRUE(processor.snapshot().empty());
}

TEST(PluginWebServices, NoticeNeedsAListener)
{
    PluginWebServices services(nullptr, "http://127.0.0.1:1/");
    services.versionFound("znktvarne", "9.0");
    SUCCEED();
}

TEST(PluginWebServices, CurrentVersionIsTheBuildVersion)
{
    EXPECT_EQ(PluginWebServices::getCurrentVersion(), "1.2.8");
    EXPECT_TRUE(Zenket::WebAddresses::getApiUrl().startsWith("https://"));
    EXPECT_TRUE(Zenket::WebAddresses::getApiUrl().endsWithChar('/'));
    EXPECT_TRUE(Zenket::WebAddresses::getSiteUrl().endsWithChar('/'));
}

TEST(WebAddresses, JoinPutsExactlyOneSlashBetween)
{
    EXPECT_EQ(Zenket::WebAddresses::join("https://a.example/", "api/x/"), "https://a.example/api/x/");
    EXPECT_EQ(Zenket::WebAddresses::join("https://a.example", "api/x/"), "https://a.example/api/x/");
    EXPECT_EQ(Zenket::WebAddresses::join("https://a.example/", "/api/x/"), "https://a.example/api/x/");
}

} // namespace
