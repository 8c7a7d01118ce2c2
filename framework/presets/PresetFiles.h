#pragma once

#include "framework/presets/PresetDocument.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/*  Reading and writing the JSON documents as files. Paths are UTF-8.

    A write never leaves a half-written file in place of a good one: the text goes to a
    hidden temporary file beside the target, is checked to be there whole, and then
    replaces the target in one rename, after which the folder is synced. A temporary file
    a crash left behind is removed by the next scan of its folder.
*/

namespace Zenket::DSP
{

/** Files larger than this are not read: a preset of every parameter is a few KiB, and the
    favourites file a hundred bytes a mark. No document's text is longer. */
constexpr long long maxJsonFileSize = static_cast<long long> (maxDocumentTextSize);

/** The longest file name, in bytes, the file systems we write to accept. */
constexpr std::size_t maxFileNameBytes = 255;

/** How reading a file ended. */
enum class JsonFileStatus
{
    ok,
    missing,     // no such file, or no regular file (a folder, a pipe)
    tooLarge,    // larger than maxJsonFileSize
    unreadable,  // it could not be opened or read
    malformed    // not valid JSON (the error says why)
};

struct JsonFileRead
{
    JsonFileStatus status = JsonFileStatus::missing;
    ParsedJson document; // null unless ok
    std::string error;   // the JSON library's message when malformed

    bool ok() const noexcept { return status == JsonFileStatus::ok; }
};

/** The parsed content of the file; never raises. */
JsonFileRead readJsonFile (const std::string& path);

/** Replaces the file with the indented text. False, with the file as it was, when the
    path is empty, its folder is missing or anything cannot be written in full. */
bool writeJsonFile (const PresetJson& value, const std::string& path);

/** The hidden name a write to the target goes through first: never longer than 255 bytes
    when the target's name is not. */
std::string temporaryFileNameFor (const std::string& targetFileName);

/** Removes the temporary files of writes in this folder (not below it) that were left
    behind more than staleTemporaryAgeSeconds ago; a write in progress is never older. */
constexpr int staleTemporaryAgeSeconds = 600;
void removeStaleTemporaryFiles (const std::string& folder);

/** The hidden lock file's name for a file that is read, changed and written back: "." +
    the name + ".lock", as every version has named it, unless that would be longer than
    255 bytes; then a cut of the name with a fixed-width hash of the whole name, so that
    every instance derives the same name and it fits. */
std::string lockFileNameFor (const std::string& targetFileName);

/** An exclusive lock between processes (and instances) on a file that is read, changed
    and written back, held for the object's life (a lock file of its own beside the file).
    It waits at most maxWaitMilliseconds for another holder; when the lock cannot be had by
    then, or at all, isLocked() is false and the caller must not write the file: a
    read-merge-write without it can lose what another instance wrote meanwhile. */
class FileLock
{
public:
    static constexpr int maxWaitMilliseconds = 2000;

    /** Waits at most waitMilliseconds (a test's fixture shortens it). */
    explicit FileLock (const std::string& path, int waitMilliseconds = maxWaitMilliseconds);
    ~FileLock();

    FileLock (const FileLock&) = delete;
    FileLock& operator= (const FileLock&) = delete;

    bool isLocked() const noexcept { return descriptor >= 0; }

private:
    int descriptor = -1;
};

/** Copies the file to the same path + ".unreadable", replacing an older copy, so a file
    the plug-in could not read survives its replacement. False when nothing was copied. */
bool keepUnreadableCopy (const std::string& path);

/** The "Categories" of the preset file at the path: nothing when the file is not valid
    JSON up to them (no preset the plug-in could load); empty when it cannot be read, has
    none or has ill-typed ones. What follows the categories is not parsed: a list needs no
    more, and loading the file checks it whole. */
std::optional<std::vector<std::string>> readPresetCategories (const std::string& path);

/** What tells one content of a file from another without reading it: its size, its
    modification and change times and its file number. */
struct FileStamp
{
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    std::uint64_t fileNumber = 0;

    bool operator== (const FileStamp&) const = default;
};

/** The stamp of the file at the path; nothing when it cannot be asked. */
std::optional<FileStamp> stampOf (const std::string& path);

} // namespace Zenket::DSP
