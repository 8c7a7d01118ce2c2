/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, one code point at a time. nextUtf8 is the
 * strict reader behind validation, repair and encoding, so these agree on what is well-formed;
 * appendUtf8 writes the code points that repair and decoding produce. A caller that meets a
 * malformed byte emits U+FFFD and moves on by one byte, which keeps its loop advancing. Nothing is
 * kept between calls.
 */
#include "framework/platform/StateText.h"

#include <array>

namespace Zenket::Platform
{

namespace
{
    constexpr char32_t replacement = 0xfffd;

    void appendUtf8 (std::string& out, char32_t c)
    {
        // These values have no UTF-8 form. decodeUtf16 relies on this check to turn an unpaired
        // surrogate into U+FFFD.
        if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            c = replacement;

        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            // U+20AC, for example, becomes E2 82 AC: the top 4 bits, then 6 and 6.
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    /** The next code point of UTF-8 text, or nothing (position unchanged) when the bytes
        there are not a well-formed shortest-form sequence. */
    bool nextUtf8 (const std::uint8_t* bytes, std::size_t size, std::size_t& position, char32_t& c)
    {
        const auto lead = bytes[position];
        std::size_t length = 0;
        char32_t value = 0, lowest = 0;

        // C0 and C1 could only begin overlong forms, F5 and above would exceed U+10FFFF, and 80 to
        // BF are continuation bytes, so none of them is accepted as a lead. The caller must ensure
        // position < size.
        if (lead < 0x80)      { c = lead; ++position; return true; }
        else if (lead >= 0xc2 && lead <= 0xdf) { length = 2; value = lead & 0x1f; lowest = 0x80; }
        else if (lead >= 0xe0 && lead <= 0xef) { length = 3; value = lead & 0x0f; lowest = 0x800; }
        else if (lead >= 0xf0 && lead <= 0xf4) { length = 4; value = lead & 0x07; lowest = 0x10000; }
        else return false;

        if (position + length > size)
            return false;

        for (std::size_t k = 1; k < length; ++k)
        {
            const auto next = bytes[position + k];

            if ((next & 0xc0) != 0x80)
                return false;

            value = (value << 6) | (next & 0x3f);
        }

        // The lead byte alone does not rule out every overlong form: E0 80 AF yields 0x2F, below
        // the 0x800 that three bytes must reach.
        if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;

        // Written only once the whole sequence has passed, so after a failure the caller still
        // stands on the offending byte.
        c = value;
        position += length;
        return true;
    }


    std::string decodeUtf16 (const std::uint8_t* bytes, std::size_t size, bool bigEndian)
    {
        std::string out;
        out.reserve (size / 2);

        const auto unitAt = [&] (std::size_t i) -> char32_t
        {
            return bigEndian ? (char32_t) ((bytes[i] << 8) | bytes[i + 1]) : (char32_t) (bytes[i] | (bytes[i + 1] << 8));
        };

        std::size_t i = 0;

        for (; i + 1 < size; i += 2)
        {
            const auto unit = unitAt (i);

            // The size test ensures that both bytes of the following unit exist before they are
            // read.
            if (unit >= 0xd800 && unit <= 0xdbff && i + 3 < size)
            {
                const auto low = unitAt (i + 2);

                if (low >= 0xdc00 && low <= 0xdfff)
                {
                    // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                    // U+1F600.
                    appendUtf8 (out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                    // Skips the low half; the loop's own step skips the high one.
                    i += 2;
                    continue;
                }
            }

            // After an unpaired high surrogate, the next unit is still read on its own, so only
            // the bad unit is lost.
            appendUtf8 (out, unit);
        }

        if (i < size)
            appendUtf8 (out, replacement);

        return out;
    }

    // Windows-1252's 0x80 to 0x9F; 0 marks the five undefined bytes, read as U+FFFD.
    constexpr std::array<char16_t, 32> windows1252High {
        0x20ac, 0, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017d, 0,
        0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0, 0x017e, 0x0178
    };
}

bool isValidUtf8 (std::string_view text) noexcept
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*> (text.data());
    std::size_t position = 0;
    char32_t c = 0;

    while (position < text.size())
        if (! nextUtf8 (bytes, text.size(), position, c))
            return false;

    return true;
}

std::string toValidUtf8 (std::string_view text)
{
    if (isValidUtf8 (text))
        return std::string (text);

    const auto* bytes = reinterpret_cast<const std::uint8_t*> (text.data());
    std::string out;
    std::size_t position = 0;

    while (position < text.size())
    {
        char32_t c = 0;

        if (! nextUtf8 (bytes, text.size(), position, c))
        {
            c = replacement;
            // One byte only, so a good character after a broken sequence survives: E2 82 41
            // becomes two U+FFFD and "A".
            ++position;
        }

        appendUtf8 (out, c);
    }

    return out;
}

std::vector<std::uint8_t> encodeUtf16LittleEndian (const std::string& utf8)
{
    std::vector<std::uint8_t> out { 0xff, 0xfe };
    // Enough for any input: a byte of UTF-8 yields at most one unit, and a four-byte sequence
    // yields two.
    out.reserve (2 + utf8.size() * 2);

    const auto* bytes = reinterpret_cast<const std::uint8_t*> (utf8.data());
    std::size_t position = 0;

    const auto put = [&] (char32_t unit)
    {
        out.push_back ((std::uint8_t) (unit & 0xff));
        out.push_back ((std::uint8_t) (unit >> 8));
    };

    while (position < utf8.size())
    {
        char32_t c = 0;

        if (! nextUtf8 (bytes, utf8.size(), position, c))
        {
            c = replacement;
            ++position;
        }

        if (c >= 0x10000)
        {
            // The reverse of decodeUtf16's sum: U+1F600 leaves 0xF600, split into 0x3D and 0x200,
            // hence D83D DE00.
            c -= 0x10000;
            put (0xd800 + (c >> 10));
            put (0xdc00 + (c & 0x3ff));
        }
        else
        {
            // Fits one unit and is no surrogate, as nextUtf8 rejects those.
            put (c);
        }
    }

    return out;
}

std::string decodeStateText (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    const auto* bytes = static_cast<const std::uint8_t*> (data);

    // FF and FE never occur in valid UTF-8, so testing for these marks first cannot misread such
    // text.
    if (size >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe)
        return decodeUtf16 (bytes + 2, size - 2, false);

    if (size >= 2 && bytes[0] == 0xfe && bytes[1] == 0xff)
        return decodeUtf16 (bytes + 2, size - 2, true);

    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }

    // Must come before the Windows-1252 fallback, which accepts any bytes. The choice is for the
    // whole text: a single malformed byte sends all of it through the fallback.
    if (isValidUtf8 (std::string_view (reinterpret_cast<const char*> (bytes), size)))
        return std::string (reinterpret_cast<const char*> (bytes), size);

    std::string out;

    for (std::size_t i = 0; i < size; ++i)
    {
        const auto b = bytes[i];
        // Outside 0x80 to 0x9F a Windows-1252 byte equals its code point; 0x80 itself takes entry
        // 0, U+20AC.
        const char32_t c = b >= 0x80 && b <= 0x9f ? (windows1252High[b - 0x80] != 0 ? windows1252High[b - 0x80] : replacement) : b;
        appendUtf8 (out, c);
    }

    return out;
}

} // namespace Zenket::Platform
