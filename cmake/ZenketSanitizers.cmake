# The sanitizer builds.
#
# AddressSanitizer and UndefinedBehaviorSanitizer (ZENKET_SANITIZE) instrument the
# project's code under test only, not JUCE's translation units nor the test code. Both checks act where the
# instrumented code runs (each checked access, each checked operation), and the ASan
# runtime still tracks and leak-checks every allocation, JUCE's included, so the checks
# on our code keep their full meaning while the tree skips instrumenting JUCE, most of
# its compile time. GCC leaves float-cast-overflow out of `undefined`; it is added, as
# float-to-index conversions are this code's likeliest undefined behaviour.
#
# ThreadSanitizer (ZENKET_SANITIZE_THREADS) instruments everything: it learns the order
# between threads only from synchronisation that instrumented code performs, so JUCE's
# threads, events and atomics left plain would hide those edges and give false reports.
# That tree registers only the tests labelled `threads` (see ZenketTesting.cmake).

if(ZENKET_SANITIZE AND ZENKET_SANITIZE_THREADS)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer; use two build trees")
endif()

# -O1 with line tables keeps the instrumented build quick while reports name source lines.
# They go on the project's code under test only, not on the test code (zenket_configure_own_code,
# ZenketOwnCode.cmake).
set(ZENKET_SANITIZER_COMPILE_FLAGS
    -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=all
    -fno-omit-frame-pointer
    -O1 -g1)
# The checks stay inline (the compiler's default), not calls into the runtime: the DSP code
# under test makes a checked access in nearly every step of its loops, and with a call per
# access its heaviest tests took about 1.8 times as long (76 s against 43 s for three of
# them), while the instrumented batches compiled in the same time either way (357 s
# against 359 s for fourteen of them, the largest included).

if(ZENKET_SANITIZE)
    # Every executable and module carries the runtime, whoever's objects it holds.
    add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

if(ZENKET_SANITIZE_THREADS)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# In the ThreadSanitizer tree JUCE's translation units (the shared code `Varne` and the
# plug-in wrapper, plugin/CMakeLists.txt) compile without optimisation, still instrumented,
# after all their other options; the project's own code, test code included, keeps -O1.
# Code generation at -O1 was most of what JUCE cost that tree (its GUI module took half as
# long again as without optimisation), while the test code gained little from -O0. Every
# access is still instrumented (unoptimised code makes more of them, not fewer), so no
# check is lost. The price: the tests labelled `threads` that drive the editor run about
# half as long again, still shorter than the AddressSanitizer tree's tests beside them.
set(ZENKET_THREADS_JUCE_COMPILE_FLAGS -O0 CACHE STRING
    "Compile options of JUCE's translation units in the ThreadSanitizer tree, after all others")
