/*
 * Right-clicking a control opens a small call-out box where the values of its bound parameters can
 * be typed. The manager finds the control for the press, sizes a list editor from the skin's text
 * size and margin, and hands it to an asynchronous box while keeping safe pointers to both. The
 * list asks its model for one row per binding; a row shows the parameter's text and writes an edit
 * back through the host parameter. Skin and look-and-feel are detached before the box ends,
 * because its deletion can come after the manager's.
 */
#include "framework/ui/controls/ControlEditorManager.h"

#include "framework/ui/PaintState.h"
#include "framework/ui/Skin.h"
#include "framework/ui/controls/ButtonControls.h"
#include "framework/ui/controls/UIControl.h"

#include <algorithm>

namespace Zenket::UI
{

namespace
{
    struct Sizes
    {
        float text = 0.0f, margin = 1.0f;
    };

    // Without a skin or its size reference the fallback is text 0 and margin 1, so callers can do
    // their layout sums with no null check.
    Sizes sizesOf (const Skin* skin)
    {
        const auto* reference = skin != nullptr ? skin->getSizeReference() : nullptr;

        if (reference == nullptr)
            return {};

        return { reference->getTextSize(), reference->getMargin() };
    }
}

//==============================================================================
void ControlEditorLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g,
                                                         const juce::Path& path, juce::Image&)
{
    auto* currentSkin = getSkin();

    if (currentSkin == nullptr)
        return;

    ControlPaintState state;
    state.bounds = { 0.0f, 0.0f, (float) box.getWidth(), (float) box.getHeight() };
    state.shape = path;
    state.colour = juce::Colour (0xFF2E2E2E);
    currentSkin->drawPopupBackground (g, state);
}

//==============================================================================
ControlEditorListBoxItem::ControlEditorListBoxItem (juce::Colour colourToUse, DSP::HistoryManager* historyToUse)
    : nameLabel (std::make_unique<UILabel>()),
      panel (std::make_unique<juce::Component>()),
      valueEditor (std::make_unique<juce::TextEditor>()),
      okButton (std::make_unique<SystemButtonControl>()),
      colour (colourToUse),
      history (historyToUse)
{
    addAndMakeVisible (*nameLabel);
    addSkinUser (nameLabel.get());
    addAndMakeVisible (*panel);

    okButton->setText ("OK");
    okButton->setColour (colour);

    addSkinUser (&textEditorLookAndFeel);
    valueEditor->setLookAndFeel (&textEditorLookAndFeel);
    valueEditor->setColour (juce::TextEditor::highlightColourId, colour.withAlpha ((juce::uint8) 0x4C));
    valueEditor->setColour (juce::TextEditor::textColourId, juce::Colour (0xFFF8F8F8));
    valueEditor->setColour (juce::CaretComponent::caretColourId, colour);
    valueEditor->setSelectAllWhenFocused (true);
    valueEditor->onReturnKey = [this] { apply(); };
    okButton->getButton().onClick = [this] { apply(); };
    okButton->setWantsKeyboardFocus (false);

    panel->addAndMakeVisible (*valueEditor);
    panel->addAndMakeVisible (*okButton);
    addSkinUser (okButton.get());

    setInterceptsMouseClicks (false, true);
    panel->setInterceptsMouseClicks (false, true);
    nameLabel->setInterceptsMouseClicks (false, false);
}

ControlEditorListBoxItem::~ControlEditorListBoxItem()
{
    // textEditorLookAndFeel is declared after valueEditor and so is destroyed first; the editor
    // must let go of it here.
    valueEditor->setLookAndFeel (nullptr);
}

void ControlEditorListBoxItem::skinChanged()
{
    if (auto* currentSkin = getSkin())
        valueEditor->setFont (currentSkin->getLightFont());
}

void ControlEditorListBoxItem::setEntry (int row, const DSP::ParametersData::Binding& newEntry)
{
    // The font comes before the text, since a JUCE text editor applies a new font only to text
    // added later.
    skinChanged();
    entry = newEntry;

    if (entry.hostParameter == nullptr)
        return;

    nameLabel->setText (entry.hostParameter->getName (50), juce::dontSendNotification);
    valueEditor->setText (entry.hostParameter->getCurrentValueAsText(), true);

    // Only the first row asks for the keyboard, so typing can start there once the box appears.
    // The request waits for paint(), because a component that is not yet on screen cannot take the
    // focus.
    if (row == 0)
        focusPending = true;
}

void ControlEditorListBoxItem::apply()
{
    if (auto* host = entry.hostParameter)
    {
        const auto text = valueEditor->getText().removeCharacters (" ");
        // getValueForText gives a normalised value from 0 to 1, the same scale as getValue and
        // setValueNotifyingHost, so it can be compared and written without conversion.
        const auto value = host->getValueForText (text);

        // The parameters' parsers read a text without a number as 0; a continuous value
        // typed without a digit is not a value. Nothing changes then, and an unchanged
        // value leaves no empty undo step.
        const auto readable = text.containsAnyOf ("0123456789") || ! host->getAllValueStrings().isEmpty();

        if (readable && std::isfinite (value) && value != host->getValue())
        {
            if (history != nullptr)
                history->beginNewTransaction();

            host->beginChangeGesture();
            host->setValueNotifyingHost (value);
            host->endChangeGesture();
        }
    }

    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->exitModalState (0);
}

void ControlEditorListBoxItem::paint (juce::Graphics&)
{
    if (focusPending)
    {
        focusPending = false;
        valueEditor->grabKeyboardFocus();
    }
}

void ControlEditorListBoxItem::resized()
{
    skinChanged();
    const auto fh = valueEditor->getFont().getHeight();
    const auto m = sizesOf (getSkin()).margin;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    nameLabel->setBounds (0, 0, getWidth(), (int) fh);
    // With a 200 x 42 row, font height 14 and margin 4, the panel is at (8, 22) and 192 x 16,
    // which ends at the right edge and 4 above the bottom. The editor gets three quarters of it,
    // 144, and the button starts at 148 and is 44 wide.
    panel->setBounds ((int) (2.0f * m), (int) (2.0f * m + fh), (int) (w - 2.0f * m), (int) (h - fh - 3.0f * m));
    valueEditor->setBounds (0, 0, (int) (0.75f * (float) panel->getWidth()), panel->getHeight());
    const auto right = (float) valueEditor->getRight();
    okButton->setBounds ((int) (right + m), 0, (int) ((float) panel->getWidth() - right - m), valueEditor->getHeight());
}

//==============================================================================
ControlEditorListBoxModel::ControlEditorListBoxModel (DSP::ParametersData data, juce::Colour colourToUse,
                                                      DSP::HistoryManager* historyToUse)
    : parameters (std::move (data)), colour (colourToUse), history (historyToUse)
{
}

ControlEditorListBoxModel::~ControlEditorListBoxModel() = default;

int ControlEditorListBoxModel::getNumRows()
{
    return (int) parameters.bindings.size();
}

// An existing row is reused and given the entry for its new position, so scrolling does not keep
// creating rows. A row number outside the bindings creates nothing and returns what it was given.
juce::Component* ControlEditorListBoxModel::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    auto* item = dynamic_cast<ControlEditorListBoxItem*> (existing);
    const auto inside = row >= 0 && row < getNumRows();

    if (item == nullptr && inside)
    {
        // The list owns the rows it is handed; JUCE deletes a replaced one.
        delete existing;
        item = new ControlEditorListBoxItem (colour, history);
        addSkinUser (item);
    }

    if (item != nullptr && inside)
        item->setEntry (row, parameters.bindings[(std::size_t) row]);

    return item != nullptr ? item : existing;
}

juce::String ControlEditorListBoxModel::getNameForRow (int row)
{
    if (row < 0 || row >= getNumRows() || parameters.bindings[(std::size_t) row].hostParameter == nullptr)
        return {};

    return parameters.bindings[(std::size_t) row].hostParameter->getName (50);
}

//==============================================================================
ControlEditor::ControlEditor (const DSP::ParametersData& data, juce::Colour colour, Skin* skinToUse,
                              DSP::HistoryManager* history)
    : list (std::make_unique<juce::ListBox>()),
      model (std::make_unique<ControlEditorListBoxModel> (data, colour, history))
{
    setSkin (skinToUse);
    addAndMakeVisible (*list);
    addSkinUser (model.get());

    list->setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00000000));
    // Scales a channel by two thirds, for example 0xF8 (248) to 165, which makes the scroll thumb
    // darker than the control's colour; alpha is passed on unchanged.
    const auto dim = [] (juce::uint8 c) { return (juce::uint8) ((float) c * 0.6666667f); };
    list->getVerticalScrollBar().setColour (
        juce::ScrollBar::thumbColourId,
        juce::Colour (dim (colour.getRed()), dim (colour.getGreen()), dim (colour.getBlue()), colour.getAlpha()));

    list->setModel (model.get());
    list->selectRow (0);
    list->toFront (true);
}

ControlEditor::~ControlEditor()
{
    // The rows are skin users of the model: they go first.
    list->setModel (nullptr);
    // Members are destroyed in reverse order, which would take the model before the list, so the
    // list is ended by hand.
    list.reset();
}

void ControlEditor::resized()
{
    const auto sizes = sizesOf (getSkin());
    const auto m = (int) sizes.margin;
    list->setBounds (m, m, std::max (0, getWidth() - 2 * m), std::max (0, getHeight() - 2 * m));
    // This is the same truncated 3 x text size that getEditorSize multiplies by the row count, so
    // the two must change together. The minimum of 1 covers a missing skin, where the text size is
    // 0.
    list->setRowHeight (std::max (1, (int) (3.0f * sizes.text)));
    list->updateContent();
}

//==============================================================================
ControlEditorManager::ControlEditorManager()
{
    setAccessible (false);
    setInterceptsMouseClicks (false, true);
    addSkinUser (&lookAndFeel);
}

ControlEditorManager::~ControlEditorManager()
{
    closeEditor();
}

UIControl* ControlEditorManager::findEditedControl (juce::Component* component)
{
    // Components that are not controls, such as a button inside one, are stepped over and do not
    // end the search.
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
    {
        if (auto* control = dynamic_cast<UIControl*> (c))
        {
            const auto mode = control->getControlEditorMode();

            if (mode == UIControl::openControlEditor)
                return control;

            if (mode != UIControl::passToEnclosingControl)
                return nullptr;
        }
    }

    return nullptr;
}

juce::Point<int> ControlEditorManager::getEditorSize (float textSize, float margin, std::size_t numParameters)
{
    // At most three and a half rows are shown. With text size 14 and margin 4, two parameters give
    // 112 x 92 (42 x 2 + 8) and five give 112 x 155 (42 x 3.5 + 8), leaving the rest to scrolling.
    const auto rows = std::min (3.5f, (float) numParameters);
    return { (int) (8.0f * textSize), (int) ((float) (int) (3.0f * textSize) * rows + 2.0f * margin) };
}

void ControlEditorManager::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isRightButtonDown())
        return;

    if (auto* control = findEditedControl (event.eventComponent))
        openEditor (*control);
}

void ControlEditorManager::openEditor (UIControl& control)
{
    closeEditor();

    auto editor = std::make_unique<ControlEditor> (control.getParametersData(), control.getColour(), getSkin(),
                                                   getHistoryManager());
    const auto sizes = sizesOf (getSkin());
    const auto size = getEditorSize (sizes.text, sizes.margin, control.getParametersData().bindings.size());
    editor->setSize (size.x, size.y);
    // Taken before the move below: the box then owns the editor, and this safe pointer turns null
    // by itself when the editor is deleted.
    openEditorContent = editor.get();

    auto& box = juce::CallOutBox::launchAsynchronously (std::move (editor), control.getScreenBounds(), nullptr);
    lookAndFeel.lastCallOutBox = &box;
    box.setLookAndFeel (&lookAndFeel);
    box.sendLookAndFeelChange();
    box.setArrowSize (sizes.text);
}

void ControlEditorManager::closeEditor()
{
    // The editor lives on until the box is deleted, so it must not keep a skin that may go first.
    if (auto* content = openEditorContent.getComponent())
        content->setSkin (nullptr);

    if (auto* box = lookAndFeel.lastCallOutBox.getComponent())
    {
        box->setVisible (false);
        // Leaving the modal state deletes the box later, from the message loop, when lookAndFeel
        // may already be gone, so it is taken off first.
        box->setLookAndFeel (nullptr);
        box->exitModalState (0);
    }

    lookAndFeel.lastCallOutBox = nullptr;
    openEditorContent = nullptr;
}

} // namespace Zenket::UI
