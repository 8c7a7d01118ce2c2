# Settings for the project's own targets that JUCE's files never get (those compile in
# `Varne` and the plug-in wrappers, with one command line in every tree):
# - unity builds: batches of ZENKET_UNITY_BATCH_SIZE source files compile as one
#   translation unit, so the headers they share (JUCE's and GoogleTest's above all) are
#   parsed once per batch instead of once per file. A file that clashes with its
#   neighbours (two file-local helpers of one name, say) opts out in its folder with
#   `set_source_files_properties(File.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)`; a
#   whole target with `set_target_properties(<target> PROPERTIES UNITY_BUILD OFF)`.
#   A source file with properties of its own (definitions, options) builds alone anyway.
# - warnings as errors (ZENKET_WARNINGS_AS_ERRORS; scripts/run-tests.sh, and so CI, sets
#   it), so a new warning in our code fails the run;
# - in the AddressSanitizer tree, the sanitizer flags on the code under test
#   (ZenketSanitizers.cmake); the test code compiles there as in the Release tree (below);
# - precompiled headers (ZENKET_PRECOMPILE_HEADERS): JUCE's for the plug-in's own code
#   (zenket_configure_own_code), JUCE's and GoogleTest's for the tests
#   (ZenketTesting.cmake), parsed once per tree instead of once per batch.
option(ZENKET_UNITY_BUILD "Compile the project's own targets in unity batches" ON)
set(ZENKET_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch of the project's own targets")
option(ZENKET_WARNINGS_AS_ERRORS "Fail the build on a warning in the project's own code" OFF)
# On by default: JUCE's and GoogleTest's headers cost each batch about 6 s of CPU to parse
# and about 3 s to read back precompiled, so the 31 first test batches took 18 % less CPU
# with them (286 s against 347 s, on one quiet core each, the headers' own compiles
# included). The headers take about 300 MB each, three per tree.
option(ZENKET_PRECOMPILE_HEADERS "Precompile the third-party headers of the plug-in's code and the tests" ON)

# Linked last into every own target, so its options come after those of JUCE's
# recommended flags (the sanitizer tree's -O1 wins over their -O3).
add_library(zenket_own_code_flags INTERFACE)
if(ZENKET_WARNINGS_AS_ERRORS)
    target_compile_options(zenket_own_code_flags INTERFACE -Werror)
endif()
# A unity batch includes its files by absolute path, so __FILE__ (in every GoogleTest
# assertion) would name the clone and no other clone could take the batch from ccache;
# mapped, it names the file relative to the source tree, as ccache's base folder does.
target_compile_options(zenket_own_code_flags INTERFACE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
if(ZENKET_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC warns of a class whose base lives in an anonymous namespace when the class is
    # defined in an included file, a header's mistake; in a unity batch every source is an
    # included file, so a test fixture in an anonymous namespace would set it off.
    target_compile_options(zenket_own_code_flags INTERFACE -Wno-subobject-linkage)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports overflows and overlaps inside std::string's inlined copies at -O3 that
    # cannot happen (its known false positives, for "text" + std::string among others);
    # they would fail the build on correct code. Real out-of-bounds accesses are the
    # AddressSanitizer tree's to find.
    target_compile_options(zenket_own_code_flags INTERFACE
        -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
endif()

# In the AddressSanitizer tree the sanitizers instrument the code under test: the libraries
# (zenket_core, the plug-in's own code zenket_plugin_code), the bundle the host tests load
# and the harness. The test code (the targets under tests/: test files, rigs and helpers)
# is not instrumented there; it compiles with exactly the Release tree's command line, so
# it comes from ccache instead of being compiled a second time: instrumented, it had been
# two thirds of that tree's compile time. Every executable still links the runtime, so
# every allocation is tracked and leak-checked, and a bad access or undefined operation in
# the code under test is still reported wherever it is called from. What the tree no longer
# checks: the test files' own code, and a template or inline function of our headers where
# the linker keeps a test file's copy of it rather than the library's.
add_library(zenket_sanitized_code_flags INTERFACE)
if(ZENKET_SANITIZE)
    target_compile_options(zenket_sanitized_code_flags INTERFACE ${ZENKET_SANITIZER_COMPILE_FLAGS})
endif()

# In the Release and AddressSanitizer trees every test target compiles at -O1: three
# quarters of the Release tree's compile time went into the test batches, nearly all of it
# in -O3's optimisation and code generation, and -O1 takes about a quarter off each. The
# code under test keeps its own flags: zenket_core and zenket_plugin_code are libraries of
# their own, the host tests load the built bundle, and the benchmarks and the command-line
# host stay at -O3. What a test file instantiates from headers follows the file's level;
# without -ffast-math or contraction, the results are the same at every level. Not in the
# ThreadSanitizer tree, which instruments everything (ZenketSanitizers.cmake).
set(ZENKET_RELEASE_TEST_COMPILE_FLAGS -O1 CACHE STRING
    "Compile options of the test code in the Release configuration without ThreadSanitizer, after all others")
add_library(zenket_release_test_code_flags INTERFACE)
if(NOT ZENKET_SANITIZE_THREADS)
    target_compile_options(zenket_release_test_code_flags INTERFACE
        "$<$<CONFIG:Release>:${ZENKET_RELEASE_TEST_COMPILE_FLAGS}>")
endif()

# Lists the targets defined in DIR and below.
function(_zenket_targets_below dir result)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(children DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(child IN LISTS children)
        _zenket_targets_below("${child}" child_targets)
        list(APPEND targets ${child_targets})
    endforeach()
    set(${result} ${targets} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level CMakeLists.txt, when every target exists. The
# project's own targets: those of the top folder (the libraries) and of every folder but
# plugin/, whose targets are JUCE's plug-in wrappers and helpers, plus the plug-in's own
# code `zenket_plugin_code`. New folders and targets are covered without a change.
function(zenket_configure_own_code)
    get_property(own_targets DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND own_targets zenket_plugin_code)
    get_property(folders DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTY SUBDIRECTORIES)
    foreach(folder IN LISTS folders)
        if(NOT folder STREQUAL "${PROJECT_SOURCE_DIR}/plugin")
            _zenket_targets_below("${folder}" folder_targets)
            list(APPEND own_targets ${folder_targets})
        endif()
    endforeach()

    # The test code: the targets defined under tests/.
    set(test_targets)
    if(EXISTS "${PROJECT_SOURCE_DIR}/tests" AND TARGET zenket_allocation_counter)
        _zenket_targets_below("${PROJECT_SOURCE_DIR}/tests" test_targets)
    endif()

    # The plug-in's own code includes JUCE in nearly every batch; its flags (position-
    # independent, hidden visibility) are its own, so it makes its own header.
    if(ZENKET_PRECOMPILE_HEADERS)
        target_precompile_headers(zenket_plugin_code PRIVATE <juce_audio_processors/juce_audio_processors.h>)
    endif()

    foreach(target IN LISTS own_targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        target_link_libraries(${target} PRIVATE zenket_own_code_flags)
        if(target IN_LIST test_targets)
            target_link_libraries(${target} PRIVATE zenket_release_test_code_flags)
        else()
            target_link_libraries(${target} PRIVATE zenket_sanitized_code_flags)
        endif()
        get_target_property(unity ${target} UNITY_BUILD)
        if(ZENKET_UNITY_BUILD AND unity STREQUAL "unity-NOTFOUND")
            set_target_properties(${target} PROPERTIES
                UNITY_BUILD ON
                UNITY_BUILD_BATCH_SIZE "${ZENKET_UNITY_BATCH_SIZE}")
        endif()
    endforeach()
endfunction()

# zenket_unity_opt_out(<target> <files>...): FILES of TARGET compile alone, outside the unity
# batches (they hold file-local names that clash with their neighbours'). Call it in the
# folder that lists the files; paths are relative to it.
function(zenket_unity_opt_out target)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
