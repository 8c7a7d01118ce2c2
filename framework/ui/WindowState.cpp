// JUCE's X11 declarations (its window system's display, the X lock, the Xlib entry
// points it loads) come only with this set, before its headers; X11's macros then reach
// every later line, so the file compiles alone (CMakeLists.txt).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "framework/ui/WindowState.h"

#include <atomic>

namespace Zenket::UI
{
namespace
{
// A plain tally that orders no other memory, so relaxed access is enough.
std::atomic<std::uint64_t> queries { 0 };
} // namespace

bool WindowState::isVisibleWithin (const juce::Component& component, const juce::Component& root) noexcept
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
    {
        // Tested before the match with root, so a hidden root gives false as well, even when it is
        // the component itself.
        if (! c->isVisible())
            return false;

        if (c == &root)
            return true;
    }

    return false;
}

bool WindowState::isViewable (const juce::Component& component)
{
    auto* top = component.getTopLevelComponent();

    // The tree is checked first, so a hidden control costs no request.
    if (top == nullptr || ! isVisibleWithin (component, *top))
        return false;

    auto* peer = component.getPeer();

    if (peer == nullptr)
        return false;

#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();

    if (display == nullptr || window == 0)
        return false;

    // Counted once the early returns are past, so the tally rises only when a request follows.
    queries.fetch_add (1, std::memory_order_relaxed);

    // A minimised window is unmapped too, so this also answers what isMinimised asks.
    XWindowAttributes attributes {};
    // The display is JUCE's own connection; the lock is held until the function returns and so
    // covers the request.
    const juce::XWindowSystemUtilities::ScopedXLock xLock;

    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return false;

    // X reports IsViewable only when the ancestors are mapped too; a mapped window inside an
    // unmapped one is IsUnviewable.
    return attributes.map_state == IsViewable;
#else
    queries.fetch_add (1, std::memory_order_relaxed);
    return ! peer->isMinimised();
#endif
}

bool WindowState::serverHasNoDirectRendering()
{
#if JUCE_LINUX || JUCE_BSD
    // The lambda runs at the first call and its answer stays, including the false given without a
    // display, so the first call belongs after JUCE has opened its window system.
    static const bool none = []
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

        if (display == nullptr)
            return false;

        const juce::XWindowSystemUtilities::ScopedXLock xLock;
        int opcode = 0, event = 0, error = 0;
        auto* symbols = juce::X11Symbols::getInstance();
        return ! symbols->xQueryExtension (display, "DRI3", &opcode, &event, &error)
               && ! symbols->xQueryExtension (display, "DRI2", &opcode, &event, &error);
    }();

    return none;
#else
    return false;
#endif
}

std::uint64_t WindowState::getNextRequestNumber()
{
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return 0;

    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    // NextRequest reads the connection's own counter and sends nothing, so measuring does not
    // disturb the count: readings of 120 and then 123 mean three requests.
    return (std::uint64_t) NextRequest (display);
#else
    return 0;
#endif
}

std::uint64_t WindowState::getQueryCount() noexcept
{
    return queries.load (std::memory_order_relaxed);
}

} // namespace Zenket::UI
