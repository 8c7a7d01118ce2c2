#include "framework/web/PluginWebServices.h"

#include "framework/web/VersionNumber.h"
#include "framework/web/WebAddresses.h"

namespace Zenket
{

LatestVersionRequester::LatestVersionRequester(VersionRequesterListener& l,
                                               const juce::String& product,
                                               const juce::String& api)
    : listener(&l),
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

void LatestVersionRequester::handleResponse(int code, const juce::String& body)
{
    // A failed request, an error status or a cut-off reply says nothing about versions,
    // even when its body happens to look like an answer.
    if (code != requestSucceeded)
        return;

    int errorCode = 0;
    bool succeeded = false;
    const auto reply = parseServerReply(body, errorCode, succeeded);

    if (! reply.is_object())
        return;

    if (const auto error = reply.find("errCode"); error != reply.end())
    {
        if (! (error->is_null() || error->is_number() || error->is_boolean()))
        {
            listener->versionFailed(productId);
            return;
        }
    }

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

PluginWebServices::PluginWebServices(Listener* l)
    : PluginWebServices(l, WebAddresses::getApiUrl())
{
}

PluginWebServices::PluginWebServices(Listener* l, const juce::String& api)
    : queue(std::make_unique<Queue>()),
      listener(l),
      apiUrl(api)
{
}

PluginWebServices::~PluginWebServices()
{
    // Set first: a reply being handled while the queue stops is then not reported.
    stopping.exchange(true);
    queue.reset();
}

void PluginWebServices::start(const juce::String& productCode)
{
    queue->push(std::make_unique<LatestVersionRequester>(*this, productCode, apiUrl));
}

juce::String PluginWebServices::getCurrentVersion()
{
    return JucePlugin_VersionString;
}

void PluginWebServices::versionFound(const juce::String&, const juce::String& version)
{
    if (stopping.load())
        return;

    // Only something shaped like a version reaches the user, and only a later one.
    const auto current = getCurrentVersion();

    if (VersionNumber::isNewer(version, current) && listener != nullptr)
        listener->newVersionAvailable(current, version);
}

void PluginWebServices::versionFailed(const juce::String&)
{
}

} // namespace Zenket
