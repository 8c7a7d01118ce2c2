#pragma once

#include "framework/dsp/HistoryManager.h"
#include "framework/dsp/ParameterId.h"
#include "framework/parameters/ParametersData.h"
#include "framework/ui/CachedRenderer.h"
#include "framework/design/Container.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <memory>
#include <utility>

namespace Zenket::UI
{

class ControlEditorManager;

/** A press the left button began, until its release. The release ends it whatever buttons
    its event names: after the left button is let go while another is held, the one
    mouse-up may name only the button released last. */
class LeftPress
{
public:
    /** At a mouse-down: whether it begins a left press. */
    bool begins (bool leftPress) noexcept
    {
        held = leftPress;
        return held;
    }

    /** At a mouse-up: whether it ends a left press; none is held afterwards. */
    bool ends() noexcept { return std::exchange (held, false); }

private:
    bool held = false;
};

/** The base of every parameter control the factory makes from a design node.

    A control is a cached renderer that also takes part in the undo history: its inner
    JUCE widget (or the control itself) begins a new undo transaction before every change
    a user makes, so one gesture is one undo step. It keeps a copy of its design node and
    of its parameter bindings, and receives values, visualiser data, colours, enablement
    and left-button gestures through the virtual operations below; it draws nothing of
    its own. The right button belongs to the control editor.

    Until the editor hands down a skin and a history manager, a control draws nothing and
    records nothing; a null control editor is allowed.
*/
class UIControl : public CachedRenderer,
                  public DSP::HistoryUser
{
public:
    /** What a right-click does: open the control editor for this control. */
    static constexpr int openControlEditor = 0;
    /** What a right-click does: pass it to the nearest enclosing control. */
    static constexpr int passToEnclosingControl = 1;
    /** What a right-click does on buttons, radio buttons and dropdowns: nothing. */
    static constexpr int noControlEditor = 2;

    UIControl();
    ~UIControl() override;

    /** Called once by the factory after the control has been placed in its container, so
        that attachParameters runs with the skin and history manager already handed down. */
    void setup (ControlEditorManager* controlEditor, const Container& node, const DSP::ParametersData& data);

    // The control's own colour; the component's colour ids stay reachable.
    using juce::Component::setColour;
    /** Always invalidates and repaints, also for the colour already set. */
    void setColour (juce::Colour newColour);
    juce::Colour getColour() const noexcept { return colour; }

    /** 1 fully enabled, 0 disabled; the skin fades a control below 1. */
    void setEnabledAmount (float amount);
    float getEnabledAmount() const noexcept { return enabledAmount; }

    const DSP::ParametersData& getParametersData() const noexcept { return parametersData; }
    const Container& getNode() const noexcept { return node; }

    /** The main parameter's host name (up to 50 characters), or empty. */
    juce::String getMainParameterName() const;

    /** The control editor listening to this control's mouse events, or null. */
    ControlEditorManager* getControlEditor() const noexcept { return controlEditorListener; }

    int getControlEditorMode() const noexcept { return controlEditorMode; }
    void setControlEditorMode (int mode) noexcept { controlEditorMode = mode; }

    //==============================================================================
    /** Advances animations; called by the editor's vertical-blank pass while showing. */
    virtual void vblankUpdate (double elapsedSeconds) { (void) elapsedSeconds; }

    /** Whether vblankUpdate does anything: the pass calls (and looks up the showing of)
        only the controls that said so, not the hundreds whose update is empty. */
    bool wantsVBlankUpdates() const noexcept { return vblankUpdates; }

    /** Sets the accessible title and description; subclasses also label their widget. */
    virtual void setTitleAndDescription (const juce::String& title, const juce::String& description);

    /** New visualiser values of a bound parameter. The values belong to the DSP side:
        controls copy what they draw. */
    virtual void visualizerDataReady (DSP::ParameterId id, const float* values, std::size_t count, float minimum,
                                      float maximum, float origin);
    virtual void visualizerStopped (DSP::ParameterId id);

    /** Binds the control to the host parameters of its bindings. */
    virtual void attachParameters (const Container& node, const DSP::ParametersData& data);

    /** Left-button presses and drags only, none while the right button is held; the
        release of such a press, whichever button goes up last. */
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

protected:
    virtual void controlColourChanged (const juce::Colour& newColour) { (void) newColour; }
    virtual void enabledAmountChanged (float amount) { (void) amount; }
    virtual void controlMouseDown (const juce::MouseEvent& event) { (void) event; }
    virtual void controlMouseDrag (const juce::MouseEvent& event) { (void) event; }
    virtual void controlMouseUp (const juce::MouseEvent& event) { (void) event; }

    /** The control itself is ignored; its inner widget is the accessible element. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    //==============================================================================
    /** The skin's scaled margin, max (1, S x margin base); 1 without a skin. */
    float getScaledMargin() const;

    /** The area inset by the margin on every side, never of negative size. */
    static juce::Rectangle<float> insetBy (juce::Rectangle<float> area, float margin);

    /** (mi, mi, w - 2 mi, h - 2 mi) with mi the whole-pixel margin; a side below 1 is 0. */
    juce::Rectangle<float> getOverlayBounds() const;

    /** The main binding's host parameter as the binding's tree knows it, or null. */
    static juce::RangedAudioParameter* findHostParameter (const DSP::ParametersData& data);

    /** Replaces a JUCE attachment with one between the main binding's host parameter and
        the widget, or with none when the tree does not know the parameter. The old one
        goes first, so it stops following the widget before the new one sets it. Without
        a main binding with a host parameter nothing changes and the result is null. */
    template <typename Attachment, typename Widget>
    static const DSP::ParametersData::Binding* replaceAttachment (std::unique_ptr<Attachment>& attachment,
                                                                 Widget& widget, const DSP::ParametersData& data)
    {
        const auto* main = data.getMainParameter();

        if (main == nullptr || main->hostParameter == nullptr)
            return nullptr;

        attachment.reset();

        if (auto* host = findHostParameter (data))
            attachment = std::make_unique<Attachment> (*host, widget, main->tree->undoManager);

        return main;
    }

    /** Begins a new undo transaction (when the control has a history) before a change
        that does not come from a left-button gesture: wheel, keys, accessibility. */
    void beginUserChange() { beginNewTransaction(); }

    /** A subclass whose vblankUpdate does something says so in its constructor. */
    void setWantsVBlankUpdates (bool shouldReceive) noexcept { vblankUpdates = shouldReceive; }

private:
    static bool isLeftButtonOnly (const juce::MouseEvent& event) noexcept;

    juce::Colour colour { 0x00000000 };
    Container node;
    DSP::ParametersData parametersData;
    float enabledAmount = 1.0f;
    int controlEditorMode = openControlEditor;
    ControlEditorManager* controlEditorListener = nullptr;
    LeftPress leftPress;
    bool vblankUpdates = false;
};

} // namespace Zenket::UI
