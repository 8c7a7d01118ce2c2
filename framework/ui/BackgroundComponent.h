#pragma once

#include "framework/ui/CachedRenderer.h"

namespace Zenket::UI
{

/** The renderer at the root of the editor: the editor background, which the OpenGL
    context attaches to. */
class BackgroundComponent : public CachedRenderer
{
protected:
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;
};

} // namespace Zenket::UI
