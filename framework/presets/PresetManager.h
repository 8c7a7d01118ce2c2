#pragma once

#include "framework/dsp/StateListener.h"
#include "framework/parameters/ParameterList.h"
#include "framework/parameters/ParameterListUser.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

/*  The preset manager, so far as the DSP core builds on it: it is constructed over the
    parameter list with the preset extension and categories, takes the core as its state
    listener, and can put every parameter back to its default. Preset files, banks,
    favourites and the state document come with the preset subsystem.
*/

namespace Zenket::DSP
{

class PresetManager : public ParameterListUser
{
public:
    PresetManager (std::shared_ptr<ParameterList> parametersToUse, std::string presetExtensionToUse,
                   std::vector<std::string> categoryNamesToUse)
        : parameters (std::move (parametersToUse)),
          presetExtension (std::move (presetExtensionToUse)),
          categoryNames (std::move (categoryNamesToUse))
    {
        setParameterList (parameters);
    }

    ~PresetManager() override = default;

    /** Stores the listener, then puts every parameter back to its default (which tells it). */
    void setStateListener (StateListener* listener)
    {
        stateListener = listener;
        resetToDefaults();
    }

    StateListener* getStateListener() const noexcept { return stateListener; }

    /** Every numeric, string and string-array parameter to its default; system parameters
        keep their values. Notifies (true, true). */
    void resetToDefaults()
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

    const std::string& getPresetExtension() const noexcept { return presetExtension; }
    const std::vector<std::string>& getCategoryNames() const noexcept { return categoryNames; }

    /** What the editor shows of the current preset may have changed. */
    bool displayChanged = true;

private:
    void notify (bool valuesReplaced, bool presetChanged)
    {
        if (stateListener != nullptr)
            stateListener->stateChanged (valuesReplaced, presetChanged);
    }

    std::shared_ptr<ParameterList> parameters;
    std::string presetExtension;
    std::vector<std::string> categoryNames;
    StateListener* stateListener = nullptr;
};

} // namespace Zenket::DSP
