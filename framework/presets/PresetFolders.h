#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/*  Where the presets and the per-user data file live, and the rules that keep every name
    and stored path inside those folders.

    The three roots are settings, so tests and packagers point them anywhere: the factory
    root is fixed per platform and overridden by the environment variable
    "ZENKET_FACTORY_ROOT"; the documents and application-data roots are the user's.
*/

namespace Zenket::DSP
{

/** The folders the product's folders are made in; an empty root names no folder. */
struct PresetFolderRoots
{
    std::string factoryRoot;
    std::string documentsRoot;
    std::string applicationDataRoot;

    /** The platform's folders: the factory root (or the environment override), the user's
        documents and application-data folders. */
    static PresetFolderRoots fromSystem();
};

inline constexpr const char* factoryRootVariable = "ZENKET_FACTORY_ROOT";
inline constexpr const char* makerFolderName = "ZENKET";
inline constexpr const char* productFolderName = "ZENKET Varne";
inline constexpr const char* userDataExtension = "znktuser";

/** True when the folder exists or was created with its parents. */
bool ensureDirectoryExists (const std::string& folder);

/** The root's child "ZENKET/ZENKET Varne/" + relative, created when missing (unless
    create is false); the empty path when the root is empty or the folder is missing and
    cannot (or may not) be made. */
std::string folderIn (const std::string& root, const std::string& relative, bool create = true);

//==============================================================================
/** The preset folders and the per-user data file under a set of roots. Folder kinds: 1
    the factory presets, 2 the user presets; any other kind names no folder. The factory
    folder is installed with the plug-in: it is read where it exists, never created. */
class PresetFolders
{
public:
    explicit PresetFolders (PresetFolderRoots rootsToUse) : roots (std::move (rootsToUse)) {}

    std::string factoryPresetFolder() const;
    std::string userPresetFolder() const;
    std::string presetFolder (int kind) const;

    /** "ZENKET Varne.znktuser" in the per-user data folder; empty when that is missing. */
    std::string userDataFile() const;

    const PresetFolderRoots& getRoots() const noexcept { return roots; }

private:
    PresetFolderRoots roots;
};

//==============================================================================
/** A name a preset can be saved under: not empty or only spaces, valid UTF-8, no path
    separator, no "..", no leading "~", no control character, none of the characters
    < > : " | ? * that some file systems cannot hold, no trailing dot or space (Windows
    drops them, so two names would share a file), at most maxPresetNameBytes bytes, and no
    device name that a file system reserves ("con", "nul", "com1" and the like). */
bool isValidPresetName (std::string_view name);

/** Longer names are refused: with the extension and the hidden name a save writes
    through first, a file name stays well below the 255 bytes file systems take. */
constexpr std::size_t maxPresetNameBytes = 200;

/** The name without the blanks (spaces, tabs, line breaks) at either end, as typed names
    are saved. */
std::string trimPresetName (std::string_view name);

/** A stored relative path that may name a file in a folder: no absolute path or drive,
    no leading "~", no ".." component, no control character. Backslashes count as "/". */
bool isSafeRelativePath (std::string_view relativePath);

/** The full path of relativePath in folder, or the empty string when the folder is empty,
    the path is not safe, or the path resolves (symbolic links followed) outside the folder. */
std::string resolveInFolder (const std::string& folder, const std::string& relativePath);

} // namespace Zenket::DSP
