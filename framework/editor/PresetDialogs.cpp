/*
 * Provides the category toggles and the two modal-style dialogs that the preset panel lays over
 * itself. A dialog collects an answer and hands it to its listener, whose bool result decides what
 * follows: true hides the dialog together with the shared background, false leaves both as they
 * are so the listener can show a message or open another question. Cancel closes without telling
 * the listener. setMode has to be called before a confirmation is shown again, because showResult
 * turns the question into a plain notice.
 */
#include "framework/editor/PresetDialogs.h"

#include "framework/ui/JuceColour.h"
#include "framework/ui/JuceText.h"
#include "framework/ui/PaintState.h"
#include "framework/ui/Skin.h"

#include <algorithm>

namespace Zenket::UI
{

namespace
{
    // The editor keeps only a pointer to the look-and-feel, so the owner must reset it before that
    // object is destroyed.
    void styleTextEditor (juce::TextEditor& editor, const juce::String& prompt, juce::LookAndFeel& lookAndFeel)
    {
        editor.setTitle (prompt);
        editor.setTextToShowWhenEmpty (prompt, juce::Colour (0xFF808080));
        editor.setSelectAllWhenFocused (true);
        editor.setLookAndFeel (&lookAndFeel);
        editor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0x4C00B8F8));
        editor.setColour (juce::TextEditor::textColourId, juce::Colour (0xFFF8F8F8));
        editor.setColour (juce::CaretComponent::caretColourId, toJuceColour (Colors::skyBlue));
    }

    // Sets text and title together, so when Cancel becomes Close the two cannot differ.
    void labelButton (SystemButtonControl& button, const juce::String& text)
    {
        button.setTitleAndDescription (text, {});
        button.setText (text);
    }
} // namespace

//==============================================================================
CategorySelector::CategorySelector (const std::vector<std::string>& names, Listener* listenerToUse)
    : listener (listenerToUse)
{
    for (const auto& name : names)
    {
        auto button = std::make_unique<juce::ToggleButton> (fromUtf8 (name));
        auto* raw = button.get();
        // The raw pointer is valid whenever this runs, because the button owns the callback. The
        // name is copied, as the constructor's argument does not outlive the call.
        button->onClick = [this, raw, name]
        {
            // JUCE has already flipped the toggle when onClick runs, so the state read here is the
            // new one. Names are kept in the order they were switched on.
            if (raw->getToggleState())
                selectedCategories.push_back (name);
            else
                std::erase (selectedCategories, name);

            // The save dialog passes no listener and reads the selection when saving.
            if (listener != nullptr)
                listener->categoriesChanged (selectedCategories);
        };
        addAndMakeVisible (*button);
        buttons.push_back (std::move (button));
    }
}

void CategorySelector::setSelectedCategories (std::vector<std::string> names)
{
    for (auto& button : buttons)
    {
        const auto text = button->getButtonText().toStdString();
        // No notification is sent, so setting the selection from code does not report a change by
        // the user.
        button->setToggleState (std::find (names.begin(), names.end(), text) != names.end(), juce::dontSendNotification);
    }

    // Moved last because the loop still searches the names. Names without a matching button are
    // kept as well.
    selectedCategories = std::move (names);
}

void CategorySelector::resized()
{
    // One row, equal widths: the product defines no categories, so this only has to work.
    if (buttons.empty())
        return;

    // Whole pixels: three buttons in a width of 100 get 33 each, and one pixel stays empty at the
    // right.
    const auto w = getWidth() / (int) buttons.size();

    for (std::size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->setBounds ((int) i * w, 0, w, getHeight());
}

//==============================================================================
void DialogBackground::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0x801D1D1D));
}

// The background is not owned and may be null. Both dialogs of the panel share one.
Dialog::Dialog (DialogBackground* background) : dialogBackground (background)
{
}

float Dialog::margin() const
{
    const auto* sizes = getSkin() != nullptr ? getSkin()->getSizeReference() : nullptr;
    return sizes != nullptr ? sizes->getMargin() : 1.0f;
}

int Dialog::wholeMargin() const
{
    // Cut to whole pixels so the painted frame and the laid out children use the same edge: 4.6
    // becomes 4 in both.
    return (int) margin();
}

void Dialog::paint (juce::Graphics& g)
{
    auto* theSkin = getSkin();

    if (theSkin == nullptr)
        return;

    const auto m = (float) wholeMargin();
    ControlPaintState state;
    state.bounds = { m, m, std::max (0.0f, (float) getWidth() - 2.0f * m), std::max (0.0f, (float) getHeight() - 2.0f * m) };
    state.colour = juce::Colour (0x00000000);
    theSkin->drawPopupBackground (g, state);
}

void Dialog::close()
{
    setVisible (false);

    if (dialogBackground != nullptr)
        dialogBackground->setVisible (false);
}

//==============================================================================
ConfirmDialog::ConfirmDialog (DialogBackground* background, Listener* listenerToUse)
    : Dialog (background),
      listener (listenerToUse),
      message (std::make_unique<TitleLabel> ("Dialog message")),
      confirm (std::make_unique<SystemButtonControl>()),
      cancel (std::make_unique<SystemButtonControl>())
{
    addAndMakeVisible (*message);
    addSkinUser (message.get());
    message->setJustificationType (juce::Justification::centred);

    addAndMakeVisible (*cancel);
    addSkinUser (cancel.get());
    addAndMakeVisible (*confirm);
    addSkinUser (confirm.get());
    labelButton (*cancel, "Cancel");
    // Gives the dialog a complete look from the start. The owner sets the real mode before showing
    // it.
    setMode (deleteMode);

    cancel->getButton().onClick = [this] { close(); };
    confirm->getButton().onClick = [this]
    {
        // The mode is read at the time of the click, so it is the one last set. Without a listener
        // the dialog simply closes.
        if (listener == nullptr || listener->confirmDialogClosed (mode))
            close();
    };
}

ConfirmDialog::~ConfirmDialog()
{
    // Unregistered here, while the parts still exist: the members are destroyed after this body.
    removeSkinUser (message.get());
    removeSkinUser (cancel.get());
    removeSkinUser (confirm.get());
}

void ConfirmDialog::setMode (int newMode)
{
    mode = newMode;

    struct Look
    {
        const char* text;
        juce::Colour colour;
        const char* question;
    };

    // A mode that matches none of the three gives empty texts and a transparent button.
    const auto look = mode == deleteMode       ? Look { "Delete", toJuceColour (Colors::coral), "Are you sure you want to delete this preset?" }
                    : mode == overwriteMode    ? Look { "Save", toJuceColour (Colors::skyBlue), "Are you sure you want to overwrite this preset?" }
                    : mode == discardEditsMode ? Look { "Load", toJuceColour (Colors::coral), "Are you sure you want to discard your changes?" }
                                               : Look { "", juce::Colour (0x00000000), "" };

    labelButton (*confirm, look.text);
    confirm->setColour (look.colour);
    // This and the Cancel label undo what showResult changed, so an earlier failure leaves no
    // trace in the next question.
    confirm->setVisible (true);
    labelButton (*cancel, "Cancel");
    message->setText (look.question, juce::dontSendNotification);
}

void ConfirmDialog::showResult (const juce::String& text)
{
    message->setText (text, juce::dontSendNotification);
    // With the confirm button gone, the finished question cannot be answered a second time.
    confirm->setVisible (false);
    labelButton (*cancel, "Close");

    // The hidden button may have had the keyboard focus, so it goes to the one that is left. JUCE
    // expects a component to be showing when it asks for focus.
    if (isShowing())
        cancel->getButton().grabKeyboardFocus();
}

void ConfirmDialog::visibilityChanged()
{
    if (! isVisible())
        return;

    toFront (true);
    // Raised after the dialog itself, so the focus request for the confirm button is the last one.
    confirm->toFront (true);
}

void ConfirmDialog::resized()
{
    const auto m = wholeMargin();
    const auto iw = std::max (0, getWidth() - 2 * m);
    const auto ih = std::max (0, getHeight() - 2 * m);
    const auto t18 = getSkin() != nullptr ? getSkin()->getTextHeight18() : 0.0f;
    const auto midY = m + ih / 2;
    const auto cx = m + iw / 2;
    // Each button takes 30 percent of the inner width, half a margin from the centre. In a dialog
    // 200 wide with a margin of 4 both are 57 wide, starting at 40 and 102.
    const auto a = 0.3f * (float) iw;
    const auto g = 0.5f * margin();

    // A result is longer than the question: it may use the whole upper half.
    message->setBounds (m, m, iw, midY - m);
    confirm->setBounds ((int) ((float) cx - a - g), midY, (int) a, (int) t18);
    cancel->setBounds ((int) ((float) cx + g), midY, (int) a, (int) t18);
}

//==============================================================================
SaveAsDialog::SaveAsDialog (DialogBackground* background, Listener* listenerToUse, NameCheck checkNameToUse)
    : Dialog (background),
      listener (listenerToUse),
      checkName (std::move (checkNameToUse)),
      titleLabel (std::make_unique<TitleLabel> ("Save preset as...")),
      nameEditor (std::make_unique<juce::TextEditor> ("Preset name input field")),
      saveButton (std::make_unique<SystemButtonControl>()),
      cancel (std::make_unique<SystemButtonControl>()),
      status (std::make_unique<UILabel> ("Dialog status"))
{
    addAndMakeVisible (*titleLabel);
    addAndMakeVisible (*nameEditor);
    addSkinUser (titleLabel.get());
    addSkinUser (&textEditorLookAndFeel);
    addAndMakeVisible (*saveButton);
    addAndMakeVisible (*cancel);
    addSkinUser (saveButton.get());
    addSkinUser (cancel.get());
    addAndMakeVisible (*status);
    addSkinUser (status.get());

    labelButton (*saveButton, "Save");
    labelButton (*cancel, "Cancel");
    saveButton->setColour (toJuceColour (Colors::skyBlue));

    titleLabel->setText ("Save preset as...", juce::dontSendNotification);
    titleLabel->setJustificationType (juce::Justification::centred);
    status->setJustificationType (juce::Justification::centred);
    status->setColour (juce::Label::textColourId, toJuceColour (Colors::coral));

    styleTextEditor (*nameEditor, "Enter preset name...", textEditorLookAndFeel);

    // The button and the Return key share one path, so both get the same checks.
    saveButton->getButton().onClick = [this] { save(); };
    nameEditor->onReturnKey = [this] { save(); };
    // Escape keeps the dialog open, as every other key that is not Return.
    nameEditor->onEscapeKey = [] {};
    cancel->getButton().onClick = [this] { close(); };
    nameEditor->onTextChange = [this] { nameChanged(); };

    // Sets the button's first state. It runs the name check and writes to the status label, so
    // both must exist by now.
    nameChanged();
}

SaveAsDialog::~SaveAsDialog()
{
    // Detached while editor and look-and-feel both exist, so neither is left with a pointer to the
    // other.
    nameEditor->setLookAndFeel (nullptr);
    removeSkinUser (titleLabel.get());
    removeSkinUser (&textEditorLookAndFeel);
    removeSkinUser (saveButton.get());
    removeSkinUser (cancel.get());
    removeSkinUser (status.get());
}

std::string SaveAsDialog::typedName() const
{
    return nameEditor->getText().toStdString();
}

void SaveAsDialog::nameChanged()
{
    const auto reason = checkName != nullptr ? checkName (typedName()) : std::string();
    const auto acceptable = nameEditor->getText().isNotEmpty() && reason.empty();
    // Changes only the button's enabled amount. What really keeps an unacceptable name from being
    // saved is that save checks again, which also covers Return.
    saveButton->setEnabledAmount (acceptable ? 1.0f : 0.0f);

    // An empty field needs no reason: the prompt says what to do.
    showMessage (nameEditor->getText().isEmpty() ? juce::String() : fromUtf8 (reason));
}

void SaveAsDialog::showMessage (const juce::String& text)
{
    status->setText (text, juce::dontSendNotification);
}

void SaveAsDialog::save()
{
    // An empty name is ignored without a message, in line with nameChanged.
    if (nameEditor->getText().isEmpty())
        return;

    if (checkName != nullptr)
        if (const auto reason = checkName (typedName()); ! reason.empty())
        {
            showMessage (fromUtf8 (reason));
            return;
        }

    const auto categories = categorySelector != nullptr ? categorySelector->getSelectedCategories() : std::vector<std::string>();

    // False means the listener has shown a reason here or has moved on to another dialog. Closing
    // then would take the background away from it.
    if (listener == nullptr || listener->saveAsConfirmed (typedName(), categories))
        close();
}

void SaveAsDialog::setPresetInfo (const std::string& name, const std::vector<std::string>& categories)
{
    // JUCE sends the change message later, and only if the text differs. The direct call below
    // updates the button at once and clears a message left from the last time.
    nameEditor->setText (fromUtf8 (name), true);
    nameChanged();

    if (categorySelector != nullptr)
        categorySelector->setSelectedCategories (categories);
}

void SaveAsDialog::setCategories (const std::vector<std::string>& names)
{
    // Calling this again replaces the selector: the old one is destroyed and leaves its parent by
    // itself. No listener is needed, as the choice is read in save.
    categorySelector = std::make_unique<CategorySelector> (names, nullptr);
    addAndMakeVisible (*categorySelector);
}

void SaveAsDialog::visibilityChanged()
{
    if (! isVisible())
        return;

    toFront (true);
    // Focus selects the whole text, so typing replaces the suggested name.
    nameEditor->grabKeyboardFocus();
}

void SaveAsDialog::resized()
{
    auto* theSkin = getSkin();
    const auto m = wholeMargin();
    const auto iw = std::max (0, getWidth() - 2 * m);
    const auto ih = std::max (0, getHeight() - 2 * m);
    const auto t18 = theSkin != nullptr ? theSkin->getTextHeight18() : 0.0f;
    const auto tH = theSkin != nullptr ? theSkin->getTitleHeight() : 0.0f;
    const auto cx = m + iw / 2;
    const auto a = 0.3f * (float) iw;
    const auto g = 0.5f * margin();

    // The editor starts half a text line above the middle. With height 96, margin 4, text height
    // 18 and title height 24 it starts at 39, the title at 21, the buttons at 67 and the status
    // line at 85.
    const auto editorY = (int) ((float) (m + ih / 2) - 0.5f * t18);
    nameEditor->setBounds ((int) ((float) cx - a), editorY, (int) (2.0f * a), (int) tH);
    titleLabel->setBounds (m, (int) ((float) editorY - t18), iw, (int) t18);

    const auto buttonsY = (int) ((float) nameEditor->getBottom() + margin());
    saveButton->setBounds ((int) ((float) cx - a - g), buttonsY, (int) a, (int) t18);
    cancel->setBounds ((int) ((float) cx + g), buttonsY, (int) a, (int) t18);

    const auto statusY = buttonsY + (int) t18;
    // The status line gets what is left above the lower margin, 7 pixels in that example, and
    // never a negative height.
    status->setBounds (m, statusY, iw, std::max (0, m + ih - statusY));

    if (theSkin != nullptr)
        nameEditor->applyFontToAllText (theSkin->getRegularFont());
}

} // namespace Zenket::UI
