/*
 * Sets a label's fixed look once, then takes its font from the skin at each resize, so a skin
 * change shows only after another resize.
 */
#include "framework/ui/Labels.h"

#include "framework/ui/JuceColour.h"
#include "framework/ui/Skin.h"

namespace Zenket::UI
{

UILabel::UILabel (const juce::String& name, const juce::String& labelText)
    : juce::Label (name, labelText)
{
    setAccessible (false);
    setJustificationType (juce::Justification::centred);
    setColour (juce::Label::textColourId, toJuceColour (Colors::white));
}

void UILabel::resized()
{
    juce::Label::resized();

    // Without a skin the current font stays.
    if (auto* labelSkin = getSkin())
        setFont (labelSkin->getLightFont());
}

void TitleLabel::resized()
{
    // Skips UILabel::resized(), which would set the light font just before it is replaced.
    juce::Label::resized();

    if (auto* labelSkin = getSkin())
        setFont (labelSkin->getRegularFont());
}

std::unique_ptr<TitleLabel> createTitleLabel (const juce::String& name, const juce::String& labelText)
{
    return std::make_unique<TitleLabel> (name, labelText);
}

} // namespace Zenket::UI
