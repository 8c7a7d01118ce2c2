#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/*  The host state travels as text in bytes. JUCE 7.0.5's UTF-16 decoding does not combine
    surrogate pairs, so the codec is our own: it writes UTF-16 little-endian with its byte-
    order mark and reads whatever form a state may arrive in.
*/

namespace Zenket::Platform
{

/** True when the bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing
    above U+10FFFF. The one check for names, paths and state text alike: JUCE 7.0.5's own
    lets overlong forms through, which its conversions then mishandle. */
bool isValidUtf8 (std::string_view text) noexcept;

/** The text itself when it is valid UTF-8; otherwise each byte that starts no well-formed
    sequence becomes U+FFFD, so what reaches a string of the toolkit is always valid. */
std::string toValidUtf8 (std::string_view text);

/** FF FE, then the text as UTF-16LE (characters above U+FFFF as surrogate pairs), no
    terminating zero. Invalid UTF-8 in the text becomes U+FFFD. */
std::vector<std::uint8_t> encodeUtf16LittleEndian (const std::string& utf8);

/** The bytes as UTF-8 text: UTF-16LE after FF FE, UTF-16BE after FE FF; otherwise, past an
    optional EF BB BF, UTF-8 when the bytes are valid UTF-8, else one Windows-1252
    character per byte. Unpaired surrogates and a trailing odd byte become U+FFFD. */
std::string decodeStateText (const void* data, std::size_t size);

} // namespace Zenket::Platform
