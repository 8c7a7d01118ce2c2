#include "framework/processor/PluginProcessor.h"
#include "product/dsp/VarneDSPCore.h"
#include "product/editor/VarneDesign.h"
#include "tests/framework/web/LoopbackHttpServer.h"
#include "tests/framework/web/RequestTestSettings.h"
#include "tests/framework/web/ScriptedResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Zenket::PluginWebServices;
using Zenket::Testing::LoopbackHttpServer;
using Zenket::Testing::ScriptedResolver;
using Notices = std::vector<std::pair<juce::String, juce::String>>;

// A hold that lasts this long was never let go by the processor's destructor.
constexpr auto holdLimit = 5s;

// A destructor still running after this long is deadlocked.
constexpr auto destroyLimit = 15s;

const juce::String newerVersion = "1.3.0";
const std::string newerReply = "{\"version\":\"1.3.0\"}";

/** Waits until the condition holds or the time is up; tells which. */
bool waitFor (const std::function<bool()>& condition, Clock::duration limit)
{
    const auto giveUp = Clock::now() + limit;

    while (! condition())
    {
        if (Clock::now() >= giveUp)
            return false;

        std::this_thread::sleep_for (1ms);
    }

    return true;
}

/** The product's processor with web services the test makes. */
class ProcessorWithWebServices final : public PluginProcessor
{
public:
    explicit ProcessorWithWebServices (const WebServicesFactory& makeWebServices)
        : PluginProcessor (std::make_unique<VarneDSPCore>(), std::make_unique<VarneDesign>(),
                           { JucePlugin_Name, JucePlugin_VersionString }, makeWebServices)
    {
    }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
};

/** Stands in for the editor: keeps the new-version notices and where they ran. */
class EditorListener final : public PluginProcessor::Listener
{
public:
    void newVersionAvailable (juce::String current, juce::String latest) override
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            notices.emplace_back (current, latest);
            threads.push_back (std::this_thread::get_id());
        }

        if (duringNotice)
            duringNotice();
    }

    void noteOnReceived (int) override {}
    void noteOffReceived (int) override {}
    void pitchBendReceived (float) override {}
    void modWheelReceived (float) override {}
    void parameterValueChanged (ParameterId, float, bool) override {}
    void stringParameterChanged (ParameterId, std::string) override {}
    void stringArrayParameterChanged (ParameterId, std::vector<DSPCore::StringArrayItem>) override {}
    void visualizerDataReady (ParameterId, const float*, std::size_t, float, float, float) override {}
    void visualizerStopped (ParameterId) override {}

    Notices getNotices()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return notices;
    }

    std::vector<std::thread::id> getThreads()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return threads;
    }

    /** Runs inside the notice, after it has been recorded. */
    std::function<void()> duringNotice;

private:
    std::mutex mutex;
    Notices notices;
    std::vector<std::thread::id> threads;
};

/** A gate that keeps the request from going out until the test opens it. */
std::shared_ptr<ScriptedResolver> makeGate()
{
    ScriptedResolver::Script script;
    script.waitsAtGate = true;
    return std::make_shared<ScriptedResolver> (script);
}

juce::String gatedUrl (const LoopbackHttpServer& server)
{
    return "http://version.test:" + juce::String (server.getPort()) + "/";
}

//==============================================================================
/** Where the web worker is stopped on a notice's way to the editor. */
enum class HoldPoint
{
    replyInHand,          // the reply is read and not yet handled
    beforeProcessingLock, // the web services hold their report lock, the processor not yet its own
    insideEditor          // the editor's listener runs, under the processing lock
};

/** One new-version notice in flight while its processor is destroyed. The test and the
    threads share it, so it outlives even a destructor that never returns. */
struct Flight
{
    explicit Flight (HoldPoint point) : holdPoint (point) {}

    /** At the chosen point the worker waits until the destructor lets it go. */
    void hold (HoldPoint point, const std::function<bool()>& letGo)
    {
        if (point != holdPoint)
            return;

        held = true;
        letGoByDestructor = waitFor (letGo, holdLimit);
    }

    const HoldPoint holdPoint;
    std::atomic<bool> held { false };
    std::atomic<bool> letGoByDestructor { false };
    std::atomic<bool> servicesStopping { false }; // the destructor has reached the web services
    std::atomic<bool> reachedProcessor { false };
    std::atomic<bool> destroyed { false };

    std::unique_ptr<PluginWebServices::Listener> relay;
    EditorListener editor;
};

/** Sits between the web services and the processor, so the worker can be stopped with
    the services' report lock held and the processing lock not yet taken. */
class NoticeRelay final : public PluginWebServices::Listener
{
public:
    NoticeRelay (Flight& flightToUse, PluginWebServices::Listener& processorToUse)
        : flight (flightToUse), processor (processorToUse)
    {
    }

    void newVersionAvailable (const juce::String& current, const juce::String& latest) override
    {
        flight.hold (HoldPoint::beforeProcessingLock, [this] { return flight.servicesStopping.load(); });
        flight.reachedProcessor = true;
        processor.newVersionAvailable (current, latest);
    }

private:
    Flight& flight;
    PluginWebServices::Listener& processor;
};

/** Web services that mark when their destruction begins. */
class WatchedWebServices final : public PluginWebServices
{
public:
    WatchedWebServices (Flight& flightToUse, Listener* target, const juce::String& version, const juce::String& url,
                        Zenket::RequestSettings requestSettings)
        : PluginWebServices (target, version, url, std::move (requestSettings)), flight (flightToUse)
    {
    }

    ~WatchedWebServices() override { flight.servicesStopping = true; }

private:
    Flight& flight;
};

//==============================================================================
TEST (ProcessorThreads, DestroyedWhileANewVersionNoticeIsOnItsWay)
{
    struct Case
    {
        const char* name;
        HoldPoint point;
        bool delivered; // else skipped
    };

    const Case cases[] {
        { "reply read, not yet handled", HoldPoint::replyInHand, false },
        { "running in the editor", HoldPoint::insideEditor, true },
        { "on its way into the processor", HoldPoint::beforeProcessingLock, true }, // a deadlock ends the loop
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);

        LoopbackHttpServer server ({ 200, newerReply });
        const auto gate = makeGate();
        const auto flight = std::make_shared<Flight> (testCase.point);
        auto* f = flight.get();

        auto settings = Zenket::Testing::immediate (gate);
        settings.beforeResponse = [f] (const Zenket::ServerRequester& request)
        {
            // The destructor sets the stopping flag, then cancels the request.
            f->hold (HoldPoint::replyInHand, [&request] { return request.isCancelled(); });
        };

        auto processor = std::make_unique<ProcessorWithWebServices> (
            [&] (PluginWebServices::Listener& target, const juce::String& currentVersion)
            {
                f->relay = std::make_unique<NoticeRelay> (*f, target);
                return std::make_unique<WatchedWebServices> (*f, f->relay.get(), currentVersion, gatedUrl (server), settings);
            });
        ASSERT_TRUE (processor->hasWebServices());

        // Attached before the request goes out, so the notice comes from the web worker and
        // not as a replay. It stays attached: the processor's destructor never calls it.
        f->editor.duringNotice = [f] { f->hold (HoldPoint::insideEditor, [f] { return f->servicesStopping.load(); }); };
        processor->setEditorListener (&f->editor);
        gate->openGate();
        ASSERT_TRUE (waitFor ([f] { return f->held.load(); }, holdLimit)) << "the worker never reached the hold";

        std::thread destroyer ([flight, doomed = std::move (processor)]() mutable
        {
            doomed.reset();
            flight->destroyed = true;
        });

        if (! waitFor ([f] { return f->destroyed.load(); }, destroyLimit))
        {
            ADD_FAILURE() << "the destructor never returned: it waits for the notice, and the notice for a lock it holds";
            destroyer.detach(); // both threads are stuck for good; they keep the flight
            return;
        }

        destroyer.join();

        EXPECT_TRUE (f->letGoByDestructor.load()) << "the destructor never reached the web services while the notice was held";

        // By the time the destructor returns the worker has been joined: a notice either
        // completed before that or never reached the processor.
        if (testCase.delivered)
        {
            EXPECT_TRUE (f->reachedProcessor.load());
            EXPECT_EQ (f->editor.getNotices(), (Notices { { JucePlugin_VersionString, newerVersion } }));
        }
        else
        {
            EXPECT_FALSE (f->reachedProcessor.load());
            EXPECT_TRUE (f->editor.getNotices().empty());
        }
    }
}

TEST (ProcessorThreads, ANewerVersionFromTheServerReachesTheEditorAndOneOpenedLater)
{
    LoopbackHttpServer server ({ 200, newerReply });
    const auto gate = makeGate();

    ProcessorWithWebServices processor ([&] (PluginWebServices::Listener& target, const juce::String& currentVersion)
    {
        return std::make_unique<PluginWebServices> (&target, currentVersion, gatedUrl (server),
                                                    Zenket::Testing::immediate (gate));
    });

    EditorListener editor;
    processor.setEditorListener (&editor);
    gate->openGate();
    ASSERT_TRUE (waitFor ([&] { return ! editor.getNotices().empty(); }, 5s));

    const Notices expected { { JucePlugin_VersionString, newerVersion } };
    EXPECT_EQ (editor.getNotices(), expected);
    EXPECT_NE (editor.getThreads().at (0), std::this_thread::get_id());
    processor.removeEditorListener();

    // The request carried the product's code, from the processor.
    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].body, "productId=znktvarne");

    EditorListener later;
    processor.setEditorListener (&later);
    processor.removeEditorListener();
    EXPECT_EQ (later.getNotices(), expected);
    EXPECT_EQ (later.getThreads().at (0), std::this_thread::get_id());
}

TEST (ProcessorLifecycle, WebServicesThatCannotStartLeaveAWorkingPluginWithoutTheCheck)
{
    ProcessorWithWebServices processor ([] (PluginWebServices::Listener&, const juce::String&) -> std::unique_ptr<PluginWebServices>
    {
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
    });

    EXPECT_FALSE (processor.hasWebServices());

    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, i % 32 == 0 ? 0.5f : 0.0f);

    processor.processBlock (buffer, midi);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
}

} // namespace
} // namespace Zenket::DSP
