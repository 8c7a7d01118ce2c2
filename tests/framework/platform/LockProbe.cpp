#include "framework/platform/PriorityInheritingLock.h"

// What a block does with the plug-in's callback lock, from a module opened with dlopen.
namespace
{
    Zenket::Platform::PriorityInheritingLock lock;
}

extern "C" __attribute__ ((visibility ("default"))) void zenket_lock_probe_enter_exit()
{
    lock.enter();
    lock.exit();
}
