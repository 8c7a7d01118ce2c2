/*
 * Connects the preset manager to a panel of two lists, a search field, a button row and two
 * dialogs. Clicks, typing and dialog answers arrive as callbacks, are passed to the manager, and
 * the result is copied back into the list models by refill or setPresets, which end in
 * updateSelection. An operation that needs consent is parked in the pending member and carried out
 * by confirmDialogClosed. The models hold raw pointers to the manager's records, so a generation
 * number tells whether the rows are still current. Methods that hold the manager's lock call
 * others that take it again, so its mutex has to be recursive.
 */
#include "framework/editor/PresetBrowser.h"

#include "framework/editor/PluginEditor.h"
#include "framework/ui/JuceColour.h"
#include "framework/ui/JuceText.h"
#include "framework/ui/Skin.h"

#include <algorithm>
#include <cmath>

namespace Zenket::UI
{

namespace
{
    // A vector of derived pointers does not convert to a vector of base pointers, so the pointers
    // are copied one by one. The records themselves stay with the manager.
    std::vector<DSP::PresetObject*> objectsOf (const std::vector<DSP::Preset*>& presets)
    {
        return { presets.begin(), presets.end() };
    }

    std::vector<DSP::PresetObject*> objectsOf (const std::vector<DSP::PresetBank*>& banks)
    {
        return { banks.begin(), banks.end() };
    }

    // Keeps the control's enabled amount and its enabled flag in step, so callers never set one
    // without the other.
    void setButtonEnabled (SystemButtonControl& button, bool enabled)
    {
        button.setEnabledAmount (enabled ? 1.0f : 0.0f);
        button.setEnabled (enabled);
    }
} // namespace

//==============================================================================
PresetManagerButtonsContainer::PresetManagerButtonsContainer()
    : save (std::make_unique<SystemButtonControl>()),
      saveAs (std::make_unique<SystemButtonControl>()),
      remove (std::make_unique<SystemButtonControl>()),
      done (std::make_unique<SystemButtonControl>())
{
    struct Row
    {
        SystemButtonControl* button;
        const char* text;
        const char* title;
    };

    for (const auto& row : { Row { save.get(), "Save", "Save preset" }, Row { saveAs.get(), "Save as...", "Save preset as" },
                             Row { remove.get(), "Delete", "Delete preset" }, Row { done.get(), "Done", "Close preset browser" } })
    {
        addAndMakeVisible (*row.button);
        row.button->setTitleAndDescription (row.title, {});
        row.button->setText (row.text);
        addSkinUser (row.button);
    }

    save->setColour (toJuceColour (Colors::skyBlue));
    saveAs->setColour (juce::Colour (0xFF977BE4));
    remove->setColour (toJuceColour (Colors::coral));
    // Starting values only: the browser's constructor ends in refill, which sets both buttons by
    // the current preset.
    save->setEnabledAmount (0.0f);
    remove->setEnabledAmount (0.0f);
    // The row itself lets clicks through to what lies behind it, while its buttons still receive
    // theirs.
    setInterceptsMouseClicks (false, true);
}

PresetManagerButtonsContainer::~PresetManagerButtonsContainer()
{
    // The members are destroyed after this body, so the buttons still exist while they are
    // unregistered.
    for (auto* button : { save.get(), saveAs.get(), remove.get(), done.get() })
        removeSkinUser (button);
}

void PresetManagerButtonsContainer::resized()
{
    const auto width = (float) getWidth();
    const auto w = std::max (0, (int) (0.25f * width));
    int i = 0;

    // Each left edge is computed from the full width and then cut to a whole pixel, so rounding
    // does not add up. At width 402 the buttons are 100 wide and start at 0, 100, 201 and 301.
    for (auto* button : { save.get(), saveAs.get(), remove.get(), done.get() })
        button->setBounds ((int) ((float) i++ * 0.25f * width), 0, w, std::max (0, getHeight()));
}

//==============================================================================
PresetBrowser::PresetBrowser (DSP::PresetManager& manager)
    : presetManager (manager),
      content (std::make_unique<juce::Component>()),
      searchBar (std::make_unique<juce::TextEditor> ("Search bar")),
      bankModel (std::make_unique<BrowserListBoxModel> (this)),
      presetModel (std::make_unique<BrowserListBoxModel> (this)),
      bankList (std::make_unique<BrowserListBox>()),
      presetList (std::make_unique<BrowserListBox>()),
      buttons (std::make_unique<PresetManagerButtonsContainer>()),
      status (std::make_unique<UILabel> ("Preset browser status")),
      dialogBackground (std::make_unique<DialogBackground>())
{
    confirmDialog = std::make_unique<ConfirmDialog> (dialogBackground.get(), this);
    // The dialog already runs this check in its own constructor, so presetManager must be bound by
    // then. An empty string means the name is accepted; other text is the reason shown to the
    // user.
    saveAsDialog = std::make_unique<SaveAsDialog> (dialogBackground.get(), this, [this] (const std::string& name)
    {
        const auto check = presetManager.checkPresetName (name);
        return check == DSP::PresetResult::ok ? std::string() : DSP::describe (check);
    });

    addAndMakeVisible (*content);

    const auto categoryNames = presetManager.getCategoryNames();

    // Without categories the selector stays null, and the save dialog gets none either.
    if (! categoryNames.empty())
    {
        categorySelector = std::make_unique<CategorySelector> (categoryNames, this);
        categorySelector->setSelectedCategories (presetManager.getSelectedCategories());
        // The save dialog builds a selector of its own from the same names, so choosing categories
        // for a saved preset does not change the browser's filter.
        saveAsDialog->setCategories (categoryNames);
        content->addAndMakeVisible (*categorySelector);
    }

    content->addAndMakeVisible (*searchBar);
    content->addAndMakeVisible (*bankList);
    content->addAndMakeVisible (*presetList);
    content->addAndMakeVisible (*buttons);
    content->addAndMakeVisible (*status);

    bankList->setModel (bankModel.get());
    presetList->setModel (presetModel.get());

    // The entries have different types, so the list's element type is spelled out to convert each
    // one to its SkinUser base.
    for (SkinUser* user : std::initializer_list<SkinUser*> { bankList.get(), presetList.get(), bankModel.get(), presetModel.get(),
                                                             &textEditorLookAndFeel, buttons.get(), status.get(),
                                                             confirmDialog.get(), saveAsDialog.get() })
        addSkinUser (user);

    searchBar->setTitle ("Search...");
    searchBar->setTextToShowWhenEmpty ("Search...", juce::Colour (0xFF808080));
    searchBar->setSelectAllWhenFocused (true);
    searchBar->setColour (juce::TextEditor::highlightColourId, juce::Colour (0x4C00B8F8));
    searchBar->setColour (juce::TextEditor::textColourId, juce::Colour (0xFFF8F8F8));
    searchBar->setColour (juce::CaretComponent::caretColourId, toJuceColour (Colors::skyBlue));
    searchBar->setLookAndFeel (&textEditorLookAndFeel);
    // The filter outlasts the browser in the manager: show what the list is filtered by.
    searchBar->setText (fromUtf8 (presetManager.getSearchText()), false);
    // Assigned after the stored text is put in, which is itself sent without a notification, so
    // building the panel does not filter again.
    searchBar->onTextChange = [this] { searchChanged(); };

    for (auto* list : { bankList.get(), presetList.get() })
    {
        list->setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00000000));
        list->getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xFF007AA5));
    }

    status->setJustificationType (juce::Justification::centred);
    status->setColour (juce::Label::textColourId, toJuceColour (Colors::coral));

    // The action says what will be done after consent, the mode which question the dialog shows.
    // The two have to match.
    buttons->save->getButton().onClick = [this] { requestConfirmation (Action::overwriteCurrent, ConfirmDialog::overwriteMode); };
    buttons->saveAs->getButton().onClick = [this] { requestSaveAs(); };
    buttons->remove->getButton().onClick = [this] { requestConfirmation (Action::deleteCurrent, ConfirmDialog::deleteMode); };
    buttons->done->getButton().onClick = [this] { setVisible (false); };

    // Added after the content, so they lie in front of it, with the background behind both
    // dialogs. addChildComponent leaves them hidden until a question is asked.
    addChildComponent (*dialogBackground);
    addChildComponent (*confirmDialog);
    addChildComponent (*saveAsDialog);

    // Comes last because it needs the models attached to their lists and the buttons in place.
    refill();
}

PresetBrowser::~PresetBrowser()
{
    // The look-and-feel member is declared after the search bar and so is destroyed before it.
    // Without this reset the editor would be left pointing to a destroyed object.
    searchBar->setLookAndFeel (nullptr);

    // The lists' rows are registered with the models: the lists and their rows go first.
    presetList.reset();
    bankList.reset();
}

//==============================================================================
PresetBrowser::PresetKey PresetBrowser::keyOf (const DSP::Preset* preset)
{
    // No preset gives a key with present false. Two such keys compare equal, so "save as" over an
    // existing file can be confirmed when there was no current preset, as long as there still is
    // none.
    return preset != nullptr ? PresetKey { true, preset->path, preset->type } : PresetKey {};
}

// The key holds copies of the path and type, so it can be kept and compared after the record it
// came from is gone.
PresetBrowser::PresetKey PresetBrowser::currentKey() const
{
    const Lock lock (presetManager.getLock());
    return keyOf (presetManager.getCurrentPreset());
}

// Looks through getPresetList, not the filtered presets on display, so a narrower filter does not
// hide the target. The lock taken here ends on return: a caller that uses the pointer must hold
// the lock itself, as confirmDialogClosed does.
DSP::Preset* PresetBrowser::findListed (const PresetKey& key) const
{
    const Lock lock (presetManager.getLock());

    if (! key.present)
        return nullptr;

    for (auto* preset : presetManager.getPresetList())
        if (preset->path == key.path && preset->type == key.type)
            return preset;

    return nullptr;
}

// Compares only the generation, not the current preset. The answer holds only while the caller
// keeps the lock, since another thread may replace the list right after.
bool PresetBrowser::isShownListCurrent() const
{
    const Lock lock (presetManager.getLock());
    return shownGeneration == presetManager.getPresetListGeneration();
}

void PresetBrowser::refill()
{
    // One lock covers the rows, the generation and the current preset, so they describe the same
    // moment.
    const Lock lock (presetManager.getLock());
    bankModel->setItems (objectsOf (presetManager.getBanks()));
    presetModel->setItems (objectsOf (presetManager.getFilteredPresets()));
    // Stored before the selection is touched: if selecting a row leads to presetClicked, that
    // finds the list current and does not refill again.
    shownGeneration = presetManager.getPresetListGeneration();
    // Kept for comparison only. It is never dereferenced, so it may outlive its record.
    shownCurrent = presetManager.getCurrentPreset();
    updateSelection();
}

void PresetBrowser::refreshIfChanged()
{
    const Lock lock (presetManager.getLock());

    // Either difference is enough. With generation 7 shown and 8 in the manager the rows are stale
    // even if the current preset's address is the same.
    if (shownGeneration != presetManager.getPresetListGeneration() || shownCurrent != presetManager.getCurrentPreset())
        refill();
}

// Replaces the bank rows and records no generation, so refreshIfChanged goes on judging by the
// last refill or setPresets.
void PresetBrowser::setBanks (std::vector<DSP::PresetObject*> banks)
{
    bankModel->setItems (std::move (banks));
    updateSelection();
}

// The generation is read here, not where the list was fetched. A caller must therefore hold the
// lock from fetching the presets until this returns, or an old list could be marked as current.
void PresetBrowser::setPresets (std::vector<DSP::PresetObject*> presets)
{
    const Lock lock (presetManager.getLock());
    presetModel->setItems (std::move (presets));
    shownGeneration = presetManager.getPresetListGeneration();
    shownCurrent = presetManager.getCurrentPreset();
    updateSelection();
}

void PresetBrowser::updateSelection()
{
    const Lock lock (presetManager.getLock());
    // The lists must learn their new row counts before a row is selected. The repaint is for rows
    // whose number stayed the same while their content changed.
    bankList->updateContent();
    presetList->updateContent();
    bankList->repaint();
    presetList->repaint();

    const auto bankRow = bankModel->indexOf (presetManager.getCurrentBank());

    // A bank that is not listed leaves the bank selection as it was, unlike the preset list below.
    if (bankRow >= 0 && bankList->getSelectedRow() != bankRow)
        bankList->selectRow (bankRow);

    // Selecting the current preset's row loads nothing. A current preset the list does not
    // show leaves no row selected, so the arrows start from an end, not from a stale row.
    const auto presetRow = presetModel->indexOf (presetManager.getCurrentPreset());

    if (presetRow >= 0)
    {
        if (presetList->getSelectedRow() != presetRow)
            presetList->selectRow (presetRow);
    }
    else if (presetList->getNumSelectedRows() > 0)
    {
        presetList->deselectAllRows();
    }

    updateButtons();
}

void PresetBrowser::updateButtons()
{
    const Lock lock (presetManager.getLock());
    const auto* current = presetManager.getCurrentPreset();
    // Only a user preset can be overwritten or deleted from here. Having no current preset
    // disables both buttons as well.
    const auto isUserPreset = current != nullptr && current->type == DSP::PresetType::user;
    setButtonEnabled (*buttons->save, isUserPreset);
    setButtonEnabled (*buttons->remove, isUserPreset);
}

void PresetBrowser::showStatus (const juce::String& text)
{
    status->setText (text, juce::dontSendNotification);
}

bool PresetBrowser::isDialogOpen() const
{
    // The background counts too: it stays visible while saveAsConfirmed swaps one dialog for the
    // other.
    return confirmDialog->isVisible() || saveAsDialog->isVisible() || dialogBackground->isVisible();
}

//==============================================================================
DSP::PresetResult PresetBrowser::loadPreset (DSP::Preset* preset, bool force)
{
    const Lock lock (presetManager.getLock());
    // The name is copied before the load, so the message below does not read the record
    // afterwards.
    const auto name = preset != nullptr ? preset->name : std::string();
    // Must be worked out before the load, which changes the current preset. Choosing the current
    // preset without force gives false, and an earlier message stays.
    const auto loads = force || preset != presetManager.getCurrentPreset();
    const auto result = presetManager.loadPreset (preset, force);

    // Selecting the current row again keeps what the panel last said.
    if (result == DSP::PresetResult::ok && loads)
        showStatus ({});
    else if (result != DSP::PresetResult::ok)
        showStatus ("\"" + fromUtf8 (name) + "\" was not loaded. " + fromUtf8 (DSP::describe (result)));

    // On failure the previous preset stays current: its row is selected again.
    refill();
    return result;
}

void PresetBrowser::presetClicked (BrowserListBoxModel* model, DSP::PresetObject* object, int)
{
    const Lock lock (presetManager.getLock());

    // A row of a list the manager has since replaced points to a record that may be gone:
    // nothing of it is read, and the lists are refilled.
    if (! isShownListCurrent())
    {
        refill();
        return;
    }

    // The casts in this method read the object's type information, so they must come after the
    // check for a stale list.
    if (model == bankModel.get())
    {
        // The selected row belongs to the old bank's list. setPresets selects a row again if the
        // new list contains the current preset.
        presetList->deselectAllRows();
        presetManager.setCurrentBank (dynamic_cast<DSP::PresetBank*> (object));
        setPresets (objectsOf (presetManager.getFilteredPresets()));
        return;
    }

    auto* preset = dynamic_cast<DSP::Preset*> (object);

    // A click while a dialog asks something: the list goes back to what is current.
    if (model != presetModel.get() || preset == nullptr || isDialogOpen())
    {
        refill();
        return;
    }

    // Unsaved edits matter only when another preset was clicked. Clicking the current one falls
    // through to an unforced load.
    if (preset != presetManager.getCurrentPreset() && presetManager.isModified())
    {
        PendingAction action;
        action.action = Action::loadDiscardingEdits;
        // A key is stored, not the pointer, because a rescan may replace the record while the
        // question is open.
        action.target = keyOf (preset);
        // Moves the selection back to the preset that is still current, so the list does not show
        // the clicked one as loaded before the user agrees.
        refill();
        openConfirmDialog (ConfirmDialog::discardEditsMode, std::move (action));
        return;
    }

    loadPreset (preset, false);
}

void PresetBrowser::presetChosen (BrowserListBoxModel* model, DSP::PresetObject* object, int)
{
    const Lock lock (presetManager.getLock());

    if (model != presetModel.get() || isDialogOpen() || ! isShownListCurrent())
        return;

    // The first click has made it current, unless it asked first or failed.
    auto* preset = dynamic_cast<DSP::Preset*> (object);

    if (preset == nullptr || preset != presetManager.getCurrentPreset())
        return;

    // The chosen preset is the current one here, so going on means reloading it and losing the
    // edits.
    if (presetManager.isModified())
    {
        PendingAction action;
        action.action = Action::loadDiscardingEdits;
        action.target = keyOf (preset);
        // The target is already current, so force asks for a real reload, as in the direct call
        // below.
        action.force = true;
        action.closeBrowserAfter = true;
        openConfirmDialog (ConfirmDialog::discardEditsMode, std::move (action));
        return;
    }

    // On failure the panel stays open, because its status line tells why.
    if (loadPreset (preset, true) == DSP::PresetResult::ok)
        setVisible (false);
}

void PresetBrowser::favoritesChanged (DSP::Preset& preset, bool shouldBeFavorite)
{
    const Lock lock (presetManager.getLock());

    // With a stale list the preset reference may point to a record that is gone, so it is not
    // touched and only the refill below happens.
    if (isShownListCurrent())
        if (const auto result = presetManager.setFavorite (preset, shouldBeFavorite); result != DSP::PresetResult::ok)
            showStatus (fromUtf8 (DSP::describe (result)));

    // Also shows the marks as they now stand: a star that could not be written goes back,
    // one kept for a later save (another instance holds the file) stays.
    refill();
}

void PresetBrowser::categoriesChanged (std::vector<std::string> names)
{
    const Lock lock (presetManager.getLock());
    // The lock is held from the filtering until setPresets has recorded the generation, so the two
    // belong together. searchChanged relies on the same order.
    setPresets (objectsOf (presetManager.setSelectedCategories (std::move (names))));
}

void PresetBrowser::searchChanged()
{
    const Lock lock (presetManager.getLock());
    setPresets (objectsOf (presetManager.setSearchText (searchBar->getText().toStdString())));
}

//==============================================================================
void PresetBrowser::openConfirmDialog (int mode, PendingAction action)
{
    // Set here for each kind of question, so no caller can forget it. confirmDialogClosed compares
    // it with the preset that is current when the answer comes.
    action.subject = currentKey();
    // Cancel does not report back, so an unanswered action stays here until the next question
    // replaces it.
    pending = std::move (action);

    // The header's arrows ask too while the panel is hidden: the question needs it shown.
    if (! isVisible())
        setVisible (true);

    // Sets the question and brings back the confirm button that showResult may have hidden. If the
    // panel was just shown, its visibilityChanged gave the focus to the preset list; the dialog,
    // shown last, takes it over.
    confirmDialog->setMode (mode);
    dialogBackground->setVisible (true);
    confirmDialog->setVisible (true);
}

void PresetBrowser::requestConfirmation (Action action, int mode)
{
    // A second question would replace the pending action under the open dialog.
    if (isDialogOpen() || ! currentKey().present)
        return;

    PendingAction pendingAction;
    pendingAction.action = action;
    openConfirmDialog (mode, std::move (pendingAction));
}

void PresetBrowser::requestSaveAs()
{
    if (isDialogOpen())
        return;

    {
        // The lock covers only the reading of the record, which is a reference into the manager,
        // and ends before the dialog is shown. Without a current preset the dialog keeps the name
        // it had.
        const Lock lock (presetManager.getLock());

        if (presetManager.getCurrentPreset() != nullptr)
        {
            const auto& record = presetManager.getCurrentPresetRecord();
            saveAsDialog->setPresetInfo (record.name, record.categories);
        }
    }

    dialogBackground->setVisible (true);
    saveAsDialog->setVisible (true);
}

// Returning true lets the dialog close, false keeps it open with the result in it. The mode is
// ignored: the pending action alone decides what is done.
bool PresetBrowser::confirmDialogClosed (int)
{
    const Lock lock (presetManager.getLock());
    // Taken out and cleared in one step, so an action runs at most once. A second call finds none
    // and just closes the dialog.
    const auto action = std::exchange (pending, PendingAction {});

    if (action.action == Action::none)
        return true;

    // If the question was asked about one preset and a host has since restored another, the keys
    // differ by path or type and the action is dropped.
    if (currentKey() != action.subject)
    {
        refill();
        confirmDialog->showResult ("The current preset changed while this question was open: nothing was done.");
        return false;
    }

    auto result = DSP::PresetResult::ok;

    switch (action.action)
    {
        case Action::deleteCurrent:
            presetList->deselectAllRows();
            result = presetManager.deleteCurrentPreset();
            break;

        case Action::overwriteCurrent:
            result = presetManager.saveCurrentPreset();
            break;

        case Action::saveAsReplacing:
            result = presetManager.saveUserPreset (action.name, action.categories);
            break;

        case Action::loadDiscardingEdits:
        {
            // The record is looked up afresh, and the lock held since the start of this method
            // keeps it valid for the load. A target no longer listed gives notFound.
            auto* target = findListed (action.target);
            result = target != nullptr ? presetManager.loadPreset (target, action.force) : DSP::PresetResult::notFound;
            break;
        }

        case Action::none:
            break;
    }

    // Runs after a failure too, so the rows and buttons show what the manager now holds.
    refill();

    if (result != DSP::PresetResult::ok)
    {
        confirmDialog->showResult (fromUtf8 (DSP::describe (result)));
        return false;
    }

    showStatus ({});
    // Gives the keyboard focus back to the list before the dialog that had it disappears.
    presetList->toFront (true);

    if (action.closeBrowserAfter)
        setVisible (false);

    return true;
}

bool PresetBrowser::saveAsConfirmed (const std::string& name, const std::vector<std::string>& categories)
{
    const Lock lock (presetManager.getLock());

    // Asked again under the lock, whatever the dialog's own check said before.
    if (const auto check = presetManager.checkPresetName (name); check != DSP::PresetResult::ok)
    {
        saveAsDialog->showMessage (fromUtf8 (DSP::describe (check)));
        return false;
    }

    if (presetManager.userPresetFileExists (name))
    {
        PendingAction action;
        action.action = Action::saveAsReplacing;
        action.name = name;
        action.categories = categories;
        // Only the dialog is hidden, not the background, which the next question needs. Returning
        // false below matters for the same reason: true would make the save dialog call close and
        // hide the shared background behind the open question.
        saveAsDialog->setVisible (false);
        openConfirmDialog (ConfirmDialog::overwriteMode, std::move (action));
        return false;
    }

    const auto result = presetManager.saveUserPreset (name, categories);
    // Comes before the result is examined, so the lists are up to date whether the dialog closes
    // or stays.
    refill();

    if (result != DSP::PresetResult::ok)
    {
        saveAsDialog->showMessage (fromUtf8 (DSP::describe (result)));
        return false;
    }

    return true;
}

//==============================================================================
void PresetBrowser::stepPreset (int (*rowAfter) (int selected, int count))
{
    if (isDialogOpen())
        return;

    // Brings the rows up to date first, so the step starts from the preset that is current now.
    refreshIfChanged();
    const auto selected = presetList->getNumSelectedRows() > 0 ? presetList->getLastRowSelected() : -1;
    // With row 2 of 5 selected the function gets (2, 5), and with none selected (-1, 5). A
    // negative answer means there is no row to go to. This method only moves the selection and
    // loads nothing itself.
    const auto row = rowAfter (selected, presetModel->getNumRows());

    if (row < 0)
        presetList->deselectAllRows();
    else
        presetList->selectRow (row);
}

void PresetBrowser::selectNextPreset() { stepPreset (&PluginEditor::nextRow); }
void PresetBrowser::selectPreviousPreset() { stepPreset (&PluginEditor::previousRow); }

//==============================================================================
void PresetBrowser::visibilityChanged()
{
    if (isVisible())
    {
        // The manager may have changed while the panel was hidden.
        refreshIfChanged();
        // The list takes the keyboard focus. The dialogs are then raised without asking for it, so
        // they stay in front of the content.
        presetList->toFront (true);
        confirmDialog->toFront (false);
        saveAsDialog->toFront (false);
    }

    if (onVisibilityChanged != nullptr)
        onVisibilityChanged();
}

void PresetBrowser::paint (juce::Graphics& g)
{
    const auto* sizes = getSkin() != nullptr ? getSkin()->getSizeReference() : nullptr;
    // Without a skin the margin falls back to 1 and the corners are square, so the panel can still
    // be painted.
    const auto m = sizes != nullptr ? sizes->getMargin() : 1.0f;
    const auto corner = sizes != nullptr ? sizes->getCornerSize() : 0.0f;
    g.setColour (juce::Colour (0xFF5C5C5C));
    g.fillRoundedRectangle (m, m, std::max (0.0f, (float) getWidth() - 2.0f * m), std::max (0.0f, (float) getHeight() - 2.0f * m),
                            corner);
}

void PresetBrowser::resized()
{
    auto* theSkin = getSkin();
    const auto* sizes = theSkin != nullptr ? theSkin->getSizeReference() : nullptr;
    const auto m = sizes != nullptr ? sizes->getMargin() : 1.0f;
    const auto t = sizes != nullptr ? sizes->getTextSize() : 12.0f;
    const auto w = getWidth();
    const auto h = getHeight();

    // Twice the margin on each side: with a margin of 4, a panel 300 wide leaves 284 for the
    // content.
    const auto inset = (int) (2.0f * m);
    content->setBounds (inset, inset, std::max (0, w - 2 * inset), std::max (0, h - 2 * inset));

    const auto rowHeight = std::max (1, (int) (1.5f * t));
    bankList->setRowHeight (rowHeight);
    presetList->setRowHeight (rowHeight);

    const auto cw = (float) content->getWidth();
    const auto ch = (float) content->getHeight();
    const auto tH = theSkin != nullptr ? theSkin->getTitleHeight() : 0.0f;
    const auto t18 = theSkin != nullptr ? theSkin->getTextHeight18() : 0.0f;

    searchBar->setBounds (0, 0, (int) cw, (int) tH);
    // The row takes 60 percent of the width, centred, along the bottom edge: from 200 to 800 when
    // the content is 1000 wide.
    buttons->setBounds ((int) ((cw - 0.6f * cw) * 0.5f), (int) (ch - t18), (int) (0.6f * cw), (int) t18);

    // One line above the buttons tells what failed.
    const auto listHeight = std::max (0.0f, ch - tH - 2.0f * t18 - 3.0f * m);
    // With cw 1000 and a margin of 4 the bank list is 298 wide. The preset list starts at 302 and
    // is 698 wide, so it ends at the right edge.
    const auto bankWidth = 0.3f * cw - 0.5f * m;
    bankList->setBounds (0, (int) (tH + m), (int) bankWidth, (int) listHeight);
    presetList->setBounds ((int) ((float) bankList->getRight() + m), (int) (tH + m), (int) (cw - (float) bankList->getWidth() - m),
                           (int) listHeight);
    // With ch 400, title height 30, text height 18 and margin 4, the lists are 322 high and end at
    // 356, this line runs from 360 to 378, and the buttons start at 382.
    status->setBounds (0, (int) (tH + 2.0f * m + listHeight), (int) cw, (int) t18);

    // Changes the font of text already in the field too, which setting a font for new text would
    // not do.
    if (theSkin != nullptr)
        searchBar->applyFontToAllText (theSkin->getRegularFont());

    dialogBackground->setBounds (0, 0, w, h);

    // The dialogs are 16 text heights wide and 8 high, centred on the whole panel. Text size 12
    // gives 192 by 96, placed at 154, 152 in a panel of 500 by 400.
    const auto q = 8.0f * t;
    const juce::Rectangle<int> dialogArea (juce::roundToInt (((float) w - 2.0f * q) * 0.5f), juce::roundToInt (((float) h - q) * 0.5f),
                                           juce::roundToInt (2.0f * q), juce::roundToInt (q));
    confirmDialog->setBounds (dialogArea);
    saveAsDialog->setBounds (dialogArea);
}

} // namespace Zenket::UI
