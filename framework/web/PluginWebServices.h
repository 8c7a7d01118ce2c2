#pragma once

#include "framework/web/Queue.h"
#include "framework/web/ServerRequest.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace Zenket
{

/** What a latest-version request found out. */
class VersionRequesterListener
{
public:
    virtual ~VersionRequesterListener() = default;

    virtual void versionFound(const juce::String& productId, const juce::String& version) = 0;
    virtual void versionFailed(const juce::String& productId) = 0;
};

/** Asks the web API which version of a product is the latest. Only a successful request
    (code 0) whose reply is a JSON object is looked at: a string "version" is found; a
    "version" of another type, or an "errCode" that is no number, boolean or null, fails;
    anything else reports nothing. */
class LatestVersionRequester : public ServerRequestAction
{
public:
    static constexpr const char* path = "api/public/version/";

    LatestVersionRequester(VersionRequesterListener& listener,
                           const juce::String& productId,
                           const juce::String& apiUrl);

    juce::String getURL() override;
    void handleResponse(int code, const juce::String& body) override;
    void perform() override;

private:
    VersionRequesterListener* listener;
    juce::String productId;
    juce::String apiUrl;
};

/** The plug-in's web services: one latest-version check per instance, run on its own
    worker thread, reporting a newer version to the processor. */
class PluginWebServices : public VersionRequesterListener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Called on the web worker thread. */
        virtual void newVersionAvailable(const juce::String& current, const juce::String& latest) = 0;
    };

    /** Talks to the web API address the plug-in was built with. */
    explicit PluginWebServices(Listener* listener);

    /** Talks to the given web API address (scheme and host, e.g. a local test server). */
    PluginWebServices(Listener* listener, const juce::String& apiUrl);

    /** Cancels a request in progress and joins the worker; nothing is reported after. */
    ~PluginWebServices() override;

    /** Queues the latest-version request for this product code and returns at once. */
    void start(const juce::String& productCode);

    void versionFound(const juce::String& productId, const juce::String& version) override;
    void versionFailed(const juce::String& productId) override;

    /** The version of this build, "1.2.8" for this release. */
    static juce::String getCurrentVersion();

private:
    std::unique_ptr<Queue> queue;
    Listener* listener;
    std::atomic<bool> stopping { false };
    juce::String apiUrl;

    PluginWebServices(const PluginWebServices&) = delete;
    PluginWebServices& operator=(const PluginWebServices&) = delete;
};

} // namespace Zenket
