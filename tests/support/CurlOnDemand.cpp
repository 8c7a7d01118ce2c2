#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The test executables load libcurl when a test first calls it, not when the process
// starts. The library and the ones it needs (TLS, Kerberos, LDAP, SSH and more) cost each
// test process more than the rest of its start-up together, and every test case is a
// process of its own, while few of them ever reach the network code. These definitions
// stand in for the library's functions that our code and JUCE's call, with the same
// signatures, so the linker needs no libcurl (cmake/ZenketTesting.cmake); each passes its
// call on to the real function, looked up once. The plug-in and the host link libcurl as
// they always do.

namespace
{
void* curlLibrary()
{
    static void* const library = []
    {
        void* handle = dlopen (ZENKET_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
        {
            std::fprintf (stderr, "cannot load %s: %s\n", ZENKET_CURL_LIBRARY, dlerror());
            std::abort();
        }

        return handle;
    }();
    return library;
}

template <typename Function>
Function* realFunction (const char* name)
{
    void* const symbol = dlsym (curlLibrary(), name);

    if (symbol == nullptr)
    {
        std::fprintf (stderr, "%s has no %s\n", ZENKET_CURL_LIBRARY, name);
        std::abort();
    }

    Function* function = nullptr;
    static_assert (sizeof (function) == sizeof (symbol));
    std::memcpy (&function, &symbol, sizeof (function));
    return function;
}

// The real function of the same name, looked up on its first call.
#define ZENKET_REAL(name) static auto* const real = realFunction<decltype (::name)> (#name)

// The options of curl_easy_setopt and curl_easy_getinfo take one more argument: a long, a
// curl_off_t or a pointer, all passed alike (in one integer register) on this platform.
static_assert (sizeof (long) == sizeof (void*) && sizeof (curl_off_t) == sizeof (void*));
} // namespace

extern "C"
{
CURLcode curl_global_init (long flags)
{
    ZENKET_REAL (curl_global_init);
    return real (flags);
}

curl_version_info_data* curl_version_info (CURLversion version)
{
    ZENKET_REAL (curl_version_info);
    return real (version);
}

void curl_free (void* memory)
{
    ZENKET_REAL (curl_free);
    real (memory);
}

CURL* curl_easy_init (void)
{
    ZENKET_REAL (curl_easy_init);
    return real();
}

CURLcode curl_easy_setopt (CURL* handle, CURLoption option, ...)
{
    ZENKET_REAL (curl_easy_setopt);
    va_list arguments;
    va_start (arguments, option);
    void* const value = va_arg (arguments, void*);
    va_end (arguments);
    return real (handle, option, value);
}

CURLcode curl_easy_getinfo (CURL* handle, CURLINFO info, ...)
{
    ZENKET_REAL (curl_easy_getinfo);
    va_list arguments;
    va_start (arguments, info);
    void* const value = va_arg (arguments, void*);
    va_end (arguments);
    return real (handle, info, value);
}

void curl_easy_cleanup (CURL* handle)
{
    ZENKET_REAL (curl_easy_cleanup);
    real (handle);
}

CURLM* curl_multi_init (void)
{
    ZENKET_REAL (curl_multi_init);
    return real();
}

CURLMcode curl_multi_add_handle (CURLM* multi, CURL* handle)
{
    ZENKET_REAL (curl_multi_add_handle);
    return real (multi, handle);
}

CURLMcode curl_multi_remove_handle (CURLM* multi, CURL* handle)
{
    ZENKET_REAL (curl_multi_remove_handle);
    return real (multi, handle);
}

CURLMcode curl_multi_perform (CURLM* multi, int* running)
{
    ZENKET_REAL (curl_multi_perform);
    return real (multi, running);
}

CURLMcode curl_multi_fdset (CURLM* multi, fd_set* read, fd_set* write, fd_set* except, int* highest)
{
    ZENKET_REAL (curl_multi_fdset);
    return real (multi, read, write, except, highest);
}

CURLMcode curl_multi_poll (CURLM* multi, struct curl_waitfd* extra, unsigned int extraCount, int timeoutMs, int* ready)
{
    ZENKET_REAL (curl_multi_poll);
    return real (multi, extra, extraCount, timeoutMs, ready);
}

CURLMcode curl_multi_timeout (CURLM* multi, long* milliseconds)
{
    ZENKET_REAL (curl_multi_timeout);
    return real (multi, milliseconds);
}

CURLMsg* curl_multi_info_read (CURLM* multi, int* left)
{
    ZENKET_REAL (curl_multi_info_read);
    return real (multi, left);
}

CURLMcode curl_multi_cleanup (CURLM* multi)
{
    ZENKET_REAL (curl_multi_cleanup);
    return real (multi);
}

struct curl_slist* curl_slist_append (struct curl_slist* list, const char* text)
{
    ZENKET_REAL (curl_slist_append);
    return real (list, text);
}

void curl_slist_free_all (struct curl_slist* list)
{
    ZENKET_REAL (curl_slist_free_all);
    real (list);
}

CURLU* curl_url (void)
{
    ZENKET_REAL (curl_url);
    return real();
}

void curl_url_cleanup (CURLU* url)
{
    ZENKET_REAL (curl_url_cleanup);
    real (url);
}

CURLUcode curl_url_get (CURLU* url, CURLUPart part, char** text, unsigned int flags)
{
    ZENKET_REAL (curl_url_get);
    return real (url, part, text, flags);
}

CURLUcode curl_url_set (CURLU* url, CURLUPart part, const char* text, unsigned int flags)
{
    ZENKET_REAL (curl_url_set);
    return real (url, part, text, flags);
}
}
