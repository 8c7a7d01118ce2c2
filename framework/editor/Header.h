#pragma once

#include "framework/editor/UrlOpener.h"
#include "framework/ui/Icons.h"
#include "framework/ui/SkinUser.h"
#include "framework/ui/controls/ButtonControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Zenket::UI
{

/** The product name, drawn high, and the build version on the bottom edge. */
class AppNameButton : public UIButton
{
public:
    AppNameButton (juce::String productName, const juce::String& version);

    void paint (juce::Graphics& g) override;
    void resized() override {}

    const juce::String productName;
    const juce::String versionText;

protected:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

//==============================================================================
/** The bar across the top of the editor: application icon, product name and version,
    the preset name between its arrows, dice, undo and redo, and the maker's logo.

    It keeps no plug-in state: every press goes to the listener, and the editor pushes the
    preset name and the undo and redo availability back. Message thread only.
*/
class Header : public juce::Component,
               public SkinUser
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void undoClicked() = 0;
        virtual void redoClicked() = 0;
        virtual void appNameClicked() = 0;
        virtual void nextPresetClicked() = 0;
        virtual void previousPresetClicked() = 0;
        virtual void presetBrowserClicked() = 0;
        virtual void randomiseClicked() = 0;
    };

    /** appIconSvg may be null (no icon). The logo opens siteAddress through openUrl. */
    Header (Listener* listener, const char* appIconSvg, const juce::String& productName, const juce::String& version,
            juce::String siteAddress, UrlOpener openUrl);
    ~Header() override;

    void setPresetName (const juce::String& name);
    juce::String getPresetName() const { return presetName; }

    /** An unchanged value changes nothing. */
    void setUndoEnabled (bool enabled);
    /** Every call goes through. */
    void setRedoEnabled (bool enabled);

    void resized() override;

    // The parts, for the editor's focus order and for tests.
    juce::DrawableButton& getAppIcon() noexcept { return *appIcon; }
    juce::DrawableButton& getLogo() noexcept { return *logo; }
    AppNameButton& getAppName() noexcept { return *appName; }
    SystemButtonControl& getDice() noexcept { return *dice; }
    SystemButtonControl& getUndo() noexcept { return *undo; }
    SystemButtonControl& getRedo() noexcept { return *redo; }
    ArrowButtonControl& getPreviousPreset() noexcept { return *previousPreset; }
    ArrowButtonControl& getNextPreset() noexcept { return *nextPreset; }
    SystemButtonControl& getCurrentPreset() noexcept { return *currentPreset; }
    juce::Component& getContent() noexcept { return *content; }

private:
    Listener* listener;
    std::unique_ptr<juce::Component> content;
    std::unique_ptr<juce::DrawableButton> appIcon, logo;
    std::unique_ptr<AppNameButton> appName;
    std::unique_ptr<SystemButtonControl> dice, undo, redo;
    std::unique_ptr<ArrowButtonControl> previousPreset, nextPreset;
    std::unique_ptr<SystemButtonControl> currentPreset;
    bool undoEnabled = false;
    std::shared_ptr<DiceIcon> diceIcon;
    std::shared_ptr<UndoIcon> undoIcon;
    std::shared_ptr<RedoIcon> redoIcon;
    juce::String siteAddress;
    UrlOpener openUrl;
    juce::String presetName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Header)
};

} // namespace Zenket::UI
