#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace Zenket::UI
{

/** The JUCE string of a UTF-8 text from the framework's own code (names, messages). */
inline juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.c_str());
}

} // namespace Zenket::UI
