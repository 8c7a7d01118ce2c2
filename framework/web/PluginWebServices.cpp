/*
 * Asks a web API for a product's latest version on a worker thread and passes a later one on to
 * the listener. start queues a request; its reply is parsed on the worker and comes back through
 * versionFound, which compares it with the running version. The stopping flag, set under
 * reportLock before the queue is torn down, shuts off reporting.
 */
#include "framework/web/PluginWebServices.h"

#include "framework/web/VersionNumber.h"
#include "framework/web/WebAddresses.h"

namespace Zenket
{

LatestVersionRequester::LatestVersionRequester(VersionRequesterListener& l,
                                               const juce::String& product,
                                               const juce::String& api,
                                               RequestSettings requestSettings)
    : ServerRequestAction(std::move(requestSettings)),
      listener(&l),
      productId(product),
      apiUrl(api)
{
}

juce::String LatestVersionRequester::getURL()
{
    return WebAddresses::join(apiUrl, path);
}

void LatestVersionRequester::perform()
{
    performRequest({ { "productId", productId } });
}

void LatestVersionRequester::handleResponse(int, const juce::String& body)
{
    // Only the reply counts: a failed request has an empty body and reports nothing.
    int errorCode = 0;
    bool succeeded = false;
    // Both out-values go unused: a parsed object is returned even with a non-zero errCode, and a
    // version in it still counts.
    const auto reply = parseServerReply(body, errorCode, succeeded);

    if (! reply.is_object())
        return;

    const auto version = reply.find("version");

    if (version == reply.end())
        return;

    if (! version->is_string())
    {
        listener->versionFailed(productId);
        return;
    }

    const auto& text = version->get_ref<const std::string&>();
    listener->versionFound(productId, juce::String::fromUTF8(text.data(), (int) text.size()));
}

PluginWebServices::PluginWebServices(Listener* l, const juce::String& current)
    : PluginWebServices(l, current, WebAddresses::getApiUrl())
{
}

PluginWebServices::PluginWebServices(Listener* l,
                                     const juce::String& current,
                                     const juce::String& api,
                                     RequestSettings requestSettings)
    : queue(std::make_unique<Queue>()),
      listener(l),
      currentVersion(current),
      apiUrl(api),
      settings(std::move(requestSettings))
{
}

PluginWebServices::~PluginWebServices()
{
    {
        // Set first: a reply being handled while the queue stops is then not reported.
        const std::lock_guard<std::mutex> lock(reportLock);
        stopping.exchange(true);
    }

    // Outside the lock, since the worker may need reportLock to finish the job this waits for.
    // Done by hand because queue is declared first and would be destroyed last, after the lock and
    // strings the worker still uses.
    queue.reset();
}

void PluginWebServices::start(const juce::String& productCode)
{
    // The request keeps a plain pointer to this object, which stays valid because the destructor
    // joins the worker first.
    queue->push(std::make_unique<LatestVersionRequester>(*this, productCode, apiUrl, settings));
}

void PluginWebServices::versionFound(const juce::String&, const juce::String& version)
{
    const std::lock_guard<std::mutex> lock(reportLock);

    if (stopping.load())
        return;

    // Only something shaped like a version reaches the user, and only a later one.
    if (VersionNumber::isNewer(version, currentVersion) && listener != nullptr)
        listener->newVersionAvailable(currentVersion, version);
}

void PluginWebServices::versionFailed(const juce::String&)
{
}

} // namespace Zenket
