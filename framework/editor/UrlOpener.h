#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace Zenket::UI
{

/** Opens a web address for the user. The editor's parts take one, so tests record the
    address instead of starting a browser. */
using UrlOpener = std::function<void (const juce::String& address)>;

/** Opens the address in the user's default browser; a failure is ignored. */
UrlOpener makeBrowserOpener();

/** Milliseconds of wall-clock time; injectable for the same reason. */
using MillisecondClock = std::function<juce::int64()>;

MillisecondClock makeWallClock();

} // namespace Zenket::UI
