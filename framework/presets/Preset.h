#pragma once

#include <string>
#include <vector>

namespace Zenket::DSP
{

/** What the preset browser lists: a preset or a bank, known by its name. */
class PresetObject
{
public:
    PresetObject() = default;
    explicit PresetObject (std::string nameToUse) : name (std::move (nameToUse)) {}
    virtual ~PresetObject() = default;

    PresetObject (const PresetObject&) = default;
    PresetObject& operator= (const PresetObject&) = default;

    std::string name;
};

//==============================================================================
/** Where a preset comes from; the same numbers name the preset folders. */
namespace PresetType
{
    constexpr int builtInDefault = 0;
    constexpr int factory = 1;
    constexpr int user = 2;
}

/** One preset: its shown name, its file's path relative to the folder of its type, the
    banks it belongs to, its categories and its favourite mark. A value type. */
class Preset : public PresetObject
{
public:
    /** "Default", no path, a factory preset in the bank "All" only. */
    Preset();

    /** The banks are "All", then extraBanks, then "User" for a user preset. */
    Preset (int type, std::string name, std::string path, std::vector<std::string> extraBanks,
            std::vector<std::string> categories);

    /** Marking adds the bank "Favorites"; unmarking removes every "Favorites". */
    void setFavorite (bool shouldBeFavorite);
    bool isFavorite() const noexcept { return favorite; }

    /** Path and type identify a preset; the name is only shown. */
    bool isSamePreset (const Preset& other) const noexcept { return path == other.path && type == other.type; }

    bool isInBank (const std::string& bankName) const;

    std::string path;
    int type = PresetType::factory;
    std::vector<std::string> banks;
    std::vector<std::string> categories;

private:
    bool favorite = false;
};

/** The built-in default preset: type 0, "Default", no path. */
Preset makeDefaultPreset();

//==============================================================================
/** A bank of the browser: one of the three fixed banks, or a preset sub-folder. */
class PresetBank : public PresetObject
{
public:
    static constexpr int folderKind = -1;

    PresetBank (std::string nameToUse, int kindToUse) : PresetObject (std::move (nameToUse)), kind (kindToUse) {}

    /** 0 "All", 1 "User", 2 "Favorites", -1 a folder bank. */
    int kind;
};

namespace PresetBankNames
{
    inline constexpr const char* all = "All";
    inline constexpr const char* user = "User";
    inline constexpr const char* favorites = "Favorites";
    inline constexpr const char* factory = "Factory";
}

} // namespace Zenket::DSP
