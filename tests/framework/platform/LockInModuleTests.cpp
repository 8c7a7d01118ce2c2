#include "MallocCounter.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <thread>

namespace Zenket::Tests
{
namespace
{

/** The allocations of the call alone, made on a thread that has never run the module. */
template <typename Call>
long allocationsOnANewThread (Call call)
{
    long allocations = -1;

    std::thread thread ([&]
    {
        const auto before = allocationCount.load();
        call();
        allocations = allocationCount.load() - before;
    });

    thread.join();
    return allocations;
}

TEST (LockInAModule, TheFirstLockOnANewThreadAllocatesNothing)
{
    auto* module = dlopen (ZENKET_LOCK_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << dlerror();
    auto* control = dlopen (ZENKET_THREAD_LOCAL_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (control, nullptr) << dlerror();

    using EnterExit = void (*)();
    using Touch = int (*)();
    const auto enterExit = reinterpret_cast<EnterExit> (dlsym (module, "zenket_lock_probe_enter_exit"));
    const auto touch = reinterpret_cast<Touch> (dlsym (control, "zenket_lock_probe_touch_thread_local"));
    ASSERT_NE (enterExit, nullptr);
    ASSERT_NE (touch, nullptr);

    // Bound and used once here, so only what a new thread needs is left.
    enterExit();
    touch();

    // The counter sees what glibc allocates for a module's thread-local storage...
    EXPECT_GT (allocationsOnANewThread ([&] { touch(); }), 0);

    // ...and the lock's first use on a new thread needs none.
    EXPECT_EQ (allocationsOnANewThread ([&] { enterExit(); }), 0);

    dlclose (control);
    dlclose (module);
}

} // namespace
} // namespace Zenket::Tests
