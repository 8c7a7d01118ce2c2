// The GL frames of every editor the host opens, counted where they reach the window: the
// executable's own glXSwapBuffers comes first in the process's symbol lookup (it is
// exported, see CMakeLists.txt), so plug-ins' calls come here and go on to the driver's.

#include "tools/host/EditorCost.h"

#include <dlfcn.h>

#include <atomic>

extern "C" void glXSwapBuffers (void* display, unsigned long drawable);

namespace
{
std::atomic<unsigned long long> swaps { 0 };

const bool installed = []
{
    Zenket::Host::setSwapCounter ([] { return swaps.load(); });
    return true;
}();

using Swap = void (*) (void*, unsigned long);

// The driver's: the host itself links no GL library, and a plug-in loads its own privately,
// where the next object in the process's lookup order is not searched: without the library
// the plug-in loaded, no frame would ever reach its window.
Swap findDriversSwap()
{
    if (auto* next = dlsym (RTLD_NEXT, "glXSwapBuffers"))
        return reinterpret_cast<Swap> (next);

    for (const auto* name : { "libGL.so.1", "libGLX.so.0" })
        if (auto* library = dlopen (name, RTLD_LAZY | RTLD_NOLOAD))
            if (auto* swap = dlsym (library, "glXSwapBuffers"); swap != nullptr && swap != (void*) &glXSwapBuffers)
                return reinterpret_cast<Swap> (swap);

    return nullptr;
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) void glXSwapBuffers (void* display, unsigned long drawable)
{
    static const auto next = findDriversSwap();

    swaps.fetch_add (1, std::memory_order_relaxed);

    if (next != nullptr)
        next (display, drawable);
}
