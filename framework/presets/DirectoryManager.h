#pragma once

#include <string>
#include <vector>

namespace Zenket::DSP
{

/** What a folder scan reports to: the preset manager. */
class PresetScanDelegate
{
public:
    virtual ~PresetScanDelegate() = default;

    /** The extension of preset files, without the dot. */
    virtual std::string getPresetExtension() = 0;

    /** A sub-folder holding presets: its name without extension. */
    virtual void bankFound (std::string name) = 0;

    /** A preset file: its kind's folder, its name, full and relative path ("/" between
        folders) and the bank of the folder holding it, if that is not the root. */
    virtual void presetFound (int type, std::string name, std::string fullPath, std::string relativePath,
                              std::vector<std::string> banks) = 0;
};

//==============================================================================
/** The preset folders and the per-user data file as the preset manager sees them. Every
    path it hands out lies inside its folders. Message thread only. */
class DirectoryManager
{
public:
    /** Takes the preset extension from the delegate once. */
    explicit DirectoryManager (PresetScanDelegate* delegateToUse)
        : delegate (delegateToUse),
          presetExtension (delegateToUse != nullptr ? delegateToUse->getPresetExtension() : std::string())
    {
    }

    virtual ~DirectoryManager() = default;

    DirectoryManager (const DirectoryManager&) = delete;
    DirectoryManager& operator= (const DirectoryManager&) = delete;

    /** The per-user data file, its folder created when missing; empty when that fails. */
    virtual std::string getFavoritesFilePath() = 0;

    /** The folder of the kind (the user folder created when missing); empty when there is
        no such folder. */
    virtual std::string getPresetFolder (int kind) = 0;

    /** The full path of a relative path in the folder of the kind (created when missing);
        the file need not exist. Empty when there is no such folder or the path would lead
        out of it. */
    virtual std::string makePresetPath (std::string relativePath, int kind) = 0;

    /** Deletes a preset file of the user folder for good; false when the path names no
        preset file there or the file stays. */
    virtual bool deleteUserPresetFile (std::string relativePath) = 0;

    /** Reports the banks and presets of the folder of the kind to the delegate. */
    virtual void scan (int kind) = 0;

    void scanUserPresets() { scan (2); }

    void scanAllPresets()
    {
        scan (1);
        scan (2);
    }

    const std::string& getPresetExtension() const noexcept { return presetExtension; }

protected:
    PresetScanDelegate* delegate;
    std::string presetExtension;
};

} // namespace Zenket::DSP
