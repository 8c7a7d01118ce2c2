#pragma once

#include "framework/presets/DirectoryManager.h"
#include "framework/presets/PresetFolders.h"

namespace Zenket::DSP
{

/** The directory manager over real folders. A scan lists the files of a folder before its
    sub-folders, passes over symbolic links, names with a backslash (which a stored path
    reads as a separator) and names loading refuses (control characters, bytes that are not
    UTF-8), goes at most maxScanDepth folders deep, and removes the stale
    temporary files of interrupted writes in the folders it visits. */
class PresetScanner : public DirectoryManager
{
public:
    static constexpr int maxScanDepth = 16;

    PresetScanner (PresetScanDelegate* delegateToUse, PresetFolders foldersToUse);

    /** Over the platform's folders. */
    explicit PresetScanner (PresetScanDelegate* delegateToUse);

    std::string getFavoritesFilePath() override;
    std::string getPresetFolder (int kind) override;
    std::string makePresetPath (std::string relativePath, int kind) override;
    bool deleteUserPresetFile (std::string relativePath) override;
    void scan (int kind) override;

    const PresetFolders& getFolders() const noexcept { return folders; }

private:
    /** The folder at the full path, which lies at relativeFolder ("" or ending in "/") in
        its kind's root, its presets in the bank of that name unless it is the root. */
    void scanFolder (const std::string& folder, const std::string& relativeFolder, const std::string& bank, int kind, int depth);

    PresetFolders folders;
};

} // namespace Zenket::DSP
