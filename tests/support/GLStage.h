#pragma once

#include "framework/ui/BackgroundComponent.h"
#include "framework/ui/CachedRenderer.h"
#include "framework/ui/DefaultSkin.h"
#include "framework/ui/OpenGLContextHolder.h"
#include "framework/ui/SizeReference.h"

#include <memory>

namespace Zenket::Testing
{

/** The set-up of an OpenGL test: a window at the given screen bounds filled by a background
    component that draws with the default skin at a 300-pixel layout. Declare it before the
    renderers it shows, so they go first when the test ends. */
struct GLStage
{
    explicit GLStage (juce::Rectangle<int> windowBounds)
    {
        sizes.layout (300.0f);
        window.setBounds (windowBounds);
        window.addAndMakeVisible (background);
        background.setBounds (window.getLocalBounds());
    }

    /** Puts the renderer on the background at the given bounds, drawing with the skin. */
    void show (UI::CachedRenderer& renderer, juce::Rectangle<int> bounds)
    {
        background.addAndMakeVisible (renderer);
        renderer.setBounds (bounds);
        background.addChildRenderer (&renderer);
        background.addSkinUser (&renderer);
        background.setSkin (&skin);
    }

    /** A context holder for the background, at the window's size, attached to it. */
    std::unique_ptr<UI::OpenGLContextHolder> makeContextHolder()
    {
        auto holder = std::make_unique<UI::OpenGLContextHolder> (&background);
        holder->setDesignSize (window.getWidth(), window.getHeight());
        background.attachToContextHolder (holder.get());
        return holder;
    }

    /** Shows the window, with a vertical-blank pass that hands the frames the holder was
        asked for to the GL thread, as the editor's pass does, while the holder exists. Keep
        the pass until the test ends. */
    std::unique_ptr<juce::VBlankAttachment> showWithPasses (const std::unique_ptr<UI::OpenGLContextHolder>& holder)
    {
        auto passes = std::make_unique<juce::VBlankAttachment> (&background, [&holder]
                                                                {
                                                                    if (holder != nullptr)
                                                                        holder->onVBlank (true);
                                                                });
        window.addToDesktop (0);
        window.setVisible (true);
        return passes;
    }

    UI::SizeReference sizes;
    UI::DefaultSkin skin { &sizes };
    juce::Component window;
    UI::BackgroundComponent background;
};

inline constexpr const char* noDisplayReason =
    "no X display: run the OpenGL test under Xvfb with a 24-bit screen (DISPLAY set)";
inline constexpr const char* noContextReason = "no OpenGL context could be created on this display (no GL visual); "
                                               "run under Xvfb with a 24-bit screen and Mesa's drivers";

} // namespace Zenket::Testing
