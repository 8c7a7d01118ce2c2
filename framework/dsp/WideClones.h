#pragma once

/*  Marks for kernels that also run in an AVX2 version where the processor has it. */

// A per-sample kernel marked with this also runs as an AVX2 clone where the processor has
// it, chosen once at load. No FMA: nothing is contracted, so every clone rounds exactly as
// the plain one. Not under ThreadSanitizer: it instruments the clones' resolver, which the
// loader runs before the sanitizer has started, and the process would crash at load.
#if defined (__x86_64__) && defined (__GNUC__) && ! defined (__clang__) && ! defined (__SANITIZE_THREAD__)
 #define ZENKET_WIDE_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define ZENKET_WIDE_CLONES
#endif

// A kernel whose AVX2 body is written out by hand beside its plain one: the two are versions
// of one function (marked with these), chosen once at load as the clones are, and not under
// ThreadSanitizer for the same reason. The wide body goes under #if ZENKET_WIDE_VERSIONS.
#if defined (__x86_64__) && defined (__GNUC__) && ! defined (__clang__) && ! defined (__SANITIZE_THREAD__)
 #define ZENKET_WIDE_VERSIONS 1
 #define ZENKET_PLAIN_VERSION __attribute__ ((target ("default")))
 #define ZENKET_WIDE_VERSION __attribute__ ((target ("avx2")))
#else
 #define ZENKET_WIDE_VERSIONS 0
 #define ZENKET_PLAIN_VERSION
#endif

// For a helper that a cloned kernel calls (ZENKET_LAMBDA_INLINE goes after a lambda's
// parameters): inlined into each clone, so the AVX2 clone never calls the plain version of
// its inner loop (whether the compiler inlines a plain `inline` shifts with whatever else
// shares its unity batch, or with how many instances a dispatch makes).
#if defined (__GNUC__)
 #define ZENKET_CLONE_INLINE inline __attribute__ ((always_inline))
 #define ZENKET_LAMBDA_INLINE __attribute__ ((always_inline))
#else
 #define ZENKET_CLONE_INLINE inline
 #define ZENKET_LAMBDA_INLINE
#endif
