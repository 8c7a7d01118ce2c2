#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace Zenket::UI
{

/** What the editor asks of the window system once per pass, and what it can tell from the
    component tree alone.

    juce::Component::isShowing() asks the X server whether the window is minimised on every
    call, a round trip, and still answers true when a host unmaps the window it embeds the
    editor in. The editor therefore asks once per pass whether its window is viewable (mapped,
    with every window above it) and checks each control's own visibility in the tree only.
*/
struct WindowState
{
    /** Whether the component is visible, on a window, and that window is viewable: one
        request to the window system (none without a window). Message thread. */
    static bool isViewable (const juce::Component& component);

    /** Whether the component and every parent up to (and with) root are visible; false when
        root is not among its parents. No request to the window system. */
    static bool isVisibleWithin (const juce::Component& component, const juce::Component& root) noexcept;

    /** Whether the X server offers no direct rendering (neither DRI2 nor DRI3: Xvfb, most
        VNC and remote servers), so that OpenGL can only come from Mesa's software
        rasteriser. Asked once per process; false without a display. Message thread. */
    static bool serverHasNoDirectRendering();

    /** How often isViewable asked the window system, for tests. */
    static std::uint64_t getQueryCount() noexcept;

    /** The number the window system's connection gives its next request (0 without one):
        the difference over a stretch of code is how many requests it made. Tests. */
    static std::uint64_t getNextRequestNumber();
};

} // namespace Zenket::UI
