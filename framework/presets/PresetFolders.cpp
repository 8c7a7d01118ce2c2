/*
 * Builds the paths that presets and user data are stored under, and decides which names and
 * relative paths may be used there. The roots come from the system or from a caller, folderIn()
 * adds the maker and product folders to one of them, and PresetFolders picks the root for each
 * purpose. Functions that return a path report failure as an empty string, so callers test for
 * that. A stored path goes through resolveInFolder(), which checks its text first and then the
 * place it leads to on disk.
 */
#include "framework/presets/PresetFolders.h"

#include "framework/parameters/ValueTextConversion.h"
#include "framework/platform/StateText.h"
#include "framework/presets/FilePaths.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace Zenket::DSP
{

namespace
{
    using FilePaths::fileAt;
    using FilePaths::pathOf;
    using FilePaths::toFileSystemPath;
    using Platform::isValidUtf8;

    std::string defaultFactoryRoot()
    {
       #if JUCE_WINDOWS
        return "C:/ProgramData/";
       #elif JUCE_MAC
        return "/Library/Application Support/";
       #else
        return "/usr/share/";
       #endif
    }

    bool hasControlCharacter (std::string_view text)
    {
        return std::any_of (text.begin(), text.end(), [] (char c)
        {
            // Unsigned, because a plain char may be signed: the UTF-8 byte 0xC3 would then read as
            // -61, below 0x20, and accented names would count as control characters.
            const auto byte = static_cast<unsigned char> (c);
            return byte < 0x20 || byte == 0x7f;
        });
    }

    bool isReservedDeviceName (std::string_view name)
    {
        // Windows opens a device for these, with or without an extension.
        static constexpr std::array<std::string_view, 22> reserved {
            "con", "prn", "aux", "nul",
            "com1", "com2", "com3", "com4", "com5", "com6", "com7", "com8", "com9",
            "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"
        };

        // The part before the first dot counts, so "CON.tar.gz" is cut to "con" and refused, while
        // "console" matches no entry.
        const auto lowered = toLowerCase (name.substr (0, name.find ('.')));
        return std::find (reserved.begin(), reserved.end(), lowered) != reserved.end();
    }
} // namespace

//==============================================================================
PresetFolderRoots PresetFolderRoots::fromSystem()
{
    PresetFolderRoots roots;

    // A variable that is set but empty counts as not set.
    if (const auto* overridden = std::getenv (factoryRootVariable); overridden != nullptr && *overridden != 0)
        roots.factoryRoot = overridden;
    else
        roots.factoryRoot = defaultFactoryRoot();

    roots.documentsRoot = pathOf (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
    roots.applicationDataRoot = pathOf (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
    return roots;
}

bool ensureDirectoryExists (const std::string& folder)
{
    const auto directory = fileAt (folder);

    if (directory == juce::File())
        return false;

    return directory.isDirectory() || (directory.createDirectory().wasOk() && directory.isDirectory());
}

std::string folderIn (const std::string& root, const std::string& relative, bool create)
{
    const auto base = fileAt (root);

    if (base == juce::File())
        return {};

    // An empty relative leaves the product folder itself, which is what userDataFile() asks for.
    const auto folder = base.getChildFile (juce::String (makerFolderName) + "/" + productFolderName + "/" + relative);
    const auto path = pathOf (folder);
    return (create ? ensureDirectoryExists (path) : folder.isDirectory()) ? path : std::string();
}

//==============================================================================
std::string PresetFolders::factoryPresetFolder() const { return folderIn (roots.factoryRoot, "Presets", false); }
// The default for create is true, so asking for this folder makes it.
std::string PresetFolders::userPresetFolder() const    { return folderIn (roots.documentsRoot, "Presets"); }

std::string PresetFolders::presetFolder (int kind) const
{
    switch (kind)
    {
        case 1: return factoryPresetFolder();
        case 2: return userPresetFolder();
        default: return {};
    }
}

std::string PresetFolders::userDataFile() const
{
    const auto folder = folderIn (roots.applicationDataRoot, "");

    if (folder.empty())
        return {};

    return pathOf (fileAt (folder).getChildFile (juce::String (productFolderName) + "." + userDataExtension));
}

//==============================================================================
bool isValidPresetName (std::string_view name)
{
    // True for an empty name too, which ends the test below before front() and back(), undefined
    // on an empty view, are reached.
    const auto onlySpaces = std::all_of (name.begin(), name.end(), [] (char c) { return c == ' '; });

    return ! onlySpaces
        && name.size() <= maxPresetNameBytes
        && isValidUtf8 (name)
        && name.find_first_of ("/\\<>:\"|?*") == std::string_view::npos
        && name.find ("..") == std::string_view::npos
        && name.front() != '~'
        && name.back() != '.' && name.back() != ' '
        && ! hasControlCharacter (name)
        && ! isReservedDeviceName (name);
}

std::string trimPresetName (std::string_view name)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = name.find_first_not_of (blanks);

    if (first == std::string_view::npos)
        return {};

    const auto last = name.find_last_not_of (blanks);
    // For " Bass " first is 1 and last is 4, so 4 characters are kept.
    return std::string (name.substr (first, last - first + 1));
}

bool isSafeRelativePath (std::string_view relativePath)
{
    if (relativePath.empty() || relativePath.front() == '/' || relativePath.front() == '\\'
        || relativePath.front() == '~' || hasControlCharacter (relativePath) || ! isValidUtf8 (relativePath))
        return false;

    // "C:..." names a drive on Windows.
    if (relativePath.size() > 1 && relativePath[1] == ':')
        return false;

    std::size_t start = 0;

    while (start <= relativePath.size())
    {
        // The last component has no separator after it, so the search result is cut to the size.
        // "a/../b" yields "a" and then "..", which is refused; "a..b" is one component and passes.
        const auto end = std::min (relativePath.find_first_of ("/\\", start), relativePath.size());

        if (relativePath.substr (start, end - start) == "..")
            return false;

        start = end + 1;
    }

    return true;
}

std::string resolveInFolder (const std::string& folder, const std::string& relativePath)
{
    const auto base = fileAt (folder);

    if (base == juce::File() || ! isSafeRelativePath (relativePath))
        return {};

    auto relative = relativePath;
    std::replace (relative.begin(), relative.end(), '\\', '/');
    const auto file = base.getChildFile (juce::String::fromUTF8 (relative.c_str()));

    if (! file.isAChildOf (base))
        return {};

    // A link inside the folder may lead anywhere: the path counts where it really goes.
    std::error_code error;
    // The part of the path that exists is resolved and the rest is kept as text, so a preset not
    // yet saved can be checked as well.
    const auto realBase = std::filesystem::weakly_canonical (toFileSystemPath (base), error);

    if (error)
        return {};

    const auto realFile = std::filesystem::weakly_canonical (toFileSystemPath (file), error);

    if (error)
        return {};

    // With the base at /p, a link to /q/x gives "../q/x" and the base itself gives "."; a path
    // with no relation to the base gives an empty one.
    const auto inside = realFile.lexically_relative (realBase);

    if (inside.empty() || *inside.begin() == ".." || inside == ".")
        return {};

    // The path is returned as asked for, with its links unresolved.
    return pathOf (file);
}

} // namespace Zenket::DSP
