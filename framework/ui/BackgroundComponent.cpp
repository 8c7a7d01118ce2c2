/*
 * Hands the editor background's painting to the current skin.
 */
#include "framework/ui/BackgroundComponent.h"

namespace Zenket::UI
{

void BackgroundComponent::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    // With no skin, nothing is drawn over what renderCache laid down.
    if (auto* currentSkin = getSkin())
        currentSkin->drawEditorBackground (g, area);
}

} // namespace Zenket::UI
