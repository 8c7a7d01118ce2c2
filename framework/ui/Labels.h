#pragma once

#include "framework/ui/SkinUser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Zenket::UI
{

/** A JUCE label with centred white text in the skin's light font, hidden from
    accessibility clients. The font follows the skin's text size when the label is
    resized; a label resized before it has a skin keeps the font it had. */
class UILabel : public juce::Label,
                public SkinUser
{
public:
    UILabel (const juce::String& componentName = {}, const juce::String& labelText = {});

    void resized() override;
};

/** The same label in the skin's regular font: titles of blocks and the footer. */
class TitleLabel : public UILabel
{
public:
    using UILabel::UILabel;

    void resized() override;
};

std::unique_ptr<TitleLabel> createTitleLabel (const juce::String& componentName = {},
                                              const juce::String& labelText = {});

} // namespace Zenket::UI
