/*
 * Checks dotted version texts and orders them part by part without turning a part into an integer.
 * isNewer puts both texts through isValid first, because compare does no checking of its own and
 * splits whatever it is given.
 */
#include "framework/web/VersionNumber.h"

namespace Zenket
{

namespace
{
    bool isAsciiDigit(juce::juce_wchar c)
    {
        return c >= '0' && c <= '9';
    }

    // Compares two digit strings by value without converting them, so no part can
    // overflow an integer.
    int compareDigits(juce::String a, juce::String b)
    {
        // An all-zero part becomes empty, the same as a missing one, so 1.0 equals 1.
        a = a.trimCharactersAtStart("0");
        b = b.trimCharactersAtStart("0");

        // With leading zeros gone, more digits mean a larger value: 10 ranks above 9 here, though
        // as text it sorts first.
        if (a.length() != b.length())
            return a.length() < b.length() ? -1 : 1;

        const auto order = a.compare(b);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
} // namespace

bool VersionNumber::isValid(const juce::String& text)
{
    if (text.isEmpty() || text.length() > maxLength)
        return false;

    int parts = 1;
    bool partHasDigit = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c == '.')
        {
            // Refuses an empty group, as in .1 or 1..2, and the dot that would open a fifth group.
            if (! partHasDigit || ++parts > maxParts)
                return false;

            partHasDigit = false;
        }
        else if (isAsciiDigit(c))
        {
            partHasDigit = true;
        }
        else
        {
            return false;
        }
    }

    // Still false after a trailing dot, so 1.2. is refused.
    return partHasDigit;
}

int VersionNumber::compare(const juce::String& a, const juce::String& b)
{
    const auto partsA = juce::StringArray::fromTokens(a, ".", {});
    const auto partsB = juce::StringArray::fromTokens(b, ".", {});
    const auto count = juce::jmax(partsA.size(), partsB.size());

    for (int i = 0; i < count; ++i)
    {
        // StringArray returns an empty string past its end, which counts as 0.
        if (const auto order = compareDigits(partsA[i], partsB[i]); order != 0)
            return order;
    }

    return 0;
}

bool VersionNumber::isNewer(const juce::String& candidate, const juce::String& current)
{
    return isValid(candidate) && isValid(current) && compare(candidate, current) > 0;
}

} // namespace Zenket
