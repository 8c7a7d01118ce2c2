#pragma once

#include "framework/editor/PresetDialogs.h"
#include "framework/editor/PresetList.h"
#include "framework/presets/PresetManager.h"
#include "framework/ui/Labels.h"
#include "framework/ui/LookAndFeels.h"
#include "framework/ui/SkinUser.h"
#include "framework/ui/controls/ButtonControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zenket::UI
{

/** "Save", "Save as...", "Delete" and "Done" in one row. */
class PresetManagerButtonsContainer : public juce::Component,
                                      public SkinUser
{
public:
    PresetManagerButtonsContainer();
    ~PresetManagerButtonsContainer() override;

    void resized() override;

    std::unique_ptr<SystemButtonControl> save, saveAs, remove, done;
};

//==============================================================================
/** The panel in which the user finds, loads, marks, saves and deletes presets: a search
    bar, the banks and the presets of the chosen bank, and the buttons row.

    A musician's presets are their work, so:
    - a preset that fails to load does not become current, and the panel says so;
    - saving under the name of an existing user preset, deleting and overwriting ask first;
    - a load that would throw away unsaved edits (the header shows "*") asks first: a
      load clears the undo history, so it could not be undone;
    - a confirmation acts only while the preset it was opened for is still current
      (a host may restore another state meanwhile), otherwise it says so and does nothing;
    - while a dialog is open, the list and the header's arrows ignore input.

    The lists point into the preset manager's records, which a rescan replaces: the panel
    refills them whenever the manager's list generation or current preset differs from
    what it shows (refreshIfChanged, on the editor's tick and after its own operations),
    and drops a click on a row of an older list. The manager's lock is held while its
    records are read, as a host may restore a state on another thread.

    Message thread only.
*/
class PresetBrowser : public juce::Component,
                      public SkinUser,
                      public BrowserListBoxModel::Listener,
                      public CategorySelector::Listener,
                      public ConfirmDialog::Listener,
                      public SaveAsDialog::Listener
{
public:
    explicit PresetBrowser (DSP::PresetManager& manager);
    ~PresetBrowser() override;

    /** Called after every visibility change. */
    std::function<void()> onVisibilityChanged;

    /** Loads the preset and makes it current; on failure the previous one stays current
        and the panel shows why. */
    DSP::PresetResult loadPreset (DSP::Preset* preset, bool force);

    void setBanks (std::vector<DSP::PresetObject*> banks);
    void setPresets (std::vector<DSP::PresetObject*> presets);
    void updateSelection();

    /** Refills both lists when the manager's list or current preset changed since they
        were filled. */
    void refreshIfChanged();

    /** The header's arrows: the next or previous row, wrapping; ignored while a dialog is
        open. */
    void selectNextPreset();
    void selectPreviousPreset();

    bool isDialogOpen() const;

    // BrowserListBoxModel::Listener
    void presetClicked (BrowserListBoxModel* model, DSP::PresetObject* object, int row) override;
    void presetChosen (BrowserListBoxModel* model, DSP::PresetObject* object, int row) override;
    void favoritesChanged (DSP::Preset& preset, bool shouldBeFavorite) override;

    // CategorySelector::Listener
    void categoriesChanged (std::vector<std::string> names) override;

    // The dialogs' listeners
    bool confirmDialogClosed (int mode) override;
    bool saveAsConfirmed (const std::string& name, const std::vector<std::string>& categories) override;

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // The parts, for the editor and for tests.
    juce::TextEditor& getSearchBar() noexcept { return *searchBar; }
    BrowserListBox& getBankList() noexcept { return *bankList; }
    BrowserListBox& getPresetList() noexcept { return *presetList; }
    BrowserListBoxModel& getBankModel() noexcept { return *bankModel; }
    BrowserListBoxModel& getPresetModel() noexcept { return *presetModel; }
    PresetManagerButtonsContainer& getButtons() noexcept { return *buttons; }
    DialogBackground& getDialogBackground() noexcept { return *dialogBackground; }
    ConfirmDialog& getConfirmDialog() noexcept { return *confirmDialog; }
    SaveAsDialog& getSaveAsDialog() noexcept { return *saveAsDialog; }
    /** The last failure or notice the panel shows, empty when none. */
    juce::String getStatusText() const { return status->getText(); }

private:
    /** A preset as the manager knows it across rescans: its stored path and type. */
    struct PresetKey
    {
        bool present = false;
        std::string path;
        int type = 0;

        bool operator== (const PresetKey&) const = default;
    };

    enum class Action
    {
        none,
        deleteCurrent,
        overwriteCurrent,
        saveAsReplacing,
        loadDiscardingEdits
    };

    /** What a confirmation will do, and for which current preset it was asked. */
    struct PendingAction
    {
        Action action = Action::none;
        PresetKey subject;
        PresetKey target;
        bool force = false;
        bool closeBrowserAfter = false;
        std::string name;
        std::vector<std::string> categories;
    };

    static PresetKey keyOf (const DSP::Preset* preset);
    PresetKey currentKey() const;
    DSP::Preset* findListed (const PresetKey& key) const;
    void refill();
    void updateButtons();
    void showStatus (const juce::String& text);
    void openConfirmDialog (int mode, PendingAction action);
    bool isShownListCurrent() const;
    /** Save and Delete: asks about the current preset, when there is one. */
    void requestConfirmation (Action action, int mode);
    void requestSaveAs();
    void searchChanged();
    /** Selects the row the function picks from the selected one (or -1) and the count. */
    void stepPreset (int (*rowAfter) (int selected, int count));

    using Lock = std::lock_guard<DSP::PresetManager::Mutex>;

    DSP::PresetManager& presetManager;
    std::unique_ptr<juce::Component> content;
    std::unique_ptr<juce::TextEditor> searchBar;
    TextEditorLookAndFeel textEditorLookAndFeel;
    // The models come before the lists, so the lists and the rows they own (registered
    // with the models) go first.
    std::unique_ptr<BrowserListBoxModel> bankModel;
    std::unique_ptr<BrowserListBoxModel> presetModel;
    std::unique_ptr<BrowserListBox> bankList;
    std::unique_ptr<BrowserListBox> presetList;
    std::unique_ptr<PresetManagerButtonsContainer> buttons;
    std::unique_ptr<UILabel> status;
    std::unique_ptr<CategorySelector> categorySelector;
    std::unique_ptr<DialogBackground> dialogBackground;
    std::unique_ptr<ConfirmDialog> confirmDialog;
    std::unique_ptr<SaveAsDialog> saveAsDialog;

    std::uint64_t shownGeneration = 0;
    const DSP::Preset* shownCurrent = nullptr;
    PendingAction pending;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};

} // namespace Zenket::UI
