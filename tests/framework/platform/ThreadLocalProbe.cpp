// The control: a thread-local variable of a module of its own, which glibc makes with malloc
// on a thread's first use. (In the lock's module it would share the lock's static block.)
namespace
{
    thread_local int touched = 0;
}

extern "C" __attribute__ ((visibility ("default"))) int zenket_lock_probe_touch_thread_local()
{
    return ++touched;
}
