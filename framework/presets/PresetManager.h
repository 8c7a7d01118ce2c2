#pragma once

#include "framework/dsp/StateListener.h"
#include "framework/parameters/ParameterList.h"
#include "framework/parameters/ParameterListUser.h"
#include "framework/presets/DirectoryManager.h"
#include "framework/presets/Preset.h"
#include "framework/presets/PresetDocument.h"
#include "framework/presets/PresetFiles.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Zenket::DSP
{

/** How a preset operation ended. Anything but ok leaves files, values and the current
    preset as they were. */
enum class PresetResult
{
    ok,
    invalidName,          // empty, only spaces, or a name that would leave the folder
    nameTooLong,          // its file name would be longer than a file system takes
    invalidPath,          // a stored path that would leave the folder or is no preset file
    noDirectoryManager,
    noFolder,             // the preset folder or the per-user data folder cannot be made
    notAUserPreset,       // factory and built-in presets are never overwritten or deleted
    notFound,             // the preset is not (or no longer) in the list
    readFailed,           // the file is missing, unreadable or not valid JSON
    fileTooLarge,         // larger than any preset file
    writeFailed,
    deleteFailed,
    favoritesBusy         // another instance holds the favourites file: kept here, saved later
};

/** A short sentence for the editor. */
std::string describe (PresetResult result);

//==============================================================================
/** The presets of the factory and user folders, their banks and favourites, the current
    preset with its modified state, and the preset browser's filters. Loads presets into
    the parameters and saves the parameters as presets and as the host state.

    Threads: writeState, getStateText and readState run on the thread the host saves and
    restores on, everything else on the message thread. One lock serialises them all (every
    public operation takes it; it is never taken on the audio thread), so a host restore
    never meets a rescan half-way. A caller that reads the list or the record across several
    calls while a host may restore holds getLock() around them. Every pointer to a preset
    that the manager hands out is valid until the next rescan (save, overwrite, delete or a
    new directory manager); the current preset is found again by its path after each
    rescan, and getPresetListGeneration counts the rescans so the browser knows to ask again.
*/
class PresetManager : public ParameterListUser,
                      public PresetScanDelegate
{
public:
    PresetManager (std::shared_ptr<ParameterList> parametersToUse, std::string presetExtensionToUse,
                   std::vector<std::string> categoryNamesToUse);

    ~PresetManager() override;

    using Mutex = std::recursive_mutex;
    Mutex& getLock() const noexcept { return mutex; }

    /** Called during every rescan with the lock held, once the list is emptied and before
        the folders are scanned: lets a test put another thread's call into that moment. */
    void setRescanHook (std::function<void()> hook);

    /** Stores the listener, then puts every parameter back to its default (which tells it). */
    void setStateListener (StateListener* listener);
    StateListener* getStateListener() const noexcept { return stateListener; }

    /** Stores it (not owned), then scans the factory and user folders and reads the
        favourites. A second call replaces everything a first one found. */
    void setDirectoryManager (DirectoryManager* manager);
    DirectoryManager* getDirectoryManager() const noexcept { return directoryManager; }

    //==============================================================================
    std::string getPresetExtension() override { return presetExtension; }
    void bankFound (std::string name) override;

    /** A preset whose file is not valid JSON is left out; one whose "Categories" are
        ill-typed is listed without categories. */
    void presetFound (int type, std::string name, std::string fullPath, std::string relativePath,
                      std::vector<std::string> banks) override;

    //==============================================================================
    /** The factory and user presets, the built-in default first, the rest by name ignoring case. */
    void updatePresetList();
    const std::vector<Preset*>& getPresetList() const noexcept { return presetList; }
    std::uint64_t getPresetListGeneration() const noexcept { return presetListGeneration; }

    /** "All", "User", "Favorites", then the folder banks, "Factory" first. */
    std::vector<PresetBank*> getBanks() const;
    std::vector<std::string> getCategoryNames() const { return categoryNames; }

    /** The presets of the current bank whose names contain the search text (ignoring case)
        and that have one of the selected categories, in list order. */
    std::vector<Preset*> getFilteredPresets() const;

    void setCurrentBank (PresetBank* bank) { currentBank = bank; }
    PresetBank* getCurrentBank() const noexcept { return currentBank; }
    std::vector<Preset*> setSelectedCategories (std::vector<std::string> categories);
    std::vector<std::string> getSelectedCategories() const { return selectedCategories; }
    std::vector<Preset*> setSearchText (std::string text);
    const std::string& getSearchText() const noexcept { return searchText; }

    //==============================================================================
    Preset* getCurrentPreset() const noexcept { return currentPreset; }
    const Preset& getCurrentPresetRecord() const noexcept { return currentPresetRecord; }

    /** Makes it current, copies it into the record and clears the modified flag. */
    void setCurrentPreset (Preset* preset);

    /** A valid index makes that entry current; any other leaves no current preset. */
    void selectPresetAt (int index);
    void selectPreset (const std::string& path, int type);
    void selectSamePreset (const Preset& preset);

    /** Applies the preset's file and makes it current; a file that cannot be read changes
        nothing, and the previous preset stays current. */
    PresetResult loadPreset (Preset* preset, bool force = false);

    /** Applies a preset file without changing the current preset. */
    PresetResult loadPresetFile (const std::string& fullPath);

    /** Writes the current values as a preset file; notifies (false, true) once written. */
    PresetResult writePresetFile (const std::string& fullPath, const std::vector<std::string>& categories);

    /** Every numeric, string and string-array parameter to its default; system parameters
        and the current preset stay. Notifies (true, true). */
    void resetToDefaults();

    /** Whether a typed name can be saved: ok, invalidName or nameTooLong. The name is
        trimmed first, as saveUserPreset trims it; the editor's dialog asks the same. */
    PresetResult checkPresetName (std::string_view typedName) const;

    /** Whether saving under the typed name would replace a file of the user folder. */
    bool userPresetFileExists (std::string_view typedName) const;

    /** Saves the current values as the user preset of the trimmed name at the root of the
        user folder, replacing one of the same name, and makes it current. */
    PresetResult saveUserPreset (const std::string& typedName, const std::vector<std::string>& categories);

    /** Overwrites the current user preset's file. */
    PresetResult saveCurrentPreset();

    /** Deletes the current user preset's file; afterwards no preset is current and the
        shown name is the deleted one's, marked modified. */
    PresetResult deleteCurrentPreset();

    /** Deletes a user preset's file; other presets are refused. */
    PresetResult deletePreset (const Preset& preset);

    /** Rebuilds the user presets from the user folder. */
    void rescanUserPresets();

    /** Sets the marks to those the per-user data file lists; false when the file is
        malformed, which then marks nothing. Such a file is copied aside before the next
        save replaces it. */
    bool loadFavorites();

    /** Writes the marks not saved yet into the file under its lock, keeping the marks another
        instance saved meanwhile; drops the marks of presets whose files are gone. */
    PresetResult saveFavorites();

    /** Marks or unmarks the preset: under the file's lock, the file is read again and only
        this mark changes, so the marks another instance saved meanwhile survive (and are
        then shown here too). When the lock cannot be had the file is left alone and the
        result is favoritesBusy: the mark holds here and goes into the file with the next
        favourites write that gets the lock. */
    PresetResult setFavorite (Preset& preset, bool shouldBeFavorite);

    //==============================================================================
    bool isModified() const noexcept { return modified || hasUnsavedEdits; }
    void setHasUnsavedEdits (bool hasEdits);

    /** The record's name, preceded by "*" while modified. */
    std::string getDisplayName() const;
    /** The same, written into a string whose storage it reuses: a caller asking on every
        pass asks for no memory once the string is large enough. */
    void getDisplayName (std::string& into) const;

    /** Sets displayChanged, then notifies (true, true). */
    void notifyValuesReplaced();

    //==============================================================================
    /** The preset document of the current values with the given categories. */
    void writePreset (PresetJson& document, const std::vector<std::string>& categories) const;

    /** The preset document with the record's categories, then "Preset" and the system values. */
    void writeState (PresetJson& document) const;

    /** The state document as compact text. */
    std::string getStateText() const;

    void applyPreset (const ParsedJson& document);
    void applyState (const ParsedJson& document);

    /** Restores a state text; false, with nothing changed, for text that is no state
        (malformed JSON, neither object nor null, an ill-typed "Preset"; with objectOnly,
        anything but an object), whose reason getStateRefusal() then keeps until the next
        state is read. The restored preset counts as modified unless the values equal those
        of the file it names. */
    bool readState (const std::string& text, bool objectOnly = false);

    /** Why the last state read was refused; empty when it was restored. */
    std::string getStateRefusal() const;

    /** What the editor shows of the current preset may have changed; the editor clears it. */
    bool displayChanged = true;

private:
    void notify (bool valuesReplaced, bool presetChanged);
    bool isListed (const Preset* preset) const;
    int indexOf (const std::string& path, int type) const;
    Preset* findInList (const std::string& path, int type) const;
    bool isPresetFilePath (const std::string& relativePath) const;
    void rescan (bool withFactoryPresets);
    bool matchesFileOf (const Preset& preset) const;
    static std::optional<std::vector<StoredPresetReference>> readFavoritesFile (const std::string& path);
    void applyFavoriteMarks (const std::vector<StoredPresetReference>& favorites);
    bool presetFileExists (const StoredPresetReference& favorite) const;
    std::optional<std::vector<std::string>> categoriesOf (const std::string& fullPath, int type);

    /** Drops what is known of the files of the kinds just scanned that were not found. */
    void forgetUnscannedCategories (bool factoryScanned);
    /** A mark that could not be saved yet. */
    struct UnsavedMark
    {
        StoredPresetReference preset;
        bool favorite = false;
    };

    /** Re-reads the file under its lock, applies the unsaved marks and then change, and
        writes it. Without the lock, marks (what change does to the list's marks) are
        applied here and kept for the next write. */
    PresetResult writeFavorites (const std::function<void (std::vector<StoredPresetReference>&)>& change,
                                 const std::vector<UnsavedMark>& marks);
    void applyFavoriteMarksWithUnsaved (std::vector<StoredPresetReference> favorites);
    static void markFavorite (std::vector<StoredPresetReference>& favorites, const Preset& preset, bool shouldBeFavorite);
    static void markFavorite (std::vector<StoredPresetReference>& favorites, const UnsavedMark& mark);
    void refindCurrentPreset (const std::optional<Preset>& previous);
    PresetResult writeUserPresetFile (const std::string& relativePath, const std::vector<std::string>& categories);
    PresetResult deleteUserPreset (Preset preset);

    using Lock = std::lock_guard<Mutex>;
    mutable Mutex mutex;
    std::function<void()> rescanHook;
    std::string stateRefusal;

    std::shared_ptr<ParameterList> parameters;
    std::string presetExtension;
    std::vector<std::string> categoryNames;
    StateListener* stateListener = nullptr;
    DirectoryManager* directoryManager = nullptr;

    std::vector<std::unique_ptr<PresetBank>> banks;
    std::vector<Preset*> presetList;
    std::vector<std::unique_ptr<Preset>> factoryPresets;
    std::vector<std::unique_ptr<Preset>> userPresets;
    std::uint64_t presetListGeneration = 0;

    Preset* currentPreset = nullptr;
    PresetBank* currentBank = nullptr;
    std::vector<std::string> selectedCategories;
    std::string searchText;
    Preset currentPresetRecord;
    bool modified = false;
    bool hasUnsavedEdits = false;
    bool favoritesFileUnreadable = false;
    std::vector<UnsavedMark> unsavedMarks;

    /** The categories of each preset file the last scans read, with the file's stamp then. */
    struct KnownCategories
    {
        FileStamp stamp;
        int type = 0;
        std::optional<std::vector<std::string>> categories;
    };

    std::unordered_map<std::string, KnownCategories> knownCategories;
    std::unordered_set<std::string> scannedPaths;
};

} // namespace Zenket::DSP
