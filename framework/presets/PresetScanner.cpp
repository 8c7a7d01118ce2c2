#include "framework/presets/PresetScanner.h"

#include "framework/presets/FilePaths.h"
#include "framework/presets/PresetDocument.h"
#include "framework/presets/PresetFiles.h"

namespace Zenket::DSP
{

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
        scanFolder (root, root, kind, 0);

    // The favourites file is written the same way, beside it.
    if (kind == 2)
        if (const auto dataFile = FilePaths::fileAt (folders.userDataFile()); dataFile != juce::File())
            removeStaleTemporaryFiles (FilePaths::pathOf (dataFile.getParentDirectory()));
}

void PresetScanner::scanFolder (const std::string& root, const std::string& folder, int kind, int depth)
{
    const auto rootFolder = FilePaths::fileAt (root);
    const auto directory = FilePaths::fileAt (folder);

    if (delegate == nullptr || ! directory.isDirectory())
        return;

    removeStaleTemporaryFiles (folder);

    for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*." + juce::String (presetExtension),
                                                            juce::File::findFiles))
    {
        const auto file = entry.getFile();

        const auto relativePath = file.getRelativePathFrom (rootFolder).toStdString();

        if (file.isSymbolicLink() || relativePath.find ('\\') != std::string::npos)
            continue;

        std::vector<std::string> banks;

        if (directory != rootFolder)
        {
            auto bank = directory.getFileNameWithoutExtension().toStdString();
            delegate->bankFound (bank);
            banks.push_back (std::move (bank));
        }

        delegate->presetFound (kind, file.getFileNameWithoutExtension().toStdString(),
                               file.getFullPathName().toStdString(),
                               toStoredPath (relativePath), std::move (banks));
    }

    if (depth >= maxScanDepth)
        return;

    for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*", juce::File::findDirectories))
    {
        const auto subFolder = entry.getFile();

        if (! subFolder.isSymbolicLink())
            scanFolder (root, subFolder.getFullPathName().toStdString(), kind, depth + 1);
    }
}

} // namespace Zenket::DSP
