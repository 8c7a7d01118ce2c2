#pragma once

#if defined(__SSE__) || defined(__x86_64__)
 #include <xmmintrin.h>
#endif

namespace Zenket::DSP
{

/** Runs a test the way the audio callback runs the units: denormals flushed to zero (and
    read as zero), restored afterwards. */
class ScopedFlushToZero
{
public:
    ScopedFlushToZero() noexcept
    {
       #if defined(__SSE__) || defined(__x86_64__)
        saved = _mm_getcsr();
        _mm_setcsr (saved | 0x8040u); // FTZ and DAZ
       #endif
    }

    ~ScopedFlushToZero()
    {
       #if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr (saved);
       #endif
    }

    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;

private:
    unsigned int saved = 0;
};

} // namespace Zenket::DSP
