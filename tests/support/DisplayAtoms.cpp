#include "tests/support/DisplayAtoms.h"

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace Zenket::Testing
{

void createWindowManagerAtoms()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;

    // libX11 is loaded at run time, as JUCE itself does, so the tests need no link to it.
    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);

    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));

    if (openDisplay != nullptr && internAtom != nullptr)
    {
        if (auto* display = openDisplay (nullptr))
        {
            for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL" })
                internAtom (display, name, 0);

            // Kept open for the whole run (and reachable, for the leak checker): an X
            // server without -noreset starts afresh, atoms gone, when its last client
            // disconnects.
            static void* const keptOpen = display;
            (void) keptOpen;
        }
    }
}

} // namespace Zenket::Testing
