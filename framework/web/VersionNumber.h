#pragma once

#include <juce_core/juce_core.h>

namespace Zenket
{

/** Dotted version numbers as the maker's server names them, e.g. "1.2.10". */
class VersionNumber
{
public:
    static constexpr int maxLength = 32;
    static constexpr int maxParts = 4;

    /** One to four dot-separated groups of ASCII digits, at most 32 characters in all.
        Anything else is not shown to the user. */
    static bool isValid(const juce::String& text);

    /** Compares two valid versions part by part as numbers, missing parts counting as 0,
        so 1.2.10 > 1.2.8 and 1.3 == 1.3.0. Returns -1, 0 or 1. */
    static int compare(const juce::String& a, const juce::String& b);

    /** True when both are valid and candidate is the later one. */
    static bool isNewer(const juce::String& candidate, const juce::String& current);
};

} // namespace Zenket
