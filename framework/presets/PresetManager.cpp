/*
 * Keeps the preset list, the current preset, the favourites and the plug-in's saved state in step
 * with each other and with the files. Scanning fills factoryPresets and userPresets, which own the
 * presets; presetList holds sorted pointers into both, and currentPreset is such a pointer. A
 * rescan destroys the user presets, so what must outlast it is copied or looked up again by path
 * and type. currentPresetRecord is the copy that keeps the name to show and save once the preset
 * itself is gone. Methods take the lock and then call one another, so the mutex has to be
 * recursive.
 */
#include "framework/presets/PresetManager.h"

#include "framework/parameters/ValueTextConversion.h"
#include "framework/platform/StateText.h"
#include "framework/presets/FilePaths.h"
#include "framework/presets/PresetFiles.h"
#include "framework/presets/PresetFolders.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Zenket::DSP
{

namespace
{
    // A missing, an unreadable and a malformed file are told to the user alike, as readFailed; a
    // file that is too large keeps its own text.
    PresetResult resultOf (JsonFileStatus status)
    {
        return status == JsonFileStatus::ok ? PresetResult::ok
             : status == JsonFileStatus::tooLarge ? PresetResult::fileTooLarge
             : PresetResult::readFailed;
    }
} // namespace

std::string describe (PresetResult result)
{
    switch (result)
    {
        case PresetResult::ok:                 return "Done.";
        case PresetResult::invalidName:        return "A preset name cannot be empty, contain slashes, \"..\", control characters or any of < > : \" | ? *, "
                                                      "begin with \"~\", end in a dot or a space, or be a device name such as \"con\".";
        case PresetResult::nameTooLong:        return "The preset name is too long: at most 200 bytes.";
        case PresetResult::invalidPath:        return "The preset's stored location is refused: it lies outside the preset folder or names no preset file.";
        case PresetResult::noDirectoryManager: return "Presets are not available.";
        case PresetResult::noFolder:           return "The preset folder cannot be created.";
        case PresetResult::notAUserPreset:     return "Only user presets can be changed or deleted.";
        case PresetResult::notFound:           return "The preset no longer exists.";
        case PresetResult::readFailed:         return "The preset file cannot be read.";
        case PresetResult::fileTooLarge:       return "The preset file is too large to be a preset.";
        case PresetResult::writeFailed:        return "The preset file cannot be written.";
        case PresetResult::deleteFailed:       return "The preset file cannot be deleted.";
        case PresetResult::favoritesBusy:      return "Another instance is saving the favourites: this change is kept and saved with the next one.";
    }

    return {};
}

//==============================================================================
PresetManager::PresetManager (std::shared_ptr<ParameterList> parametersToUse, std::string presetExtensionToUse,
                              std::vector<std::string> categoryNamesToUse)
    : parameters (std::move (parametersToUse)),
      presetExtension (std::move (presetExtensionToUse)),
      categoryNames (std::move (categoryNamesToUse))
{
    setParameterList (parameters);

    banks.push_back (std::make_unique<PresetBank> (PresetBankNames::all, 0));
    banks.push_back (std::make_unique<PresetBank> (PresetBankNames::user, 1));
    banks.push_back (std::make_unique<PresetBank> (PresetBankNames::favorites, 2));

    // The built-in default stays the first element of factoryPresets: rescan() erases from the
    // second element on and relies on this one being there.
    factoryPresets.push_back (std::make_unique<Preset> (makeDefaultPreset()));
    currentPreset = factoryPresets.front().get();
    currentPresetRecord = *currentPreset;
    currentBank = banks.front().get();
}

PresetManager::~PresetManager() = default;

void PresetManager::setStateListener (StateListener* listener)
{
    const Lock lock (mutex);
    stateListener = listener;
    // Resetting also notifies, so a new listener hears at once that the values were replaced.
    // Values set before this call are lost.
    resetToDefaults();
}

void PresetManager::setDirectoryManager (DirectoryManager* manager)
{
    const Lock lock (mutex);
    directoryManager = manager;
    rescan (true);
}

void PresetManager::setRescanHook (std::function<void()> hook)
{
    const Lock lock (mutex);
    rescanHook = std::move (hook);
}

void PresetManager::rescan (bool withFactoryPresets)
{
    const Lock lock (mutex);
    std::optional<Preset> previous;

    // Copied before the lists are emptied, since currentPreset may point to a user preset that
    // userPresets.clear() destroys. The copy serves at the end to find the same preset again.
    if (currentPreset != nullptr)
        previous = *currentPreset;

    // Pointers are dropped before the presets they point to, so nothing called during the scan can
    // follow one to a destroyed preset.
    currentPreset = nullptr;
    presetList.clear();
    userPresets.clear();

    if (withFactoryPresets)
        factoryPresets.erase (factoryPresets.begin() + 1, factoryPresets.end());

    // Called with the lock held and the lists emptied, before a folder is scanned.
    if (rescanHook)
        rescanHook();

    if (directoryManager != nullptr)
    {
        if (withFactoryPresets)
            directoryManager->scan (PresetType::factory);

        directoryManager->scan (PresetType::user);
    }

    forgetUnscannedCategories (withFactoryPresets);

    // The order matters: favourites are matched against presetList, so it must be rebuilt first,
    // and the current preset is looked up in it as well.
    updatePresetList();
    loadFavorites();
    refindCurrentPreset (previous);
}

//==============================================================================
void PresetManager::bankFound (std::string name)
{
    const Lock lock (mutex);
    const auto exists = std::any_of (banks.begin(), banks.end(), [&name] (const auto& bank) { return bank->name == name; });

    // rescan() does not empty the banks, so a folder met again on a later scan must not add a
    // second bank of the same name.
    if (! exists)
        banks.push_back (std::make_unique<PresetBank> (std::move (name), PresetBank::folderKind));
}

void PresetManager::presetFound (int type, std::string name, std::string fullPath, std::string relativePath,
                                 std::vector<std::string> folderBanks)
{
    const Lock lock (mutex);

    if (type != PresetType::factory && type != PresetType::user)
        return;

    // Nothing means that the file is no usable JSON and stays out of the list; an empty vector
    // still lists the preset, without categories.
    auto categories = categoriesOf (fullPath, type);

    if (! categories.has_value())
        return; // not a preset the plug-in could load

    auto preset = std::make_unique<Preset> (type, std::move (name), std::move (relativePath), std::move (folderBanks),
                                            std::move (*categories));
    (type == PresetType::factory ? factoryPresets : userPresets).push_back (std::move (preset));
}

std::optional<std::vector<std::string>> PresetManager::categoriesOf (const std::string& fullPath, int type)
{
    // A rescan reads again only the files that changed since the last one read them.
    const auto stamp = stampOf (fullPath);
    // Noted whether or not the read succeeds, so forgetUnscannedCategories() can tell files that
    // are still there from those that are gone.
    scannedPaths.insert (fullPath);

    // A remembered refusal counts as known too: a file that gave nothing last time is not parsed
    // again until its stamp changes.
    if (const auto known = knownCategories.find (fullPath);
        stamp.has_value() && known != knownCategories.end() && known->second.stamp == *stamp)
        return known->second.categories;

    auto categories = readPresetCategories (fullPath);

    // The stamp dates from before the read. If the file is replaced in between, the new content is
    // kept under the old stamp, which will not match next time, so the file is read again. Without
    // a stamp nothing is remembered.
    if (stamp.has_value())
        knownCategories[fullPath] = { *stamp, type, categories };

    return categories;
}

void PresetManager::forgetUnscannedCategories (bool factoryScanned)
{
    // A user rescan does not visit the factory files, so their absence from scannedPaths says
    // nothing and their entries are kept. After a full rescan an entry of either type goes when
    // its path was not met.
    std::erase_if (knownCategories, [&] (const auto& entry)
    {
        return (factoryScanned || entry.second.type != PresetType::factory) && ! scannedPaths.contains (entry.first);
    });

    scannedPaths.clear();
}

//==============================================================================
void PresetManager::updatePresetList()
{
    const Lock lock (mutex);
    presetList.clear();

    // Each name lowered once, not at every comparison: thousands of presets sort at once.
    std::vector<std::pair<std::string, Preset*>> keyed;

    for (const auto* presets : { &factoryPresets, &userPresets })
        for (const auto& preset : *presets)
            keyed.emplace_back (toLowerCase (preset->name), preset.get());

    // Factory presets were added before user presets and the sort is stable, so of a factory and a
    // user "Bass" the factory one comes first. The built-in default stands ahead of both, whatever
    // its name.
    std::stable_sort (keyed.begin(), keyed.end(), [] (const auto& a, const auto& b)
    {
        const auto aIsDefault = a.second->type == PresetType::builtInDefault;
        const auto bIsDefault = b.second->type == PresetType::builtInDefault;

        if (aIsDefault != bIsDefault)
            return aIsDefault;

        return a.first < b.first;
    });

    for (const auto& entry : keyed)
        presetList.push_back (entry.second);

    // Moves on with each rebuild, so a view that remembers the number can tell that its copy of
    // the list is out of date.
    ++presetListGeneration;
}

std::vector<PresetBank*> PresetManager::getBanks() const
{
    const Lock lock (mutex);
    std::vector<PresetBank*> result;

    for (const auto& bank : banks)
        result.push_back (bank.get());

    // Three groups: banks with a kind of 0 or more in the order of that number, then the folder
    // bank with the factory name, then the rest by name without regard to case.
    std::stable_sort (result.begin(), result.end(), [] (const PresetBank* a, const PresetBank* b)
    {
        const auto aIsFixed = a->kind >= 0;
        const auto bIsFixed = b->kind >= 0;

        if (aIsFixed != bIsFixed)
            return aIsFixed;

        if (aIsFixed)
            return a->kind < b->kind;

        const auto aIsFactory = a->name == PresetBankNames::factory;
        const auto bIsFactory = b->name == PresetBankNames::factory;

        if (aIsFactory != bIsFactory)
            return aIsFactory;

        return toLowerCase (a->name) < toLowerCase (b->name);
    });

    return result;
}

std::vector<Preset*> PresetManager::getFilteredPresets() const
{
    const Lock lock (mutex);
    const std::string bankName = currentBank != nullptr ? currentBank->name : PresetBankNames::all;
    std::vector<Preset*> result;

    for (auto* preset : presetList)
    {
        // One matching category is enough: with "Bass" and "Lead" selected, a preset that has just
        // "Lead" passes. With none selected the categories do not filter. Categories are compared
        // exactly, while the search text ignores case.
        const auto hasCategory = selectedCategories.empty()
            || std::any_of (selectedCategories.begin(), selectedCategories.end(), [preset] (const std::string& category)
               {
                   return std::find (preset->categories.begin(), preset->categories.end(), category) != preset->categories.end();
               });

        if (preset->isInBank (bankName) && containsIgnoreCase (preset->name, searchText) && hasCategory)
            result.push_back (preset);
    }

    return result;
}

std::vector<Preset*> PresetManager::setSelectedCategories (std::vector<std::string> categories)
{
    const Lock lock (mutex);
    selectedCategories = std::move (categories);
    return getFilteredPresets();
}

std::vector<Preset*> PresetManager::setSearchText (std::string text)
{
    const Lock lock (mutex);
    searchText = std::move (text);
    return getFilteredPresets();
}

//==============================================================================
void PresetManager::setCurrentPreset (Preset* preset)
{
    const Lock lock (mutex);
    currentPreset = preset;

    // A null preset leaves the record alone, so the last name is still there to show and save.
    if (preset != nullptr)
        currentPresetRecord = *preset;

    modified = false;
}

void PresetManager::selectPresetAt (int index)
{
    const Lock lock (mutex);
    // An index of -1, as indexOf() gives for a preset not found, ends in the else branch: no
    // preset is current, while the record and the modified flag stay as they are.
    if (index >= 0 && static_cast<std::size_t> (index) < presetList.size())
        setCurrentPreset (presetList[static_cast<std::size_t> (index)]);
    else
        currentPreset = nullptr;
}

int PresetManager::indexOf (const std::string& path, int type) const
{
    // Path and type together identify a preset, because the factory and user folders can each hold
    // a file of the same relative path. The caller must hold the lock.
    const auto found = std::find_if (presetList.begin(), presetList.end(),
                                     [&] (const Preset* p) { return p->path == path && p->type == type; });
    return found != presetList.end() ? static_cast<int> (found - presetList.begin()) : -1;
}

void PresetManager::selectPreset (const std::string& path, int type)
{
    const Lock lock (mutex);
    // Selecting changes which preset is current, not the parameter values; loadPreset() does both.
    selectPresetAt (indexOf (path, type));
    displayChanged = true;
}

void PresetManager::selectSamePreset (const Preset& preset)
{
    // The argument may be the record itself, which selecting overwrites: look it up first.
    const Lock lock (mutex);
    selectPresetAt (indexOf (preset.path, preset.type));
}

bool PresetManager::isListed (const Preset* preset) const
{
    // Compares the address without reading through it, so a pointer kept from before a rescan can
    // be tested here.
    return preset != nullptr && std::find (presetList.begin(), presetList.end(), preset) != presetList.end();
}

Preset* PresetManager::findInList (const std::string& path, int type) const
{
    const auto index = indexOf (path, type);
    return index >= 0 ? presetList[static_cast<std::size_t> (index)] : nullptr;
}

void PresetManager::refindCurrentPreset (const std::optional<Preset>& previous)
{
    // The record and the modified flag are not touched: a preset whose file vanished stops being
    // current, but its name remains on display.
    currentPreset = previous.has_value() ? findInList (previous->path, previous->type) : nullptr;
}

bool PresetManager::isPresetFilePath (const std::string& relativePath) const
{
    const auto suffix = "." + presetExtension;
    // The path must be longer than the suffix, which refuses a bare extension and keeps the
    // subtraction in compare() from wrapping below zero. With the extension "abc", "a.abc" passes
    // and ".abc" does not.
    return isSafeRelativePath (relativePath) && relativePath.size() > suffix.size()
        && relativePath.compare (relativePath.size() - suffix.size(), suffix.size(), suffix) == 0;
}

//==============================================================================
PresetResult PresetManager::loadPreset (Preset* preset, bool force)
{
    const Lock lock (mutex);

    if (! isListed (preset))
        return PresetResult::notFound;

    // Choosing the current preset again keeps the edits made to it; force loads it afresh.
    if (! force && preset == currentPreset)
        return PresetResult::ok;

    if (preset->type == PresetType::builtInDefault)
    {
        setCurrentPreset (preset);
        resetToDefaults();
        return PresetResult::ok;
    }

    if (directoryManager == nullptr)
        return PresetResult::noDirectoryManager;

    const auto fullPath = directoryManager->makePresetPath (preset->path, preset->type);

    if (fullPath.empty())
        return PresetResult::invalidPath;

    // Read before anything changes, so a bad file leaves the previous preset current.
    const auto read = readJsonFile (fullPath);

    if (! read.ok())
        return resultOf (read.status);

    // The current preset is set before the listener is called, so a listener that asks for the
    // display name gets the new one.
    setCurrentPreset (preset);
    applyPreset (read.document);
    displayChanged = true;
    notify (true, true);
    return PresetResult::ok;
}

PresetResult PresetManager::loadPresetFile (const std::string& fullPath)
{
    const Lock lock (mutex);
    const auto read = readJsonFile (fullPath);

    if (! read.ok())
        return resultOf (read.status);

    // Just the values change: which preset is current, and whether it counts as modified, are left
    // as they were.
    applyPreset (read.document);
    displayChanged = true;
    notify (true, true);
    return PresetResult::ok;
}

PresetResult PresetManager::writePresetFile (const std::string& fullPath, const std::vector<std::string>& categories)
{
    const Lock lock (mutex);
    PresetJson document;
    writePreset (document, categories);

    if (! writeJsonFile (document, fullPath))
        return PresetResult::writeFailed;

    notify (false, true);
    return PresetResult::ok;
}

void PresetManager::resetToDefaults()
{
    const Lock lock (mutex);

    if (parameters != nullptr)
    {
        for (auto* parameter : parameters->getParameters())
            parameter->setValue (parameter->defaultValue);

        for (auto* parameter : parameters->getStringParameters())
            parameter->setValue (parameter->defaultText);

        for (auto* parameter : parameters->getStringArrayParameters())
            parameter->setItems (parameter->getDefaultItems());
    }

    displayChanged = true;
    notify (true, true);
}

//==============================================================================
PresetResult PresetManager::writeUserPresetFile (const std::string& relativePath, const std::vector<std::string>& categories)
{
    if (directoryManager == nullptr)
        return PresetResult::noDirectoryManager;

    if (! isPresetFilePath (relativePath))
        return PresetResult::invalidPath;

    // Asked before the path is made, so that a folder that cannot be had is reported as noFolder.
    // An empty path after this point is put down to the path itself.
    if (directoryManager->getPresetFolder (PresetType::user).empty())
        return PresetResult::noFolder;

    const auto fullPath = directoryManager->makePresetPath (relativePath, PresetType::user);

    if (fullPath.empty())
        return PresetResult::invalidPath;

    return writePresetFile (fullPath, categories);
}

PresetResult PresetManager::checkPresetName (std::string_view typedName) const
{
    const auto name = trimPresetName (typedName);

    // Length is tested first, because isValidPresetName() refuses long names too and would lead to
    // the less exact invalidName. The second condition counts the dot and the extension: a
    // 200-byte name with a 54-byte extension makes 255 and passes, with 55 bytes it does not.
    if (name.size() > maxPresetNameBytes || name.size() + 1 + presetExtension.size() > maxFileNameBytes)
        return PresetResult::nameTooLong;

    return isValidPresetName (name) ? PresetResult::ok : PresetResult::invalidName;
}

bool PresetManager::userPresetFileExists (std::string_view typedName) const
{
    const Lock lock (mutex);

    // A name that cannot be saved has no file to replace, so the answer is false.
    if (directoryManager == nullptr || checkPresetName (typedName) != PresetResult::ok)
        return false;

    const auto fullPath = directoryManager->makePresetPath (trimPresetName (typedName) + "." + presetExtension,
                                                            PresetType::user);
    return ! fullPath.empty() && FilePaths::fileAt (fullPath).exists();
}

PresetResult PresetManager::saveUserPreset (const std::string& typedName, const std::vector<std::string>& categories)
{
    const Lock lock (mutex);

    if (const auto check = checkPresetName (typedName); check != PresetResult::ok)
        return check;

    const auto fileName = trimPresetName (typedName) + "." + presetExtension;
    const auto result = writeUserPresetFile (fileName, categories);

    if (result != PresetResult::ok)
        return result;

    // The new file enters the list through the rescan, and selecting it makes it current and
    // clears the modified flag. If the rescan does not list it, the answer is notFound although
    // the file was written.
    rescanUserPresets();
    selectPreset (fileName, PresetType::user);
    return currentPreset != nullptr ? PresetResult::ok : PresetResult::notFound;
}

PresetResult PresetManager::saveCurrentPreset()
{
    const Lock lock (mutex);

    // Goes by the record rather than by currentPreset, so a user preset whose file has disappeared
    // can be written again under its old path.
    if (currentPresetRecord.type != PresetType::user)
        return PresetResult::notAUserPreset;

    const auto record = currentPresetRecord;
    const auto result = writeUserPresetFile (record.path, record.categories);

    if (result != PresetResult::ok)
        return result;

    rescanUserPresets();
    selectSamePreset (record);
    return currentPreset != nullptr ? PresetResult::ok : PresetResult::notFound;
}

PresetResult PresetManager::deleteCurrentPreset()
{
    const Lock lock (mutex);

    if (currentPreset == nullptr || currentPreset->type != PresetType::user)
        return PresetResult::notAUserPreset;

    return deleteUserPreset (*currentPreset);
}

PresetResult PresetManager::deletePreset (const Preset& preset)
{
    const Lock lock (mutex);

    if (preset.type != PresetType::user)
        return PresetResult::notAUserPreset;

    // A copy: the rescan below destroys the preset the argument refers to.
    return deleteUserPreset (preset);
}

PresetResult PresetManager::deleteUserPreset (Preset preset)
{
    if (directoryManager == nullptr)
        return PresetResult::noDirectoryManager;

    if (! isPresetFilePath (preset.path))
        return PresetResult::invalidPath;

    // The file goes first: if that fails, the lists and the favourites are left unchanged.
    if (! directoryManager->deleteUserPresetFile (preset.path))
        return PresetResult::deleteFailed;

    // The deleted preset cannot be found again, so it stops being current.
    rescanUserPresets();
    modified = true;
    displayChanged = true;

    // The copy still has the mark from before the rescan. The outcome of this write does not
    // change the answer, since the preset is deleted by then; with the favourites file locked, the
    // removal waits in unsavedMarks.
    if (preset.isFavorite())
        writeFavorites ([&preset] (std::vector<StoredPresetReference>& favorites) { markFavorite (favorites, preset, false); },
                        { { { preset.name, preset.path, preset.type, std::nullopt }, false } });

    return PresetResult::ok;
}

void PresetManager::rescanUserPresets()
{
    // Saving and deleting touch the user folder alone, so the factory presets need not be scanned
    // again.
    rescan (false);
}

//==============================================================================
std::optional<std::vector<StoredPresetReference>> PresetManager::readFavoritesFile (const std::string& path)
{
    // Stays empty for a missing file, which is how a first use begins. Nothing is returned when
    // the content is not JSON or not a favourites list, so callers can tell that case from having
    // no marks.
    std::vector<StoredPresetReference> favorites;
    const auto read = readJsonFile (path);

    if (read.status == JsonFileStatus::malformed
        || (read.ok() && catchJsonError ([&] { favorites = readFavoriteList (read.document); })))
        return std::nullopt;

    return favorites;
}

bool PresetManager::loadFavorites()
{
    const Lock lock (mutex);

    if (directoryManager == nullptr)
        return true;

    const auto path = directoryManager->getFavoritesFilePath();

    if (path.empty())
        return true;

    const auto favorites = readFavoritesFile (path);

    if (! favorites.has_value())
    {
        // The marks on the presets stay as they are; the next write that gets the file's lock sets
        // the flag back.
        favoritesFileUnreadable = true;
        return false;
    }

    applyFavoriteMarksWithUnsaved (std::move (*favorites));
    return true;
}

void PresetManager::applyFavoriteMarksWithUnsaved (std::vector<StoredPresetReference> favorites)
{
    // Marks that are not in the file yet stay as the user set them.
    for (const auto& mark : unsavedMarks)
        markFavorite (favorites, mark);

    applyFavoriteMarks (favorites);
}

void PresetManager::applyFavoriteMarks (const std::vector<StoredPresetReference>& favorites)
{
    // The list given is taken as complete, so old marks are cleared first; one that another
    // instance removed would otherwise stay.
    for (auto* preset : presetList)
        preset->setFavorite (false);

    // An entry without a type counts as a factory preset, and one whose preset is not listed is
    // passed over.
    for (const auto& favorite : favorites)
        if (auto* preset = findInList (favorite.path.value_or (""), favorite.type.value_or (PresetType::factory)))
            preset->setFavorite (true);

    if (currentPreset != nullptr)
        currentPresetRecord.setFavorite (currentPreset->isFavorite());
}

PresetResult PresetManager::saveFavorites()
{
    const Lock lock (mutex);

    // Merged like every mark: the file's marks as another instance left them, the marks not
    // saved yet, and only the marks of presets whose files are gone dropped.
    return writeFavorites ([this] (std::vector<StoredPresetReference>& favorites)
    {
        std::erase_if (favorites, [this] (const StoredPresetReference& favorite) { return ! presetFileExists (favorite); });
    }, {});
}

bool PresetManager::presetFileExists (const StoredPresetReference& favorite) const
{
    const auto type = favorite.type.value_or (PresetType::factory);

    // The built-in default has no file, so its mark must not be dropped for the lack of one.
    if (type == PresetType::builtInDefault)
        return true;

    const auto path = directoryManager != nullptr ? directoryManager->makePresetPath (favorite.path.value_or (""), type) : std::string();
    return ! path.empty() && FilePaths::fileAt (path).existsAsFile();
}

// The same change comes in two forms: change is applied to the list read from the file, while
// marks is kept for later when the file is locked. Both must say the same, or a delayed mark would
// differ from an immediate one. saveFavorites() passes no marks, so its clean-up is left out when
// the file is locked. The caller holds the manager's own lock.
PresetResult PresetManager::writeFavorites (const std::function<void (std::vector<StoredPresetReference>&)>& change,
                                            const std::vector<UnsavedMark>& marks)
{
    if (directoryManager == nullptr)
        return PresetResult::noDirectoryManager;

    const auto path = directoryManager->getFavoritesFilePath();

    if (path.empty())
        return PresetResult::noFolder;

    // Another instance may have written since this one read: re-read under the file's
    // lock and change only what this call changes. Without the lock the file is not
    // touched (a write could drop the other instance's marks): the marks hold here and
    // go in with the next write that gets it.
    const FileLock fileLock (path);

    if (! fileLock.isLocked())
    {
        for (const auto& mark : marks)
        {
            // A later mark replaces an earlier one for the same preset: marking and then unmarking
            // during the wait leaves a single entry, which unmarks.
            std::erase_if (unsavedMarks, [&mark] (const UnsavedMark& unsaved)
            {
                return unsaved.preset.path == mark.preset.path && unsaved.preset.type == mark.preset.type;
            });

            unsavedMarks.push_back (mark);
        }

        // The marks shown now stand in for the file's, with the unsaved ones laid over them, so
        // the user sees the change at once.
        std::vector<StoredPresetReference> favorites;

        for (const auto* preset : presetList)
            if (preset->isFavorite())
                favorites.push_back ({ preset->name, preset->path, preset->type, std::nullopt });

        applyFavoriteMarksWithUnsaved (std::move (favorites));
        return PresetResult::favoritesBusy;
    }

    auto favorites = readFavoritesFile (path);

    // The marks of a file that could not be read are lost to the list, not to the user.
    if (! favorites.has_value())
    {
        keepUnreadableCopy (path);
        favorites.emplace();
    }

    favoritesFileUnreadable = false;

    // Waiting marks go in before change, so that for the same preset the newest wish wins.
    for (const auto& mark : unsavedMarks)
        markFavorite (*favorites, mark);

    change (*favorites);

    // In list order, as a single instance has always written them; marks of presets this
    // instance does not list go last, as they came.
    const auto rank = [this] (const StoredPresetReference& favorite)
    {
        // With 10 presets listed, theirs are the ranks 0 to 9 and an unlisted mark gets 10; equal
        // ranks keep their order because the sort is stable.
        const auto index = indexOf (favorite.path.value_or (""), favorite.type.value_or (PresetType::factory));
        return index >= 0 ? static_cast<std::size_t> (index) : presetList.size();
    };

    std::stable_sort (favorites->begin(), favorites->end(),
                      [&rank] (const auto& a, const auto& b) { return rank (a) < rank (b); });

    if (! writeJsonFile (makeFavoritesDocument (*favorites), path))
        return PresetResult::writeFailed;

    // Reached after a successful write alone; when writing fails, the waiting marks are kept for
    // the next one.
    unsavedMarks.clear();
    applyFavoriteMarks (*favorites);
    return PresetResult::ok;
}

PresetResult PresetManager::setFavorite (Preset& preset, bool shouldBeFavorite)
{
    const Lock lock (mutex);

    if (! isListed (&preset))
        return PresetResult::notFound;

    return writeFavorites ([&preset, shouldBeFavorite] (std::vector<StoredPresetReference>& favorites)
    {
        markFavorite (favorites, preset, shouldBeFavorite);
    }, { { { preset.name, preset.path, preset.type, std::nullopt }, shouldBeFavorite } });
}

void PresetManager::markFavorite (std::vector<StoredPresetReference>& favorites, const Preset& preset, bool shouldBeFavorite)
{
    markFavorite (favorites, { { preset.name, preset.path, preset.type, std::nullopt }, shouldBeFavorite });
}

void PresetManager::markFavorite (std::vector<StoredPresetReference>& favorites, const UnsavedMark& mark)
{
    const auto path = mark.preset.path.value_or ("");
    const auto type = mark.preset.type.value_or (PresetType::factory);

    // Old entries go first, so marking twice leaves one entry and unmarking is simply this
    // removal. A missing path or type reads as "" or factory on both sides, so an entry that
    // leaves them out still matches.
    std::erase_if (favorites, [&] (const StoredPresetReference& favorite)
    {
        return favorite.path.value_or ("") == path && favorite.type.value_or (PresetType::factory) == type;
    });

    if (mark.favorite)
        favorites.push_back (mark.preset);
}

//==============================================================================
void PresetManager::setHasUnsavedEdits (bool hasEdits)
{
    const Lock lock (mutex);

    if (hasEdits == hasUnsavedEdits)
        return;

    hasUnsavedEdits = hasEdits;
    displayChanged = true;
}

std::string PresetManager::getDisplayName() const
{
    std::string name;
    getDisplayName (name);
    return name;
}

void PresetManager::getDisplayName (std::string& into) const
{
    const Lock lock (mutex);
    // assign() and append() reuse the memory of the caller's string, so one who asks often need
    // not allocate each time.
    into.assign (isModified() ? "*" : "");
    into.append (currentPresetRecord.name);
}

void PresetManager::notifyValuesReplaced()
{
    const Lock lock (mutex);
    displayChanged = true;
    notify (true, true);
}

void PresetManager::notify (bool valuesReplaced, bool presetChanged)
{
    // Runs in the caller's thread with the lock still held, so a listener must not wait for
    // another thread that needs this manager.
    if (stateListener != nullptr)
        stateListener->stateChanged (valuesReplaced, presetChanged);
}

//==============================================================================
void PresetManager::writePreset (PresetJson& document, const std::vector<std::string>& categories) const
{
    const Lock lock (mutex);
    writePresetValues (document, *parameters, categories);
}

void PresetManager::writeState (PresetJson& document) const
{
    const Lock lock (mutex);
    // A state begins as a preset document and then gains the "Preset" record and the system
    // values, so applyState() can pass it to applyPreset() like the content of a preset file.
    writePreset (document, currentPresetRecord.categories);

    auto& preset = document["Preset"];
    preset["Name"] = currentPresetRecord.name;
    preset["Path"] = toStoredPath (currentPresetRecord.path);
    preset["Type"] = currentPresetRecord.type;
    // What restoring will conclude, whoever changed the values (a host's automation does
    // not pass through the editor's edit tracking): so save, restore, save is a fixed point.
    preset["Modified"] = isModified() || currentPreset == nullptr || ! matchesFileOf (*currentPreset);

    writeSystemValues (document, *parameters);
}

std::string PresetManager::getStateText() const
{
    const Lock lock (mutex);
    PresetJson document;
    writeState (document);
    return toCompactText (document);
}

void PresetManager::applyPreset (const ParsedJson& document)
{
    const Lock lock (mutex);
    applyPresetValues (document, *parameters);
}

void PresetManager::applyState (const ParsedJson& document)
{
    const Lock lock (mutex);
    applyPreset (document);
    // Loading a preset calls applyPreset() alone and so leaves this step out; the system values
    // come from a state.
    applySystemValues (document, *parameters);
}

std::string PresetManager::getStateRefusal() const
{
    const Lock lock (mutex);
    return stateRefusal;
}

bool PresetManager::matchesFileOf (const Preset& preset) const
{
    if (preset.type == PresetType::builtInDefault)
        return matchesPresetValues (ParsedJson(), *parameters);

    if (directoryManager == nullptr)
        return false;

    // Reads the file anew at each call, also when writeState() saves a state. A file that cannot
    // be read matches nothing, so the values then count as modified.
    const auto read = readJsonFile (directoryManager->makePresetPath (preset.path, preset.type));
    return read.ok() && matchesPresetValues (read.document, *parameters);
}

bool PresetManager::readState (const std::string& text, bool objectOnly)
{
    const Lock lock (mutex);

    // Everything that can fail is read first, so a bad state changes nothing.
    ParsedJson document;
    StoredPresetReference stored;

    // Parsing and checking run inside catchJsonError(), which hands back the message of a JSON
    // exception; refuse() below throws one to leave by the same way. No parameter or preset is
    // touched until this has returned nothing.
    const auto refusal = catchJsonError ([&]
    {
        document = parseJsonText (text);

        // A record member of the wrong kind means the text is not a state of ours at all:
        // refuse it whole rather than reset every parameter to its default.
        const auto refuse = [] (const char* what) { throw ParsedJson::type_error::create (302, what, nullptr); };

        // A null document is an acceptable state unless objectOnly is set; it names no preset, so
        // stored stays empty.
        if (document.is_null() && ! objectOnly)
            return;

        if (! document.is_object())
            refuse (objectOnly ? "a state must be an object" : "a state must be an object or null");

        if (const auto preset = document.find ("Preset"); preset != document.end() && ! preset->is_object())
            refuse ("the state's \"Preset\" must be an object");

        if (const auto categories = document.find ("Categories"); categories != document.end() && ! categories->is_array())
            refuse ("the state's \"Categories\" must be an array");

        if (const auto favorites = document.find ("Favorites"); favorites != document.end() && ! favorites->is_array()
                                                                && ! favorites->is_object())
            refuse ("the state's \"Favorites\" must be an array");

        if (const auto preset = document.find ("Preset"); preset != document.end())
            stored = readPresetReference (*preset, true);
    });

    if (refusal.has_value())
    {
        // The library's message quotes the text up to where it failed, which may cut a
        // character: what the editor shows must be whole characters.
        stateRefusal = Platform::toValidUtf8 (*refusal);
        return false;
    }

    stateRefusal.clear();
    const auto hasPreset = document.is_object() && document.contains ("Preset");

    applyState (document);

    // A state without a "Preset" record replaces the values but leaves the current preset and the
    // modified flag.
    if (hasPreset)
    {
        // The stored members go into the record before the search. If the preset is listed,
        // selecting it overwrites the record with the listed one; if not, the stored name is still
        // shown. A member that the state leaves out keeps what the record had.
        if (stored.name) currentPresetRecord.name = *stored.name;
        if (stored.path) currentPresetRecord.path = *stored.path;
        if (stored.type) currentPresetRecord.type = *stored.type;

        selectPreset (currentPresetRecord.path, currentPresetRecord.type);

        // Only values equal to the named file's may count as that preset unmodified: an
        // innocent Save would otherwise overwrite the file with other values.
        const auto matchesFile = currentPreset != nullptr && matchesFileOf (*currentPreset);
        // Stored as modified, different from the file, or without a listed preset: each is enough
        // to set the flag. Selecting a listed preset clears it, so this must come after
        // selectPreset().
        modified = stored.modified.value_or (false) || ! matchesFile;
    }

    displayChanged = true;
    // Comes last, so that a listener finds the values, the preset and the flag already in step.
    notify (true, true);
    return true;
}

} // namespace Zenket::DSP
