// The GL frames of every editor the host opens, counted where they reach the window: the
// executable's own glXSwapBuffers comes first in the process's symbol lookup (it is
// exported, see CMakeLists.txt), so plug-ins' calls come here and go on to the driver's.

#include "tools/host/EditorCost.h"

#include <dlfcn.h>

#include <atomic>

namespace
{
std::atomic<unsigned long long> swaps { 0 };

const bool installed = []
{
    Zenket::Host::setSwapCounter ([] { return swaps.load(); });
    return true;
}();
} // namespace

extern "C" __attribute__ ((visibility ("default"))) void glXSwapBuffers (void* display, unsigned long drawable)
{
    using Swap = void (*) (void*, unsigned long);
    static const auto next = reinterpret_cast<Swap> (dlsym (RTLD_NEXT, "glXSwapBuffers"));

    swaps.fetch_add (1, std::memory_order_relaxed);

    if (next != nullptr)
        next (display, drawable);
}
