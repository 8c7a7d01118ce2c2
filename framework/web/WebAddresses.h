#pragma once

#include <juce_core/juce_core.h>

namespace Zenket
{

/** The maker's addresses, set when the plug-in is built. Both end with "/". */
class WebAddresses
{
public:
    /** Scheme and host of the web API, e.g. "https://api.example.com/". */
    static juce::String getApiUrl();

    /** The web site, e.g. "https://www.example.com/". */
    static juce::String getSiteUrl();

    /** base, with a "/" added when it has none, followed by path. */
    static juce::String join(const juce::String& base, const juce::String& path);
};

} // namespace Zenket
