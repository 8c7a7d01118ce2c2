#pragma once

namespace Zenket::Testing
{

/** On an X display with no window manager (a fresh Xvfb), the atoms a window manager
    would have made do not exist yet. JUCE 7 looks some of them up without creating them
    and then sets a property named by None on its first window, an X error that ends the
    process. This creates them before JUCE opens the display, and keeps its connection
    until it is destroyed, after JUCE has shut down: an X server without -noreset starts
    afresh, atoms gone, when its last client disconnects. Without a DISPLAY it does
    nothing. */
class WindowManagerAtoms
{
public:
    WindowManagerAtoms();
    ~WindowManagerAtoms();

    WindowManagerAtoms (const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator= (const WindowManagerAtoms&) = delete;

private:
    void* library = nullptr;
    void* display = nullptr;
};

} // namespace Zenket::Testing
