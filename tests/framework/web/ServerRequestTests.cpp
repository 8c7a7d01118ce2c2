#include "framework/web/ServerRequest.h"

#include "tests/framework/web/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>

namespace
{
using Zenket::Testing::CannedReply;
using Zenket::Testing::LoopbackHttpServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Response
{
    int code;
    juce::String body;
};

/** Every response a requester was handed; outlives the job, which the queue destroys. */
struct ResponseLog
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Response> responses;

    void add(Response response)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            responses.push_back(std::move(response));
        }

        changed.notify_all();
    }

    bool waitForResponse(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return ! responses.empty(); });
    }

    std::vector<Response> snapshot()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return responses;
    }
};

/** Posts its fields to a fixed address and logs every response it is handed. */
class TestRequester : public Zenket::ServerRequestAction
{
public:
    TestRequester(ResponseLog& responseLog, juce::String address, std::map<juce::String, juce::String> formFields = {})
        : log(responseLog), url(std::move(address)), fields(std::move(formFields))
    {
    }

    juce::String getURL() override { return url; }
    void perform() override { performRequest(fields); }
    void handleResponse(int code, const juce::String& body) override { log.add({ code, body }); }

private:
    ResponseLog& log;
    juce::String url;
    std::map<juce::String, juce::String> fields;
};

Response requestOnce(const CannedReply& reply, const std::map<juce::String, juce::String>& fields = { { "k", "v" } })
{
    LoopbackHttpServer server(reply);
    ResponseLog log;
    TestRequester requester(log, server.getBaseUrl() + "api/test/", fields);
    requester.performRequest(fields);
    const auto responses = log.snapshot();
    EXPECT_EQ(responses.size(), 1u) << "exactly one response per request";
    return responses.empty() ? Response { -1, {} } : responses.front();
}

TEST(ServerRequester, PostsTheFieldsAsAFormWithSortedKeysAndEscapedValues)
{
    struct Case
    {
        std::map<juce::String, juce::String> fields;
        std::string expectedBody;
    };

    const Case cases[] {
        { { { "b", "x y" }, { "a", "1" } }, "a=1&b=x%20y" },
        { { { "productId", "znktvarne" } }, "productId=znktvarne" },
        { { { "k", "(a&b=c)" } }, "k=(a%26b%3Dc)" },
        { {}, "" },
    };

    for (const auto& testCase : cases)
    {
        LoopbackHttpServer server({ 200, "{}" });
        ResponseLog log;
        TestRequester requester(log, server.getBaseUrl() + "api/public/version/", testCase.fields);
        requester.performRequest(testCase.fields);

        const auto requests = server.getRequests();
        ASSERT_EQ(requests.size(), 1u) << testCase.expectedBody;
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, "/api/public/version/");
        EXPECT_EQ(requests[0].body, testCase.expectedBody);
        EXPECT_EQ(requests[0].headers["content-length"], juce::String((int) testCase.expectedBody.size()));

        if (! testCase.fields.empty())
        {
            EXPECT_EQ(requests[0].headers["content-type"], "application/x-www-form-urlencoded");
        }
    }
}

TEST(ServerRequester, ReportsOneResultCodePerOutcome)
{
    const std::string atTheBound(Zenket::ServerRequester::maxReplyBytes, 'x');
    const std::string pastTheBound(Zenket::ServerRequester::maxReplyBytes + 1, 'x');
    const std::string farPastTheBound(1 << 20, 'x');

    struct Case
    {
        const char* name;
        CannedReply reply;
        int expectedCode;
        std::string expectedBody;
    };

    const Case cases[] {
        { "200 with a reply", { 200, "{\"version\":\"1.2.9\"}" }, 0, "{\"version\":\"1.2.9\"}" },
        { "200 with an empty reply", { 200, "" }, 2, "" },
        { "500 with a reply", { 500, "oops" }, 2, "oops" },
        { "404 empty", { 404, "" }, 2, "" },
        { "reply of exactly the bound", { 200, atTheBound }, 0, atTheBound },
        { "reply one byte past the bound", { 200, pastTheBound }, 2, "" },
        { "reply far past the bound", { 200, farPastTheBound }, 2, "" },
    };

    for (const auto& testCase : cases)
    {
        const auto response = requestOnce(testCase.reply);
        EXPECT_EQ(response.code, testCase.expectedCode) << testCase.name;
        EXPECT_EQ(response.body.toStdString(), testCase.expectedBody) << testCase.name;
    }
}

TEST(ServerRequester, ClosedPortGivesNoConnection)
{
    const auto port = LoopbackHttpServer::findClosedPort();
    ResponseLog log;
    TestRequester requester(log, "http://127.0.0.1:" + juce::String(port) + "/api/test/");

    const auto start = Clock::now();
    requester.performRequest({ { "k", "v" } });
    EXPECT_LT(Clock::now() - start, 5s);

    const auto responses = log.snapshot();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 1);
    EXPECT_TRUE(responses[0].body.isEmpty());
}

TEST(ServerRequester, ReservedInvalidDomainFailsWithoutAnyLookup)
{
    // Such names can never resolve, so no resolver is asked and the failure is immediate.
    ResponseLog log;
    TestRequester requester(log, "https://api.zenket.invalid/api/public/version/");

    const auto start = Clock::now();
    requester.performRequest({ { "productId", "znktvarne" } });
    EXPECT_LT(Clock::now() - start, 500ms);

    const auto responses = log.snapshot();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 1);
}

TEST(ServerRequester, CancelBeforeTheRequestStartsMeansItNeverConnects)
{
    LoopbackHttpServer server({ 200, "{}" });
    ResponseLog log;
    TestRequester requester(log, server.getBaseUrl() + "api/test/");
    requester.cancel();

    const auto start = Clock::now();
    requester.performRequest({ { "k", "v" } });
    EXPECT_LT(Clock::now() - start, 500ms);

    const auto responses = log.snapshot();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 1);
    EXPECT_EQ(server.getConnectionCount(), 0);
}

TEST(ServerRequester, CancelAfterTheRequestEndedChangesNothing)
{
    LoopbackHttpServer server({ 200, "ok" });
    ResponseLog log;
    TestRequester requester(log, server.getBaseUrl() + "api/test/");
    requester.performRequest({ { "k", "v" } });
    requester.cancel();

    const auto responses = log.snapshot();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 0);
    EXPECT_EQ(responses[0].body, "ok");
}

TEST(ServerRequestAction, StoppingTheQueueDuringASlowExchangeReturnsPromptlyWithNoConnection)
{
    // The server takes the request and never answers, like a stalled connect.
    LoopbackHttpServer server({ 200, "{}", false });
    ResponseLog log;

    Zenket::Queue queue;
    queue.push(std::make_unique<TestRequester>(log, server.getBaseUrl() + "api/test/",
                                               std::map<juce::String, juce::String> { { "k", "v" } }));
    ASSERT_TRUE(server.waitForRequests(1, 5000));

    const auto start = Clock::now();
    queue.stop();
    EXPECT_LT(Clock::now() - start, 2s);

    const auto responses = log.snapshot();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 1);
    EXPECT_TRUE(responses[0].body.isEmpty());
}

TEST(ServerRequestAction, StoppingTheQueueDuringAStalledReplyGivesNoConnection)
{
    // A complete-looking head and the start of a body, then nothing more: what was read
    // so far must not pass for the reply.
    const std::string body = "{\"version\":\"1.2.9\"}" + std::string(100, ' ');
    CannedReply reply { 200, body };
    reply.stallAfterBytes = 200 - 100; // the head is shorter than this, the body is not reached in full
    LoopbackHttpServer server(reply);
    ResponseLog log;

    Zenket::Queue queue;
    queue.push(std::make_unique<TestRequester>(log, server.getBaseUrl() + "api/test/",
                                               std::map<juce::String, juce::String> { { "k", "v" } }));
    ASSERT_TRUE(server.waitForRequests(1, 5000));
    ASSERT_FALSE(log.waitForResponse(300ms)) << "the stalled reply must still be pending";

    const auto start = Clock::now();
    queue.stop();
    EXPECT_LT(Clock::now() - start, 2s);

    const auto responses = log.snapshot();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 1);
    EXPECT_TRUE(responses[0].body.isEmpty());
}

TEST(ParseServerReply, ReadsErrorCodesWithoutEverThrowing)
{
    constexpr int untouched = -7;

    struct Case
    {
        const char* body;
        bool expectedNull;
        int expectedErrorCode;
        bool expectedSucceeded;
    };

    const Case cases[] {
        { "", true, untouched, false },
        { "not json {", true, untouched, false },
        { "[1,2]", false, untouched, true },
        { "\"text\"", false, untouched, true },
        { "{\"version\":\"1.2.9\"}", false, untouched, true },
        { "{\"errCode\":3}", false, 3, false },
        { "{\"errCode\":0}", false, 0, true },
        { "{\"errCode\":null}", false, untouched, false },
        { "{\"errCode\":true}", false, 1, false },
        { "{\"errCode\":false}", false, 0, true },
        { "{\"errCode\":2.9}", false, 2, false },
        { "{\"errCode\":-2.9}", false, -2, false },
        { "{\"errCode\":0.5}", false, 0, true },
        { "{\"errCode\":1e300}", false, untouched, false },
        { "{\"errCode\":-1e300}", false, untouched, false },
        { "{\"errCode\":99999999999}", false, untouched, false },
        { "{\"errCode\":18446744073709551615}", false, untouched, false },
        { "{\"errCode\":\"0\"}", false, untouched, false },
        { "{\"errCode\":[0]}", false, untouched, false },
        { "{\"errCode\":{}}", false, untouched, false },
    };

    for (const auto& testCase : cases)
    {
        int errorCode = untouched;
        bool succeeded = ! testCase.expectedSucceeded;

        testing::internal::CaptureStdout();
        nlohmann::json value;
        EXPECT_NO_THROW(value = Zenket::parseServerReply(juce::String::fromUTF8(testCase.body), errorCode, succeeded)) << testCase.body;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << testCase.body;

        EXPECT_EQ(value.is_null(), testCase.expectedNull) << testCase.body;
        EXPECT_EQ(errorCode, testCase.expectedErrorCode) << testCase.body;
        EXPECT_EQ(succeeded, testCase.expectedSucceeded) << testCase.body;
    }
}

TEST(ParseServerReply, NullErrorCodeLeavesEarlierOutputsAsTheyWere)
{
    int errorCode = 5;
    bool succeeded = true;
    Zenket::parseServerReply("{\"errCode\":null}", errorCode, succeeded);

    // succeeded always starts false; the null member then changes nothing.
    EXPECT_EQ(errorCode, 5);
    EXPECT_FALSE(succeeded);
}

} // namespace
