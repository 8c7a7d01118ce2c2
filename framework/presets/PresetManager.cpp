#include "framework/presets/PresetManager.h"

#include "framework/parameters/ValueTextConversion.h"
#include "framework/presets/PresetFiles.h"
#include "framework/presets/PresetFolders.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Zenket::DSP
{

namespace
{
    std::optional<PresetJson> readPresetDocument (const std::string& fullPath)
    {
        try
        {
            return tryReadJsonFile (fullPath);
        }
        catch (const nlohmann::json::exception&)
        {
            return std::nullopt; // not valid JSON: the same as no file for the caller
        }
    }
} // namespace

std::string describe (PresetResult result)
{
    switch (result)
    {
        case PresetResult::ok:                 return "Done.";
        case PresetResult::invalidName:        return "A preset name cannot be empty or contain slashes, \"..\", a leading \"~\" or control characters.";
        case PresetResult::invalidPath:        return "The preset's stored location lies outside the preset folder.";
        case PresetResult::noDirectoryManager: return "Presets are not available.";
        case PresetResult::noFolder:           return "The preset folder cannot be created.";
        case PresetResult::notAUserPreset:     return "Only user presets can be changed or deleted.";
        case PresetResult::notFound:           return "The preset no longer exists.";
        case PresetResult::readFailed:         return "The preset file cannot be read.";
        case PresetResult::writeFailed:        return "The preset file cannot be written.";
        case PresetResult::deleteFailed:       return "The preset file cannot be deleted.";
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

    factoryPresets.push_back (std::make_unique<Preset> (makeDefaultPreset()));
    currentPreset = factoryPresets.front().get();
    currentPresetRecord = *currentPreset;
    currentBank = banks.front().get();
}

PresetManager::~PresetManager() = default;

void PresetManager::setStateListener (StateListener* listener)
{
    stateListener = listener;
    resetToDefaults();
}

void PresetManager::setDirectoryManager (DirectoryManager* manager)
{
    directoryManager = manager;
    rebuildAllPresets();
}

void PresetManager::rebuildAllPresets()
{
    std::optional<Preset> previous;

    if (currentPreset != nullptr)
        previous = *currentPreset;

    currentPreset = nullptr;
    presetList.clear();
    factoryPresets.erase (factoryPresets.begin() + 1, factoryPresets.end());
    userPresets.clear();

    if (directoryManager != nullptr)
    {
        directoryManager->scan (PresetType::factory);
        directoryManager->scan (PresetType::user);
    }

    updatePresetList();
    loadFavorites();
    refindCurrentPreset (previous);
}

//==============================================================================
void PresetManager::bankFound (std::string name)
{
    const auto exists = std::any_of (banks.begin(), banks.end(), [&name] (const auto& bank) { return bank->name == name; });

    if (! exists)
        banks.push_back (std::make_unique<PresetBank> (std::move (name), PresetBank::folderKind));
}

void PresetManager::presetFound (int type, std::string name, std::string fullPath, std::string relativePath,
                                 std::vector<std::string> folderBanks)
{
    if (type != PresetType::factory && type != PresetType::user)
        return;

    std::vector<std::string> categories;

    try
    {
        categories = readPresetCategories (fullPath);
    }
    catch (const nlohmann::json::parse_error&)
    {
        return; // not a preset the plug-in could load
    }
    catch (const nlohmann::json::exception&)
    {
        categories.clear();
    }

    auto preset = std::make_unique<Preset> (type, std::move (name), std::move (relativePath), std::move (folderBanks),
                                            std::move (categories));
    (type == PresetType::factory ? factoryPresets : userPresets).push_back (std::move (preset));
}

//==============================================================================
void PresetManager::updatePresetList()
{
    presetList.clear();

    for (const auto& preset : factoryPresets)
        presetList.push_back (preset.get());

    for (const auto& preset : userPresets)
        presetList.push_back (preset.get());

    std::stable_sort (presetList.begin(), presetList.end(), [] (const Preset* a, const Preset* b)
    {
        const auto aIsDefault = a->type == PresetType::builtInDefault;
        const auto bIsDefault = b->type == PresetType::builtInDefault;

        if (aIsDefault != bIsDefault)
            return aIsDefault;

        return toLowerCase (a->name) < toLowerCase (b->name);
    });

    ++presetListGeneration;
}

std::vector<PresetBank*> PresetManager::getBanks() const
{
    std::vector<PresetBank*> result;

    for (const auto& bank : banks)
        result.push_back (bank.get());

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
    const std::string bankName = currentBank != nullptr ? currentBank->name : PresetBankNames::all;
    std::vector<Preset*> result;

    for (auto* preset : presetList)
    {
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
    selectedCategories = std::move (categories);
    return getFilteredPresets();
}

std::vector<Preset*> PresetManager::setSearchText (std::string text)
{
    searchText = std::move (text);
    return getFilteredPresets();
}

//==============================================================================
void PresetManager::setCurrentPreset (Preset* preset)
{
    currentPreset = preset;

    if (preset != nullptr)
        currentPresetRecord = *preset;

    modified = false;
}

void PresetManager::selectPresetAt (int index)
{
    if (index >= 0 && static_cast<std::size_t> (index) < presetList.size())
        setCurrentPreset (presetList[static_cast<std::size_t> (index)]);
    else
        currentPreset = nullptr;
}

int PresetManager::indexOf (const std::string& path, int type) const
{
    const auto found = std::find_if (presetList.begin(), presetList.end(),
                                     [&] (const Preset* p) { return p->path == path && p->type == type; });
    return found != presetList.end() ? static_cast<int> (found - presetList.begin()) : -1;
}

void PresetManager::selectPreset (const std::string& path, int type)
{
    selectPresetAt (indexOf (path, type));
    displayChanged = true;
}

void PresetManager::selectSamePreset (const Preset& preset)
{
    // The argument may be the record itself, which selecting overwrites: look it up first.
    selectPresetAt (indexOf (preset.path, preset.type));
}

bool PresetManager::isListed (const Preset* preset) const
{
    return preset != nullptr && std::find (presetList.begin(), presetList.end(), preset) != presetList.end();
}

Preset* PresetManager::findInList (const std::string& path, int type) const
{
    const auto index = indexOf (path, type);
    return index >= 0 ? presetList[static_cast<std::size_t> (index)] : nullptr;
}

void PresetManager::refindCurrentPreset (const std::optional<Preset>& previous)
{
    currentPreset = previous.has_value() ? findInList (previous->path, previous->type) : nullptr;
}

bool PresetManager::isPresetFilePath (const std::string& relativePath) const
{
    const auto suffix = "." + presetExtension;
    return isSafeRelativePath (relativePath) && relativePath.size() > suffix.size()
        && relativePath.compare (relativePath.size() - suffix.size(), suffix.size(), suffix) == 0;
}

//==============================================================================
PresetResult PresetManager::loadPreset (Preset* preset, bool force)
{
    if (! isListed (preset))
        return PresetResult::notFound;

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
    const auto document = readPresetDocument (fullPath);

    if (! document.has_value())
        return PresetResult::readFailed;

    setCurrentPreset (preset);
    applyPreset (*document);
    displayChanged = true;
    notify (true, true);
    return PresetResult::ok;
}

PresetResult PresetManager::loadPresetFile (const std::string& fullPath)
{
    const auto document = readPresetDocument (fullPath);

    if (! document.has_value())
        return PresetResult::readFailed;

    applyPreset (*document);
    displayChanged = true;
    notify (true, true);
    return PresetResult::ok;
}

PresetResult PresetManager::writePresetFile (const std::string& fullPath, const std::vector<std::string>& categories)
{
    PresetJson document;
    writePreset (document, categories);

    if (! writeJsonFile (document, fullPath))
        return PresetResult::writeFailed;

    notify (false, true);
    return PresetResult::ok;
}

void PresetManager::resetToDefaults()
{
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

    const auto fullPath = directoryManager->makePresetPath (relativePath, PresetType::user);

    if (fullPath.empty())
        return PresetResult::noFolder;

    return writePresetFile (fullPath, categories);
}

PresetResult PresetManager::saveUserPreset (const std::string& name, const std::vector<std::string>& categories)
{
    if (! isValidPresetName (name))
        return PresetResult::invalidName;

    const auto fileName = name + "." + presetExtension;
    const auto result = writeUserPresetFile (fileName, categories);

    if (result != PresetResult::ok)
        return result;

    rescanUserPresets();
    selectPreset (fileName, PresetType::user);
    return currentPreset != nullptr ? PresetResult::ok : PresetResult::notFound;
}

PresetResult PresetManager::saveCurrentPreset()
{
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
    if (currentPreset == nullptr || currentPreset->type != PresetType::user)
        return PresetResult::notAUserPreset;

    return deleteUserPreset (*currentPreset);
}

PresetResult PresetManager::deletePreset (const Preset& preset)
{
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

    if (! directoryManager->deleteUserPresetFile (preset.path))
        return PresetResult::deleteFailed;

    // The deleted preset cannot be found again, so it stops being current.
    rescanUserPresets();
    modified = true;
    displayChanged = true;

    if (preset.isFavorite())
        saveFavorites();

    return PresetResult::ok;
}

void PresetManager::rescanUserPresets()
{
    std::optional<Preset> previous;

    if (currentPreset != nullptr)
        previous = *currentPreset;

    currentPreset = nullptr;
    presetList.clear();
    userPresets.clear();

    if (directoryManager != nullptr)
        directoryManager->scan (PresetType::user);

    updatePresetList();
    loadFavorites();
    refindCurrentPreset (previous);
}

//==============================================================================
bool PresetManager::loadFavorites()
{
    if (directoryManager == nullptr)
        return true;

    const auto path = directoryManager->getFavoritesFilePath();

    if (path.empty())
        return true;

    std::vector<StoredPresetReference> favorites;

    try
    {
        if (const auto document = tryReadJsonFile (path))
            favorites = readFavoriteList (*document);
    }
    catch (const nlohmann::json::exception&)
    {
        favoritesFileUnreadable = true;
        return false;
    }

    for (const auto& favorite : favorites)
        if (auto* preset = findInList (favorite.path.value_or (""), favorite.type.value_or (PresetType::factory)))
            preset->setFavorite (true);

    return true;
}

PresetResult PresetManager::saveFavorites()
{
    if (directoryManager == nullptr)
        return PresetResult::noDirectoryManager;

    const auto path = directoryManager->getFavoritesFilePath();

    if (path.empty())
        return PresetResult::noFolder;

    // The marks of a file that could not be read are lost to the list, not to the user.
    if (favoritesFileUnreadable)
    {
        keepUnreadableCopy (path);
        favoritesFileUnreadable = false;
    }

    std::vector<StoredPresetReference> favorites;

    for (const auto* preset : presetList)
        if (preset->isFavorite())
            favorites.push_back ({ preset->name, preset->path, preset->type, std::nullopt });

    return writeJsonFile (makeFavoritesDocument (favorites), path) ? PresetResult::ok : PresetResult::writeFailed;
}

PresetResult PresetManager::setFavorite (Preset& preset, bool shouldBeFavorite)
{
    if (! isListed (&preset))
        return PresetResult::notFound;

    preset.setFavorite (shouldBeFavorite);

    if (currentPreset == &preset)
        currentPresetRecord.setFavorite (shouldBeFavorite);

    return saveFavorites();
}

//==============================================================================
void PresetManager::setHasUnsavedEdits (bool hasEdits)
{
    if (hasEdits == hasUnsavedEdits)
        return;

    hasUnsavedEdits = hasEdits;
    displayChanged = true;
}

std::string PresetManager::getDisplayName() const
{
    return (isModified() ? "*" : "") + currentPresetRecord.name;
}

void PresetManager::notifyValuesReplaced()
{
    displayChanged = true;
    notify (true, true);
}

void PresetManager::notify (bool valuesReplaced, bool presetChanged)
{
    if (stateListener != nullptr)
        stateListener->stateChanged (valuesReplaced, presetChanged);
}

//==============================================================================
void PresetManager::writePreset (PresetJson& document, const std::vector<std::string>& categories) const
{
    writePresetValues (document, *parameters, categories);
}

void PresetManager::writeState (PresetJson& document) const
{
    writePreset (document, currentPresetRecord.categories);

    auto& preset = document["Preset"];
    preset["Name"] = currentPresetRecord.name;
    preset["Path"] = toStoredPath (currentPresetRecord.path);
    preset["Type"] = currentPresetRecord.type;
    preset["Modified"] = isModified();

    writeSystemValues (document, *parameters);
}

std::string PresetManager::getStateText() const
{
    PresetJson document;
    writeState (document);
    return toCompactText (document);
}

void PresetManager::applyPreset (const PresetJson& document)
{
    applyPresetValues (document, *parameters);
}

void PresetManager::applyState (const PresetJson& document)
{
    applyPreset (document);
    applySystemValues (document, *parameters);
}

void PresetManager::readState (const std::string& text)
{
    // Everything that can fail is read first, so a bad state changes nothing.
    const auto document = parseJsonText (text);

    // A record member of the wrong kind means the text is not a state of ours at all:
    // refuse it whole rather than reset every parameter to its default.
    if (document.is_object())
    {
        const auto refuse = [] (const char* what) { throw PresetJson::type_error::create (302, what, nullptr); };

        if (const auto preset = document.find ("Preset"); preset != document.end() && ! preset->is_object())
            refuse ("the state's \"Preset\" must be an object");

        if (const auto categories = document.find ("Categories"); categories != document.end() && ! categories->is_array())
            refuse ("the state's \"Categories\" must be an array");

        if (const auto favorites = document.find ("Favorites"); favorites != document.end() && ! favorites->is_array()
                                                                && ! favorites->is_object())
            refuse ("the state's \"Favorites\" must be an array");
    }
    else if (! document.is_null())
    {
        throw PresetJson::type_error::create (302, "a state must be an object or null", nullptr);
    }

    const auto presetMember = document.is_object() ? document.find ("Preset") : document.end();
    const auto hasPreset = document.is_object() && presetMember != document.end();
    const auto stored = hasPreset ? readPresetReference (*presetMember, true) : StoredPresetReference {};

    applyState (document);

    if (hasPreset)
    {
        if (stored.name) currentPresetRecord.name = *stored.name;
        if (stored.path) currentPresetRecord.path = *stored.path;
        if (stored.type) currentPresetRecord.type = *stored.type;

        selectPreset (currentPresetRecord.path, currentPresetRecord.type);

        if (stored.modified)
            modified = *stored.modified;
    }

    displayChanged = true;
    notify (true, true);
}

} // namespace Zenket::DSP
