#pragma once

#include "framework/ui/Icon.h"
#include "framework/ui/MouseInteractionAnimator.h"
#include "framework/ui/PaintState.h"
#include "framework/ui/controls/UIControl.h"
#include "framework/ui/juce8/VBlankAnimatorUpdater.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>

namespace Zenket::UI
{

/** Links a choice parameter with a listener that hears every choice it takes, and sets
    choices as complete gestures, never echoing a change back while it reports one. */
class RadioParameterAttachment
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void choiceChanged (std::int32_t index) = 0;
    };

    /** The listener hears the current choice at once. */
    RadioParameterAttachment (Listener& listener, juce::RangedAudioParameter& parameter, juce::UndoManager* undoManager);
    virtual ~RadioParameterAttachment() = default;

    void setChoice (std::int32_t index);

private:
    Listener& listener;
    juce::ParameterAttachment attachment;
    bool ignoreCallbacks = false;
};

//==============================================================================
/** All choices of one choice parameter side by side (or stacked); a click or a drag
    picks the segment under the pointer, and the highlight glides to a new choice in
    100 ms. It handles the mouse itself and is its own accessible element, a slider whose
    press steps to the next choice, wrapping.

    Unattached, or offered a parameter that is not a choice parameter, it has no segments
    and a click or an accessibility action does nothing.
*/
class RadioButtonControl : public UIControl,
                           public RadioParameterAttachment::Listener
{
public:
    static constexpr double selectionDurationMs = 100.0;

    explicit RadioButtonControl (std::int32_t layout);
    ~RadioButtonControl() override;

    void setIconSet (const IconSet& set);

    void attachParameters (const Container& node, const DSP::ParametersData& data) override;
    void choiceChanged (std::int32_t index) override;

    /** The bound parameter's current choice, or 0 unattached. */
    std::int32_t getCurrentChoice() const;
    std::int32_t getChoiceCount() const noexcept { return choiceCount; }
    juce::AudioParameterChoice* getChoiceParameter() const noexcept { return choiceParameter; }

    /** Picks a choice as a user does: a new undo transaction, then the choice, unless it
        is the current one. Does nothing unattached. */
    void pickChoice (std::int32_t index);

    float getSelectionPosition() const noexcept { return selectionPosition; }
    const RadioButtonPaintState& getPaintState() const noexcept { return paintState; }

protected:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;
    void controlMouseDown (const juce::MouseEvent& event) override;
    void controlMouseDrag (const juce::MouseEvent& event) override;

private:
    std::int32_t choiceAt (juce::Point<float> position) const;
    void pickAt (juce::Point<float> position);

    RadioButtonPaintState paintState;
    std::unique_ptr<RadioParameterAttachment> attachment;
    juce::AudioParameterChoice* choiceParameter = nullptr;
    std::int32_t choiceCount = 0;
    std::unique_ptr<juce::VBlankAnimatorUpdater> selectionUpdater;
    juce::Animator selectionAnimation;
    float selectionPosition = 0.0f;
    std::unique_ptr<MouseInteractionAnimator> animator;
};

class HorizontalRadioButtonControl : public RadioButtonControl
{
public:
    HorizontalRadioButtonControl() : RadioButtonControl (RadioButtonPaintState::horizontalLayout) {}
};

class VerticalRadioButtonControl : public RadioButtonControl
{
public:
    VerticalRadioButtonControl() : RadioButtonControl (RadioButtonPaintState::verticalLayout) {}
};

/** A block container's page selector. */
class PageRadioButtonControl : public RadioButtonControl
{
public:
    PageRadioButtonControl() : RadioButtonControl (RadioButtonPaintState::pageLayout) {}
};

} // namespace Zenket::UI
