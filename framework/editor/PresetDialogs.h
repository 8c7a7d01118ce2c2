#pragma once

#include "framework/ui/Labels.h"
#include "framework/ui/LookAndFeels.h"
#include "framework/ui/SkinUser.h"
#include "framework/ui/controls/ButtonControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zenket::UI
{

/** Dims the whole browser behind an open dialog and takes the clicks meant for it. */
class DialogBackground : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;
};

/** Toggle buttons, one per preset category. */
class CategorySelector : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void categoriesChanged (std::vector<std::string> names) = 0;
    };

    CategorySelector (const std::vector<std::string>& names, Listener* listener);

    /** Switches on exactly the buttons of these names; the listener is not called. */
    void setSelectedCategories (std::vector<std::string> names);
    std::vector<std::string> getSelectedCategories() const { return selectedCategories; }

    void resized() override;

private:
    Listener* listener;
    std::vector<std::unique_ptr<juce::ToggleButton>> buttons;
    std::vector<std::string> selectedCategories;
};

//==============================================================================
/** A small panel drawn by the skin inside the browser (no window: the plug-in cannot run
    modal loops). Message thread only. */
class Dialog : public juce::Component,
               public SkinUser
{
public:
    explicit Dialog (DialogBackground* background);

    void paint (juce::Graphics& g) override;

    /** Hides the dialog, then the background. */
    void close();

protected:
    int wholeMargin() const;
    float margin() const;

    DialogBackground* dialogBackground;
};

//==============================================================================
/** "Are you sure": before a user preset is deleted or overwritten, or before a load
    throws away unsaved edits. */
class ConfirmDialog : public Dialog
{
public:
    static constexpr int deleteMode = 0;
    static constexpr int overwriteMode = 1;
    static constexpr int discardEditsMode = 2;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The user confirmed. True closes the dialog; false keeps it open, for the
            listener has shown a result in it (showResult) or opened another. */
        virtual bool confirmDialogClosed (int mode) = 0;
    };

    ConfirmDialog (DialogBackground* background, Listener* listener);
    ~ConfirmDialog() override;

    void setMode (int newMode);
    int getMode() const noexcept { return mode; }

    /** Replaces the question with what happened: only a "Close" button is left. */
    void showResult (const juce::String& text);

    void visibilityChanged() override;
    void resized() override;

    TitleLabel& getMessage() noexcept { return *message; }
    SystemButtonControl& getConfirmButton() noexcept { return *confirm; }
    SystemButtonControl& getCancelButton() noexcept { return *cancel; }

private:
    Listener* listener;
    std::unique_ptr<TitleLabel> message;
    std::unique_ptr<SystemButtonControl> confirm;
    std::unique_ptr<SystemButtonControl> cancel;
    int mode = deleteMode;
};

//==============================================================================
/** The name of a new user preset. The typed name is checked as it is typed, by the same
    rule the preset manager saves with: "Save" stays dimmed and does nothing while the
    name is not acceptable, and the manager's reason shows under the field. */
class SaveAsDialog : public Dialog
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The user saved an acceptable name. True closes the dialog; false keeps it open
            (the listener has shown a message in it, or opened another dialog). */
        virtual bool saveAsConfirmed (const std::string& name, const std::vector<std::string>& categories) = 0;
    };

    /** The reason a typed name cannot be saved, empty when it can. */
    using NameCheck = std::function<std::string (const std::string& typedName)>;

    SaveAsDialog (DialogBackground* background, Listener* listener, NameCheck checkName);
    ~SaveAsDialog() override;

    void setPresetInfo (const std::string& name, const std::vector<std::string>& categories);
    void setCategories (const std::vector<std::string>& names);

    /** A line under the name field: why the name or the save was refused. */
    void showMessage (const juce::String& text);
    juce::String getShownMessage() const { return status->getText(); }

    /** Runs the save as the button and Return do. */
    void save();

    void visibilityChanged() override;
    void resized() override;

    juce::TextEditor& getNameEditor() noexcept { return *nameEditor; }
    SystemButtonControl& getSaveButton() noexcept { return *saveButton; }
    SystemButtonControl& getCancelButton() noexcept { return *cancel; }

private:
    void nameChanged();
    std::string typedName() const;

    Listener* listener;
    NameCheck checkName;
    std::unique_ptr<TitleLabel> titleLabel;
    std::unique_ptr<juce::TextEditor> nameEditor;
    TextEditorLookAndFeel textEditorLookAndFeel;
    std::unique_ptr<SystemButtonControl> saveButton;
    std::unique_ptr<SystemButtonControl> cancel;
    std::unique_ptr<UILabel> status;
    std::unique_ptr<CategorySelector> categorySelector;
};

} // namespace Zenket::UI
