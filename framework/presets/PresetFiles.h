#pragma once

#include "framework/presets/PresetDocument.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

/*  Reading and writing the JSON documents as files. Paths are UTF-8.

    A write never leaves a half-written file in place of a good one: the text goes to a
    hidden temporary file beside the target, which then replaces the target in one rename.
*/

namespace Zenket::DSP
{

/** Files larger than this are not read: no preset or favourites file comes near it. */
constexpr long long maxJsonFileSize = 16 * 1024 * 1024;

/** The parsed content, or nothing when the file does not exist, is no file, is too large
    or cannot be read. Content that is not valid JSON raises the library's parse error. */
std::optional<PresetJson> tryReadJsonFile (const std::string& path);

/** The parsed content, or null when the file cannot be read; raises the parse error. */
PresetJson readJsonFile (const std::string& path);

/** Replaces the file with the indented text. False, with the file as it was, when the
    path is empty, its folder is missing or anything cannot be written. */
bool writeJsonFile (const PresetJson& value, const std::string& path);

/** Copies the file to the same path + ".unreadable", replacing an older copy, so a file
    the plug-in could not read survives its replacement. False when nothing was copied. */
bool keepUnreadableCopy (const std::string& path);

/** The "Categories" of the preset file at the path: empty when the file cannot be read or
    has none; raises the parse or type error of a malformed file. */
std::vector<std::string> readPresetCategories (const std::string& path);

} // namespace Zenket::DSP
