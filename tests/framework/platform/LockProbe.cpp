#include "framework/platform/PriorityInheritingLock.h"

// What a block does with the plug-in's callback lock, from a module opened with dlopen.
namespace
{
    Zenket::Platform::PriorityInheritingLock lock;
    thread_local int touched = 0;
}

extern "C" __attribute__ ((visibility ("default"))) void zenket_lock_probe_enter_exit()
{
    lock.enter();
    lock.exit();
}

// The control: a thread-local variable of the module, which glibc makes on first use.
extern "C" __attribute__ ((visibility ("default"))) int zenket_lock_probe_touch_thread_local()
{
    return ++touched;
}
