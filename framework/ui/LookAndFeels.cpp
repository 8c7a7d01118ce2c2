/*
 * Paints a text field's background as a filled rounded rectangle, taking the corner radius from
 * the skin's size reference.
 */
#include "framework/ui/LookAndFeels.h"

#include "framework/ui/JuceColour.h"
#include "framework/ui/Skin.h"

namespace Zenket::UI
{

void TextEditorLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int, int, juce::TextEditor& editor)
{
    // The field's own size: JUCE passes other sizes in some layouts.
    const auto* currentSkin = getSkin();
    // Either pointer may be null; the radius then falls back to 0 and the field gets square
    // corners.
    const auto* reference = currentSkin != nullptr ? currentSkin->getSizeReference() : nullptr;
    const auto corner = reference != nullptr ? reference->getCornerSize() : 0.0f;

    g.setColour (toJuceColour (Colors::darkGrey));
    g.fillRoundedRectangle (0.0f, 0.0f, static_cast<float> (editor.getWidth()), static_cast<float> (editor.getHeight()),
                            corner);
}

} // namespace Zenket::UI
