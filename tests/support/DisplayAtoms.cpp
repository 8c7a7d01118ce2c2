/*
 * Creates a fixed list of X11 atoms through function pointers looked up at run time. The
 * constructor returns at the first step that fails, leaving the later members null, and the
 * destructor undoes just the steps that succeeded.
 */
#include "tests/support/DisplayAtoms.h"

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace Zenket::Testing
{

WindowManagerAtoms::WindowManagerAtoms()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;

    // libX11 is loaded at run time, as JUCE itself does, so the tests need no link to it.
    library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (library == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (library, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (library, "XInternAtom"));

    if (openDisplay == nullptr || internAtom == nullptr)
        return;

    display = openDisplay (nullptr);

    if (display == nullptr)
        return;

    // The final 0 is XInternAtom's only_if_exists flag, so the server creates a name it lacks. The
    // ids are dropped, since the atoms live in the server.
    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_WINDOW_TYPE_NORMAL" })
        internAtom (display, name, 0);
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    if (display != nullptr)
    {
        using CloseDisplay = int (*) (void*);

        // This must run before dlclose, as the function's code lies in that library.
        if (auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (library, "XCloseDisplay")))
            closeDisplay (display);
    }

    if (library != nullptr)
        dlclose (library);
}

} // namespace Zenket::Testing
