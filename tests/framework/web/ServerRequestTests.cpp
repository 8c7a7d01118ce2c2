/*
 * Follows a form post from its fields to the result code its requester receives, using a loopback
 * server, a scripted resolver and a port that never answers a connect. A test requester performs
 * the request either on the test thread or as a job on a queue, and logs each response. The tests
 * then expect exactly one response, also after a cancel or a time-out. Code 0 stands for a usable
 * 200 reply, 1 for no connection, which includes cancels and time-outs, and 2 for an answer that
 * cannot be used as a success. The last two tests cover how an error code is read out of a reply
 * body.
 */
#include "framework/web/ServerRequest.h"

#include "tests/framework/web/LoopbackHttpServer.h"
#include "tests/framework/web/RequestTestSettings.h"
#include "tests/framework/web/ScriptedResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>

namespace
{
using Zenket::Testing::CannedReply;
using Zenket::Testing::LoopbackHttpServer;
using Zenket::Testing::immediate;
using Zenket::Testing::ScriptedResolver;
using Zenket::Testing::UnansweredPort;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Response
{
    // One of 0, 1 or 2 from the requester. requestOnce puts -1 here when there was no response at
    // all.
    int code;
    juce::String body;
};

/** Every response a requester was handed; outlives the job, which the queue destroys. */
struct ResponseLog
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Response> responses;
    // Set when a queue starts the job, which lets a test tell a job in progress from one still
    // waiting its turn.
    bool started = false;

    void markStarted()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            started = true;
        }

        changed.notify_all();
    }

    // Useful just for jobs run through a queue: a test that calls performRequest directly bypasses
    // perform, where the start is marked.
    bool waitForStart(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return started; });
    }

    void add(Response response)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            responses.push_back(std::move(response));
        }

        changed.notify_all();
    }

    // Also serves to show that nothing has come yet: a false result means that no response arrived
    // within the time given.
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
    // The log is held by reference and must outlive the requester. Without settings of its own, a
    // request goes out with no start delay.
    TestRequester(ResponseLog& responseLog,
                  juce::String address,
                  std::map<juce::String, juce::String> formFields = {},
                  Zenket::RequestSettings requestSettings = immediate())
        : ServerRequestAction(std::move(requestSettings)), log(responseLog), url(std::move(address)), fields(std::move(formFields))
    {
    }

    juce::String getURL() override { return url; }
    // Marks the start before the request, so a test woken by it may find the job in its start
    // delay or just ahead of it.
    void perform() override
    {
        log.markStarted();
        performRequest(fields);
    }
    // Called before performRequest returns, which is why tests that call that directly can read
    // the log straight afterwards.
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
    // EXPECT rather than ASSERT, because Google Test's ASSERT macros can be used in functions
    // returning void and this one returns a value. The line below therefore has to cope with an
    // empty log.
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

    // The map sorts its keys, so "a" goes out first although "b" is listed first. A space becomes
    // %20 and not a plus sign, and & and = inside a value are escaped, while parentheses stay as
    // they are. An empty map gives an empty body.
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
        // The length is that of the escaped body: "a=1&b=x%20y" counts 11 bytes.
        EXPECT_EQ(requests[0].headers["content-length"], juce::String((int) testCase.expectedBody.size()));

        // With no fields there is no form content, so the content type is not checked for that
        // case.
        if (! testCase.fields.empty())
        {
            EXPECT_EQ(requests[0].headers["content-type"], "application/x-www-form-urlencoded");
        }
    }
}

/** A reply whose connection closes after its head and this many bytes of the body (a
    negative count cuts into the head instead). */
CannedReply cutOff(std::string body, int bodyBytesSent)
{
    CannedReply reply { 200, body };
    const auto headSize = LoopbackHttpServer::headOf(200, body.size()).size();
    // The sum is done in int so that it can go below zero, and is then held at zero. With -1000
    // more is taken away than the head is long, so the connection closes before the first byte.
    // With -20 the head ends 20 bytes early.
    reply.closeAfterBytes = (size_t) std::max(0, (int) headSize + bodyBytesSent);
    return reply;
}

TEST(ServerRequester, ReportsOneResultCodePerOutcome)
{
    const std::string atTheBound(Zenket::ServerRequester::maxReplyBytes, 'x');
    const std::string pastTheBound(Zenket::ServerRequester::maxReplyBytes + 1, 'x');
    // 1048576 bytes, to show that a reply well beyond the bound ends the same way as one that
    // passes it by a single byte.
    const std::string farPastTheBound(1 << 20, 'x');

    struct Case
    {
        const char* name;
        CannedReply reply;
        int expectedCode;
        std::string expectedBody;
    };

    // Code 0 needs status 200 and a non-empty body that is complete, within the bound and valid
    // UTF-8. The 500 reply gives 2 but still hands over its text, whereas a body that is too long,
    // cut off or not UTF-8 is replaced by an empty one. A connection closed before any byte counts
    // as no connection, so it gives 1.
    const Case cases[] {
        { "200 with a reply", { 200, "{\"version\":\"1.2.9\"}" }, 0, "{\"version\":\"1.2.9\"}" },
        { "200 with an empty reply", { 200, "" }, 2, "" },
        { "500 with a reply", { 500, "oops" }, 2, "oops" },
        { "404 empty", { 404, "" }, 2, "" },
        { "reply of exactly the bound", { 200, atTheBound }, 0, atTheBound },
        { "reply one byte past the bound", { 200, pastTheBound }, 2, "" },
        { "reply far past the bound", { 200, farPastTheBound }, 2, "" },
        { "reply that is not UTF-8", { 200, "{\"version\":\"1.2.9\xff\"}" }, 2, "" },
        { "500 that is not UTF-8", { 500, "\xc3\x28" }, 2, "" },
        { "reply that breaks off", cutOff("{\"version\":\"1.2.9\"}   ", 10), 2, "" },
        { "head that breaks off", cutOff("{}", -20), 2, "" },
        { "closed without a byte", cutOff("{}", -1000), 1, "" },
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
    // A closed port refuses the connection at once, so this must end well before any time-out.
    EXPECT_LT(Clock::now() - start, 5s);

    const auto responses = log.snapshot();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 1);
    EXPECT_TRUE(responses[0].body.isEmpty());
}

TEST(ServerRequester, ReservedInvalidDomainFailsWithoutAnyLookupOrDelay)
{
    // Such names can never resolve, so no resolver is asked and nothing is waited for.
    auto resolver = std::make_shared<ScriptedResolver>(ScriptedResolver::Script {});
    auto settings = immediate(resolver);
    // Puts back a long delay in place of the zero from immediate(), so that waiting for it would
    // break the two-second limit below.
    settings.startDelayMs = 5000;
    ResponseLog log;
    TestRequester requester(log, "https://api.zenket.invalid/api/public/version/", {}, settings);

    const auto start = Clock::now();
    requester.performRequest({ { "productId", "znktvarne" } });
    EXPECT_LT(Clock::now() - start, 2s) << "the start delay was waited for";

    const auto responses = log.snapshot();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 1);
    EXPECT_EQ(resolver->getLookupCount(), 0u);
}

TEST(ServerRequester, CancelBeforeTheRequestStartsMeansItNeverConnects)
{
    LoopbackHttpServer server({ 200, "{}" });
    ResponseLog log;
    auto settings = immediate();
    settings.startDelayMs = 5000;
    TestRequester requester(log, server.getBaseUrl() + "api/test/", {}, settings);
    // Cancelled before there is a request to interrupt. The cancel has to be remembered, so that
    // the later performRequest ends at once.
    requester.cancel();

    const auto start = Clock::now();
    requester.performRequest({ { "k", "v" } });
    EXPECT_LT(Clock::now() - start, 2s) << "the start delay was waited for";

    const auto responses = log.snapshot();
    // A cancelled request still reports once, with code 1, so a requester is not left without an
    // answer.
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
    // Must neither add a second response nor alter the one already handed over.
    requester.cancel();

    const auto responses = log.snapshot();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 0);
    EXPECT_EQ(responses[0].body, "ok");
}

TEST(ServerRequestAction, StoppingTheQueueDuringAnUnfinishedReplyReturnsPromptlyWithNoConnection)
{
    // A complete-looking head and the start of a body, then nothing more: what was read
    // so far must not pass for the reply.
    const std::string body = "{\"version\":\"1.2.9\"}" + std::string(100, ' ');
    CannedReply partReply { 200, body };
    // Ten bytes of the body go out, which is {"version" and nothing after it, and then the
    // connection stays open in silence.
    partReply.stallAfterBytes = LoopbackHttpServer::headOf(200, body.size()).size() + 10;

    struct Case
    {
        const char* name;
        CannedReply reply;
    };

    // The false in the first case makes the server read the request and not answer it.
    const Case cases[] {
        { "request taken, never answered", { 200, "{}", false } },
        { "reply stalls part-way", partReply },
    };

    for (const auto& testCase : cases)
    {
        LoopbackHttpServer server(testCase.reply);
        ResponseLog log;

        // Declared after the server and the log, so an early return from a failed assertion ends
        // the job before the objects it uses are destroyed.
        Zenket::Queue queue;
        queue.push(std::make_unique<TestRequester>(log, server.getBaseUrl() + "api/test/",
                                                   std::map<juce::String, juce::String> { { "k", "v" } }));
        ASSERT_TRUE(server.waitForRequests(1, 5000)) << testCase.name;
        // Proves that the request is still in flight. Otherwise the stop below might meet a
        // request that had already ended.
        ASSERT_FALSE(log.waitForResponse(300ms)) << testCase.name << ": the reply must still be pending";

        const auto start = Clock::now();
        queue.stop();
        EXPECT_LT(Clock::now() - start, 2s) << testCase.name;

        const auto responses = log.snapshot();
        ASSERT_EQ(responses.size(), 1u) << testCase.name;
        // A cancel gives 1 even when part of a reply has arrived. A reply that the server itself
        // breaks off gives 2.
        EXPECT_EQ(responses[0].code, 1) << testCase.name;
        EXPECT_TRUE(responses[0].body.isEmpty()) << testCase.name;
    }
}

TEST(ServerRequester, ANamedHostIsLookedUpByTheGivenResolverWithinTheConnectTimeOut)
{
    LoopbackHttpServer server({ 200, "ok" });
    auto resolver = std::make_shared<ScriptedResolver>(ScriptedResolver::Script {});
    auto settings = immediate(resolver);
    settings.connectTimeoutMs = 4000;
    ResponseLog log;
    const auto address = "http://version.test:" + juce::String(server.getPort()) + "/api/test/";
    TestRequester requester(log, address, {}, settings);

    const auto start = Clock::now();
    requester.performRequest({ { "k", "v" } });

    // The resolver gets the bare name without the port. Asserted, because the next line takes the
    // first deadline and needs one to exist.
    ASSERT_EQ(resolver->getHosts(), std::vector<std::string> { "version.test" });
    const auto deadline = resolver->getDeadlines().front();
    // The deadline is the moment of the lookup plus 4000 ms. That moment lies between start and
    // now, so both limits hold without any tolerance.
    EXPECT_GE(deadline, start + 4000ms);
    EXPECT_LE(deadline, Clock::now() + 4000ms);

    // The request went to the address the resolver gave, under the name it was asked.
    const auto requests = server.getRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers["host"], "version.test:" + juce::String(server.getPort()));

    const auto responses = log.snapshot();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 0);
    EXPECT_EQ(responses[0].body, "ok");
}

TEST(ServerRequester, AnUnknownHostGivesNoConnection)
{
    ScriptedResolver::Script script;
    // An empty list is how a lookup says that the name has no address.
    script.addresses = {};
    auto resolver = std::make_shared<ScriptedResolver>(script);
    ResponseLog log;
    TestRequester requester(log, "http://unknown.test/api/test/", {}, immediate(resolver));
    requester.performRequest({ { "k", "v" } });

    const auto responses = log.snapshot();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 1);
    // Asked once: a name that is not found is not tried again.
    EXPECT_EQ(resolver->getLookupCount(), 1u);
}

// Each time-out is set short here and must be the one that ends the request: the
// defaults are ten seconds.
TEST(ServerRequester, EveryTimeOutIsNoConnection)
{
    struct Case
    {
        const char* name;
        CannedReply reply;
        // Chooses the port that leaves a connect unanswered. The case's reply is then unused.
        bool unansweredConnect;
    };

    const std::string body = "{\"version\":\"1.2.9\"}" + std::string(100, ' ');
    CannedReply stalledBody { 200, body };
    stalledBody.stallAfterBytes = LoopbackHttpServer::headOf(200, body.size()).size() + 10;

    const Case cases[] {
        { "connect never answered", {}, true },
        { "request read, never answered", { 200, "{}", false }, false },
        { "reply stalls part-way", stalledBody, false },
    };

    for (const auto& testCase : cases)
    {
        // One of the two is created per case and lives to the end of the round, so the port stays
        // taken while the request runs.
        std::optional<LoopbackHttpServer> server;
        std::optional<UnansweredPort> unanswered;
        int port = 0;

        if (testCase.unansweredConnect)
            port = unanswered.emplace().getPort();
        else
            port = server.emplace(testCase.reply).getPort();

        auto settings = immediate();
        // The connect time-out ends the first case and the stall time-out the other two. Both are
        // 300 ms, so the same limits fit each case.
        settings.connectTimeoutMs = 300;
        settings.replyStallTimeoutMs = 300;
        ResponseLog log;
        TestRequester requester(log, "http://127.0.0.1:" + juce::String(port) + "/api/test/", {}, settings);

        const auto start = Clock::now();
        requester.performRequest({ { "k", "v" } });
        const auto took = Clock::now() - start;

        // The lower limit makes sure that the request really waited and did not fail early for
        // some other reason.
        EXPECT_GE(took, 250ms) << testCase.name; // curl's own clock may run a little ahead
        EXPECT_LT(took, 5s) << testCase.name;

        const auto responses = log.snapshot();
        ASSERT_EQ(responses.size(), 1u) << testCase.name;
        EXPECT_EQ(responses[0].code, 1) << testCase.name;
        EXPECT_TRUE(responses[0].body.isEmpty()) << testCase.name;
    }
}

TEST(ServerRequestAction, StoppingDuringTheStartDelayNeverLooksTheHostUp)
{
    auto resolver = std::make_shared<ScriptedResolver>(ScriptedResolver::Script {});
    auto settings = immediate(resolver);
    settings.startDelayMs = 10000;
    ResponseLog log;
    const auto start = Clock::now();

    {
        Zenket::Queue queue;
        queue.push(std::make_unique<TestRequester>(log, "http://version.test/api/test/",
                                                   std::map<juce::String, juce::String> { { "k", "v" } }, settings));
        // A job stopped before the worker took it up would be dropped without a response, and the
        // check for exactly one response below would fail.
        ASSERT_TRUE(log.waitForStart(5s));
        queue.stop();
    }

    EXPECT_LT(Clock::now() - start, 5s) << "the start delay was waited for";
    EXPECT_EQ(resolver->getLookupCount(), 0u);

    const auto responses = log.snapshot();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 1);
}

TEST(ServerRequestAction, StoppingDuringALookupThatIgnoresCancellingWaitsNoLongerThanTheConnectTimeOut)
{
    // The worst a resolver may do: take six seconds and only keep its deadline.
    ScriptedResolver::Script script;
    script.lookupTime = 6s;
    auto resolver = std::make_shared<ScriptedResolver>(script);
    auto settings = immediate(resolver);
    // The resolver gives up at its deadline, about one second in, well before its six-second
    // answer. The three-second limit below lies between the two.
    settings.connectTimeoutMs = 1000;
    ResponseLog log;

    Zenket::Queue queue;
    queue.push(std::make_unique<TestRequester>(log, "http://slow.test/api/test/",
                                               std::map<juce::String, juce::String> { { "k", "v" } }, settings));
    // Waits until the worker is inside the lookup, so that the stop meets it there and not in an
    // earlier step.
    ASSERT_TRUE(resolver->waitForLookups(1, 5s));

    const auto start = Clock::now();
    queue.stop();
    EXPECT_LT(Clock::now() - start, 3s) << "waited for the whole lookup";

    const auto responses = log.snapshot();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 1);
}

TEST(ParseServerReply, ReadsErrorCodesWithoutEverThrowing)
{
    // A value that no case expects as a parsed code, so an output that was not written can be
    // recognised.
    constexpr int untouched = -7;

    struct Case
    {
        const char* body;
        bool expectedNull;
        int expectedErrorCode;
        bool expectedSucceeded;
    };

    // Text that does not parse gives a null value and no success. A reply without errCode
    // succeeds. Numbers lose their fraction towards zero, so 2.9 gives 2, -2.9 gives -2, and 0.5
    // gives 0 and therefore succeeds. true counts as 1 and false as 0. A number outside the range
    // of int, such as 99999999999, or a member of any other type leaves the code untouched and
    // fails.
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
        // Starts as the opposite of what is expected, so a parse that forgets to set it is
        // noticed.
        bool succeeded = ! testCase.expectedSucceeded;

        // Captures the output so that the test can insist on silence: bad input must not print
        // anything.
        testing::internal::CaptureStdout();
        nlohmann::json value;
        // The assignment sits inside the macro so that an exception is reported with its body and
        // the value is still there for the checks below.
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
    // Starts as true so that the change to false can be seen.
    bool succeeded = true;
    Zenket::parseServerReply("{\"errCode\":null}", errorCode, succeeded);

    // succeeded always starts false; the null member then changes nothing.
    EXPECT_EQ(errorCode, 5);
    EXPECT_FALSE(succeeded);
}

} // namespace
