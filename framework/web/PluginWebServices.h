#pragma once

#include "framework/web/Queue.h"
#include "framework/web/ServerRequest.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>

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

/** Asks the web API which version of a product is the latest. Whatever the result code,
    the reply alone decides: a JSON object with a string "version" is found, one whose
    "version" is of another type fails, anything else reports nothing. */
class LatestVersionRequester : public ServerRequestAction
{
public:
    static constexpr const char* path = "api/public/version/";

    LatestVersionRequester(VersionRequesterListener& listener,
                           const juce::String& productId,
                           const juce::String& apiUrl,
                           RequestSettings settings = {});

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

    /** Talks to the web API address the plug-in was built with; currentVersion is the
        running build's version, which a newer one is compared with. */
    PluginWebServices(Listener* listener, const juce::String& currentVersion);

    /** Talks to the given web API address (scheme and host, e.g. a local test server). */
    PluginWebServices(Listener* listener,
                      const juce::String& currentVersion,
                      const juce::String& apiUrl,
                      RequestSettings settings = {});

    /** Stops the request and joins the worker; nothing is reported once this has begun.
        Returns at once unless a lookup or connect is under way, and waits no longer than
        the connect time-out in any case. */
    ~PluginWebServices() override;

    /** Queues the latest-version request for this product code and returns at once. */
    void start(const juce::String& productCode);

    void versionFound(const juce::String& productId, const juce::String& version) override;
    void versionFailed(const juce::String& productId) override;

    const juce::String& getCurrentVersion() const { return currentVersion; }

private:
    std::unique_ptr<Queue> queue;
    Listener* listener;
    std::atomic<bool> stopping { false };

    // Held while a notice is checked and passed on, so none starts once stopping is set.
    // The listener is called under it and so must not destroy these services.
    std::mutex reportLock;

    const juce::String currentVersion;
    const juce::String apiUrl;
    const RequestSettings settings;

    PluginWebServices(const PluginWebServices&) = delete;
    PluginWebServices& operator=(const PluginWebServices&) = delete;
};

} // namespace Zenket
