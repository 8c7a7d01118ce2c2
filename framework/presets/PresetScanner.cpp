#include "framework/presets/PresetScanner.h"

#include "framework/parameters/ValueTextConversion.h"
#include "framework/presets/FilePaths.h"
#include "framework/presets/PresetDocument.h"
#include "framework/presets/PresetFiles.h"

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace Zenket::DSP
{

namespace
{
    std::string toUtf8 (const std::filesystem::path& path)
    {
        const auto text = path.u8string();
        return { text.begin(), text.end() };
    }
} // namespace

PresetScanner::PresetScanner (PresetScanDelegate* delegateToUse, PresetFolders foldersToUse)
    : DirectoryManager (delegateToUse),
      folders (std::move (foldersToUse))
{
}

PresetScanner::PresetScanner (PresetScanDelegate* delegateToUse)
    : PresetScanner (delegateToUse, PresetFolders (PresetFolderRoots::fromSystem()))
{
}

std::string PresetScanner::getFavoritesFilePath()
{
    return folders.userDataFile();
}

std::string PresetScanner::getPresetFolder (int kind)
{
    return folders.presetFolder (kind);
}

std::string PresetScanner::makePresetPath (std::string relativePath, int kind)
{
    return resolveInFolder (folders.presetFolder (kind), relativePath);
}

bool PresetScanner::deleteUserPresetFile (std::string relativePath)
{
    const auto path = makePresetPath (std::move (relativePath), 2);

    if (path.empty())
        return false;

    const auto file = FilePaths::fileAt (path);

    // Only a preset file itself: never a folder, a link or a file of another kind.
    if (! file.existsAsFile() || file.isSymbolicLink() || file.getFileExtension() != "." + juce::String (presetExtension))
        return false;

    return file.deleteFile() && ! file.exists();
}

void PresetScanner::scan (int kind)
{
    const auto root = folders.presetFolder (kind);

    if (! root.empty())
        scanFolder (root, {}, {}, kind, 0);

    // The favourites file is written the same way, beside it.
    if (kind == 2)
        if (const auto dataFile = FilePaths::fileAt (folders.userDataFile()); dataFile != juce::File())
            removeStaleTemporaryFiles (FilePaths::pathOf (dataFile.getParentDirectory()));
}

void PresetScanner::scanFolder (const std::string& folder, const std::string& relativeFolder, const std::string& bank,
                               int kind, int depth)
{
    namespace fs = std::filesystem;
    const auto directory = FilePaths::fileAt (folder);

    if (delegate == nullptr || ! directory.isDirectory())
        return;

    removeStaleTemporaryFiles (folder);

    // The folder's entries as the system lists them: their kinds come with the listing, so
    // a file costs no call of its own here (JUCE's iterator asked three per file).
    const auto suffix = "." + presetExtension;
    std::vector<std::pair<std::string, std::string>> subFolders;
    std::error_code error;

    for (fs::directory_iterator entry (FilePaths::toFileSystemPath (directory), error), end; ! error && entry != end;
         entry.increment (error))
    {
        std::error_code kindError;

        // Links are passed over, to files and folders alike.
        if (entry->is_symlink (kindError))
            continue;

        const auto name = toUtf8 (entry->path().filename());

        if (entry->is_directory (kindError))
        {
            subFolders.emplace_back (toUtf8 (entry->path()), name);
            continue;
        }

        if (! entry->is_regular_file (kindError) || name.size() <= suffix.size()
            || toLowerCase (std::string_view (name).substr (name.size() - suffix.size())) != toLowerCase (suffix))
            continue;

        // Only what loading and deleting accept: a name with a control character or bytes
        // that are not UTF-8 (an archive's Latin-1 names) is not listed at all, and a
        // backslash would read as a folder in a stored path.
        const auto relativePath = relativeFolder + name;

        if (relativePath.find ('\\') != std::string::npos || ! isSafeRelativePath (relativePath))
            continue;

        std::vector<std::string> banks;

        if (! relativeFolder.empty())
        {
            delegate->bankFound (bank);
            banks.push_back (bank);
        }

        delegate->presetFound (kind, name.substr (0, name.size() - suffix.size()), toUtf8 (entry->path()),
                               toStoredPath (relativePath), std::move (banks));
    }

    if (depth >= maxScanDepth)
        return;

    for (const auto& [path, name] : subFolders)
    {
        const auto subFolder = FilePaths::fileAt (path);

        if (subFolder != juce::File())
            scanFolder (path, relativeFolder + name + "/", subFolder.getFileNameWithoutExtension().toStdString(), kind, depth + 1);
    }
}

} // namespace Zenket::DSP
