#include "framework/web/WebAddresses.h"

// Set by the build; these fallbacks only serve a compile outside it and can never resolve.
#ifndef ZENKET_WEB_API_URL
 #define ZENKET_WEB_API_URL "https://api.zenket.invalid/"
#endif

#ifndef ZENKET_WEB_SITE_URL
 #define ZENKET_WEB_SITE_URL "https://www.zenket.invalid/"
#endif

namespace Zenket
{

juce::String WebAddresses::join(const juce::String& base, const juce::String& path)
{
    if (base.endsWithChar('/'))
        return base + path.trimCharactersAtStart("/");

    return base + "/" + path.trimCharactersAtStart("/");
}

juce::String WebAddresses::getApiUrl()
{
    return join(juce::String::fromUTF8(ZENKET_WEB_API_URL), {});
}

juce::String WebAddresses::getSiteUrl()
{
    return join(juce::String::fromUTF8(ZENKET_WEB_SITE_URL), {});
}

} // namespace Zenket
