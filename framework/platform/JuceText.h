#pragma once

#include "framework/platform/StateText.h"

#include <juce_core/juce_core.h>

#include <string>

namespace Zenket::Platform
{

/** The JUCE string of a UTF-8 text from the framework's own code (names, messages), which
    may quote outside input: bytes that are not valid UTF-8 become U+FFFD first. */
inline juce::String fromUtf8 (const std::string& text)
{
    const auto valid = toValidUtf8 (text);
    return juce::String::fromUTF8 (valid.data(), static_cast<int> (valid.size()));
}

} // namespace Zenket::Platform
