/*
 * Supplies the real browser launch and system clock behind the two injectable function types.
 */
#include "framework/editor/UrlOpener.h"

namespace Zenket::UI
{

UrlOpener makeBrowserOpener()
{
    return [] (const juce::String& address) { (void) juce::URL (address).launchInDefaultBrowser(); };
}

MillisecondClock makeWallClock()
{
    return [] { return juce::Time::currentTimeMillis(); };
}

} // namespace Zenket::UI
