#include "framework/platform/StateText.h"
#include "framework/ui/JuceText.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <malloc.h>

namespace Zenket::UI
{
namespace
{

// Bytes a Latin-1 file name or a message cut inside a character hands over: lead bytes
// without their continuation bytes, overlong forms, a lead byte just before the end.
const std::vector<std::string> illFormed {
    "\xe0" + std::string (100, 'y'),
    "\xf0" + std::string (100, 'y'),
    "\xc0\x80" + std::string (100, 'y'),            // an overlong zero
    "\xe0\x81\x81" + std::string (100, 'y'),        // an overlong 'A'
    std::string (100, 'y') + "\xf0\x9f",            // an emoji cut short at the end
    std::string (100, 'y') + "\xe0",
};

/** The bytes the JUCE string's buffer really has room for after its header. */
std::size_t roomAfterHeader (const juce::String& s)
{
    // The buffer is one allocation: a header of two words, then the text.
    const auto* text = s.toRawUTF8();
    const auto* block = text - 2 * sizeof (std::size_t);
    return malloc_usable_size (const_cast<char*> (block)) - 2 * sizeof (std::size_t);
}

TEST (JuceUtf8Copy, IsSizedByItsBytesHoweverTheyDecode)
{
    for (const auto& bytes : illFormed)
    {
        SCOPED_TRACE (testing::PrintToString (bytes));
        const juce::String copy (juce::CharPointer_UTF8 (bytes.c_str()));

        // Every byte up to the zero is copied, and the buffer holds them and the zero.
        ASSERT_EQ (std::strlen (copy.toRawUTF8()), bytes.size());
        EXPECT_EQ (std::memcmp (copy.toRawUTF8(), bytes.data(), bytes.size()), 0);
        EXPECT_GE (roomAfterHeader (copy), bytes.size() + 1);
    }
}

TEST (JuceUtf8Copy, AStepOverACharacterNeverPassesTheZero)
{
    // A lead byte announcing three more bytes, then the end: zeros after it so that a step
    // too far is seen and read safely.
    for (const std::string text : { "ab\xf0", "ab\xe0", "ab\xf0\x9f" })
    {
        char bytes[16] {};
        std::memcpy (bytes, text.data(), text.size());
        juce::CharPointer_UTF8 p (bytes);

        while (! p.isEmpty())
            ++p;

        EXPECT_EQ (p.getAddress(), bytes + text.size()) << testing::PrintToString (text);
    }
}

TEST (JuceText, FromUtf8GivesValidTextForAnyBytes)
{
    for (const auto& bytes : illFormed)
    {
        const auto text = fromUtf8 (bytes).toStdString();
        EXPECT_TRUE (Platform::isValidUtf8 (text)) << testing::PrintToString (bytes);
        EXPECT_EQ (text, Platform::toValidUtf8 (bytes));
    }

    // Valid text passes unchanged; each stray byte becomes one U+FFFD.
    EXPECT_EQ (fromUtf8 ("Del\xc3\xa9 \xe0\xa4\x95 \xf0\x9f\x98\x80").toStdString(), "Del\xc3\xa9 \xe0\xa4\x95 \xf0\x9f\x98\x80");
    EXPECT_EQ (Platform::toValidUtf8 ("a\xf0\x9f" "b"), "a\xef\xbf\xbd\xef\xbf\xbd" "b");
}

} // namespace
} // namespace Zenket::UI
