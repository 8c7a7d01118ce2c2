/*
 * Builds presets and keeps their bank lists in step with their type and favourite mark. Both
 * constructors put "All" first; setFavorite later adds or removes "Favorites", and isInBank looks
 * for an exact, case-sensitive name.
 */
#include "framework/presets/Preset.h"

#include <algorithm>

namespace Zenket::DSP
{

Preset::Preset()
    : PresetObject ("Default"),
      banks { PresetBankNames::all }
{
}

Preset::Preset (int typeToUse, std::string nameToUse, std::string pathToUse, std::vector<std::string> extraBanks,
                std::vector<std::string> categoriesToUse)
    : PresetObject (std::move (nameToUse)),
      path (std::move (pathToUse)),
      type (typeToUse),
      banks { PresetBankNames::all },
      categories (std::move (categoriesToUse))
{
    // extraBanks is this constructor's own copy, so the caller's list stays unchanged.
    if (type == PresetType::user)
        extraBanks.push_back (PresetBankNames::user);

    banks.insert (banks.end(), extraBanks.begin(), extraBanks.end());
}

void Preset::setFavorite (bool shouldBeFavorite)
{
    favorite = shouldBeFavorite;

    if (shouldBeFavorite)
    {
        // Keeps a repeated marking, or a "Favorites" already among extraBanks, from listing the
        // bank twice.
        if (! isInBank (PresetBankNames::favorites))
            banks.push_back (PresetBankNames::favorites);
    }
    else
        std::erase (banks, std::string (PresetBankNames::favorites));
}

bool Preset::isInBank (const std::string& bankName) const
{
    return std::find (banks.begin(), banks.end(), bankName) != banks.end();
}

Preset makeDefaultPreset()
{
    return Preset (PresetType::builtInDefault, "Default", {}, {}, {});
}

} // namespace Zenket::DSP
