#pragma once

namespace Zenket::Testing
{

/** On an X display with no window manager (a fresh Xvfb), the atoms a window manager
    would have made do not exist yet. JUCE 7 looks some of them up without creating them
    and then sets a property named by None on its first window, an X error that ends the
    process. Creating them first, before JUCE opens the display, avoids that; without a
    DISPLAY this does nothing. */
void createWindowManagerAtoms();

} // namespace Zenket::Testing
