#pragma once

#include "framework/dsp/HistoryManager.h"
#include "framework/parameters/ParametersData.h"
#include "framework/ui/Labels.h"
#include "framework/ui/LookAndFeels.h"
#include "framework/ui/SkinUser.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Zenket::UI
{

class SystemButtonControl;
class UIControl;

/** The look of the control editor's call-out box: the skin's popup background in the
    box's bubble outline. */
class ControlEditorLookAndFeel : public juce::LookAndFeel_V4,
                                 public SkinUser
{
public:
    void drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                   juce::Image& cachedImage) override;

    juce::Component::SafePointer<juce::CallOutBox> lastCallOutBox;
};

//==============================================================================
/** One row: the parameter's name, its value as text and "OK". Return or OK applies the
    typed text as one change gesture and one undo step, then closes the box. */
class ControlEditorListBoxItem : public juce::Component,
                                 public SkinUser
{
public:
    ControlEditorListBoxItem (juce::Colour colour, DSP::HistoryManager* history);
    ~ControlEditorListBoxItem() override;

    void setEntry (int row, const DSP::ParametersData::Binding& entry);
    /** Applies the typed text (spaces removed); text the parameter cannot read, or the
        value it already has, changes nothing. Then closes the enclosing box. */
    void apply();

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::TextEditor& getValueEditor() noexcept { return *valueEditor; }
    juce::Label& getNameLabel() noexcept { return *nameLabel; }

protected:
    void skinChanged() override;

private:
    DSP::ParametersData::Binding entry;
    std::unique_ptr<UILabel> nameLabel;
    std::unique_ptr<juce::Component> panel;
    std::unique_ptr<juce::TextEditor> valueEditor;
    std::unique_ptr<SystemButtonControl> okButton;
    TextEditorLookAndFeel textEditorLookAndFeel;
    juce::Colour colour;
    DSP::HistoryManager* history;
    bool focusPending = false;
};

/** The rows of one control's bound parameters, in binding order. */
class ControlEditorListBoxModel : public juce::ListBoxModel,
                                  public SkinUser
{
public:
    ControlEditorListBoxModel (DSP::ParametersData parameters, juce::Colour colour, DSP::HistoryManager* history);
    ~ControlEditorListBoxModel() override;

    int getNumRows() override;
    void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;
    juce::String getNameForRow (int row) override;

private:
    DSP::ParametersData parameters;
    juce::Colour colour;
    DSP::HistoryManager* history;
};

/** The box's content: a list with one row per bound parameter. */
class ControlEditor : public juce::Component,
                      public SkinUser
{
public:
    ControlEditor (const DSP::ParametersData& data, juce::Colour colour, Skin* skin, DSP::HistoryManager* history);
    ~ControlEditor() override;

    void resized() override;
    juce::ListBox& getList() noexcept { return *list; }

private:
    std::unique_ptr<juce::ListBox> list;
    std::unique_ptr<ControlEditorListBoxModel> model;
};

//==============================================================================
/** What every editable control hands its right-button presses to: it opens the control
    editor's call-out box for the control the press belongs to.

    The box is a desktop window owned by its modal callback, not by the editor; the
    manager keeps a safe pointer to it and closeEditor hides it, takes its skin away and
    ends its modal state, which the editor calls before its skin goes.
*/
class ControlEditorManager : public juce::Component,
                             public SkinUser,
                             public DSP::HistoryUser
{
public:
    ControlEditorManager();
    ~ControlEditorManager() override;

    void mouseDown (const juce::MouseEvent& event) override;

    /** The control a right-click on this component edits: walking up from it, the first
        control with mode 0 is edited, mode 1 passes on to the parents, any other mode
        (or running out of parents) edits nothing. */
    static UIControl* findEditedControl (juce::Component* component);

    /** The box's size for n bound parameters at text size T and margin M. */
    static juce::Point<int> getEditorSize (float textSize, float margin, std::size_t numParameters);

    /** Opens the box for the control (a right-click does this). */
    void openEditor (UIControl& control);

    /** Hides and closes an open box at once. */
    void closeEditor();

    juce::CallOutBox* getOpenBox() const noexcept { return lookAndFeel.lastCallOutBox.getComponent(); }
    ControlEditor* getOpenEditor() const noexcept { return openEditorContent.getComponent(); }

private:
    ControlEditorLookAndFeel lookAndFeel;
    juce::Component::SafePointer<ControlEditor> openEditorContent;
};

} // namespace Zenket::UI
