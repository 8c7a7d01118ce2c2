# Unit and host tests: GoogleTest executables registered with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

# Every test executable counts allocations (tests/support/AllocationCounter.h): the
# counter replaces operator new and, through the linker's --wrap, receives the C
# allocation calls of all code linked into the executable (our libraries and JUCE), since
# sample buffers come from aligned_alloc. It is linked in once here, so a test folder
# only includes the header; a folder that lists the source as well gets it filtered out.
add_library(zenket_allocation_counter OBJECT "${PROJECT_SOURCE_DIR}/tests/support/AllocationCounter.cpp")
target_link_options(zenket_allocation_counter INTERFACE
    "LINKER:--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=aligned_alloc,--wrap=posix_memalign")

# The test executables on JUCE load libcurl on a test's first call of it, not at start-up
# (tests/support/CurlOnDemand.cpp, which stands in for its functions): loading it with the
# libraries it needs took about half of each test process's start-up. With the linker's
# --as-needed, libcurl is then left out of them; the plug-in and the host link it as
# always. The library is opened by its soname, that of the one JUCE links.
find_library(ZENKET_CURL_LIBRARY NAMES curl REQUIRED)
file(REAL_PATH "${ZENKET_CURL_LIBRARY}" _zenket_curl_file)
get_filename_component(_zenket_curl_file "${_zenket_curl_file}" NAME)
string(REGEX REPLACE "^(.*\\.so\\.[0-9]+).*$" "\\1" _zenket_curl_soname "${_zenket_curl_file}")
add_library(zenket_curl_on_demand OBJECT "${PROJECT_SOURCE_DIR}/tests/support/CurlOnDemand.cpp")
target_compile_definitions(zenket_curl_on_demand PRIVATE "ZENKET_CURL_LIBRARY=\"${_zenket_curl_soname}\"")
target_link_libraries(zenket_curl_on_demand PUBLIC ${CMAKE_DL_LIBS})
target_link_options(zenket_curl_on_demand INTERFACE "LINKER:--as-needed")

# Stops the configure when `caller` comes after the target it describes is added (its
# settings would be read too late), or, given a pattern list, when that names no tests.
#
#   _zenket_check_test_call(<caller> <target> <shown arguments> [PATTERNS <pattern>...])
function(_zenket_check_test_call caller target shown)
    if(TARGET ${target})
        message(FATAL_ERROR "${caller}(${target} ...) must come before the target is added")
    endif()
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "PATTERNS")
    if("PATTERNS" IN_LIST ARGN AND NOT arg_PATTERNS)
        message(FATAL_ERROR "${caller}(${target} ${shown}) names no tests")
    endif()
endfunction()

# Extra CTest labels for some of a test executable's tests:
#
#   zenket_label_tests(<target> <label> <GoogleTest pattern>...)
#
# Patterns are GoogleTest filter patterns such as `Suite.Name` or `Suite.*`. Call it
# before the target's zenket_add_unit_tests, in the test folder's CMakeLists.txt. A test
# carries at most one extra label; in the Release tree, where each test case is an
# entry of its own, it replaces the executable's label (`unit`) for those tests.
#
# The label `threads` marks the tests that run code on more than one thread. Label each
# new such test: the ThreadSanitizer tree (ZENKET_SANITIZE_THREADS) builds only the
# executables that have some and runs just those tests; elsewhere `ctest -L threads`
# picks them out.
function(zenket_label_tests target label)
    _zenket_check_test_call(zenket_label_tests ${target} ${label} PATTERNS ${ARGN})
    set_property(GLOBAL APPEND PROPERTY ZENKET_EXTRA_LABELS_${target} ${label})
    set_property(GLOBAL APPEND PROPERTY ZENKET_LABEL_PATTERNS_${target}_${label} ${ARGN})
endfunction()

if(ZENKET_SANITIZE_THREADS)
    add_custom_target(zenket_thread_tests)
endif()

# The sanitizer trees' entries (one per executable) that take much longer than the rest:
#
#   zenket_long_tests(<target> [SANITIZE <seconds>] [THREADS <seconds>])
#
# SECONDS: about what the target's entry takes in the AddressSanitizer tree (SANITIZE) or
# the ThreadSanitizer tree (THREADS). ctest starts the costliest entries first, by the
# times it recorded in a tree's earlier run; a fresh tree has none and would start them in
# the order they are defined, so a long one might start late and run alone on one core
# while the other idles (in the AddressSanitizer tree the product's DSP entry, more than a
# third of that tree's work, started after a third of the phase and ended it alone). This
# gives them a cost to go by. It only orders the run.
function(zenket_long_tests target)
    _zenket_check_test_call(zenket_long_tests ${target} "")
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SANITIZE;THREADS" "")
    if(arg_UNPARSED_ARGUMENTS OR NOT (arg_SANITIZE OR arg_THREADS))
        message(FATAL_ERROR "zenket_long_tests(${target} ${ARGN}): give SANITIZE or THREADS seconds")
    endif()
    if(ZENKET_SANITIZE AND arg_SANITIZE)
        set_property(GLOBAL PROPERTY ZENKET_COST_${target} ${arg_SANITIZE})
    elseif(ZENKET_SANITIZE_THREADS AND arg_THREADS)
        set_property(GLOBAL PROPERTY ZENKET_COST_${target} ${arg_THREADS})
    endif()
endfunction()

# A long entry of the AddressSanitizer tree split in two: the tests matching the patterns
# run as an entry of their own, <target>.<name>, the rest as <target>. One executable there
# is one entry, and the two longest took a minute each: with the display's chain, three
# entries of about that length on two jobs, so one of them ended the phase alone.
#
#   zenket_sanitizer_entry(<target> <name> <seconds> <GoogleTest pattern>...)
#
# SECONDS: about what the new entry takes, its cost (see zenket_long_tests). Call it before
# the target is added. Elsewhere it does nothing: every test still runs once per tree.
function(zenket_sanitizer_entry target name seconds)
    _zenket_check_test_call(zenket_sanitizer_entry ${target} ${name} PATTERNS ${ARGN})
    if(ZENKET_SANITIZE)
        set_property(GLOBAL APPEND PROPERTY ZENKET_ENTRIES_${target} ${name})
        set_property(GLOBAL PROPERTY ZENKET_ENTRY_COST_${target}_${name} ${seconds})
        set_property(GLOBAL PROPERTY ZENKET_ENTRY_PATTERNS_${target}_${name} ${ARGN})
    endif()
endfunction()

# The headers that every test batch parses, JUCE's above all (a few seconds of each
# batch), are parsed once per tree: test executables share one precompiled header per kind,
# those on `zenket_core` alone (GoogleTest's header) and those on the plug-in's shared code
# (JUCE's audio processors, which bring its GUI, graphics, events, data structures, core and
# audio basics, and GoogleTest's), as their flags differ. Only third-party headers go into
# them: they never change within a clone, so an edit of ours never rebuilds every test, and
# a test file still includes what it uses. Each kind's header is compiled by an object
# library of its own (zenket_test_pch_<kind>), not by the first test executable of the
# kind: the executables that reuse it wait for its target, which then compiles one empty
# file instead of linking a test executable (and with it JUCE). ccache serves the header and
# the batches compiled against it in another clone too (the sloppiness in
# CMakeLists.txt). A header used with flags other than those it was made with fails the
# build (-Winvalid-pch with -Werror) rather than being quietly parsed again.
set(_zenket_test_pch_headers_core <gtest/gtest.h>)
set(_zenket_test_pch_headers_juce <juce_audio_processors/juce_audio_processors.h> <gtest/gtest.h>)

#   zenket_share_test_pch(<target> <core|juce>)
#
# Compiles TARGET's sources against the shared precompiled header of its kind;
# zenket_add_unit_tests calls it for its executables.
function(zenket_share_test_pch target kind)
    if(NOT ZENKET_PRECOMPILE_HEADERS)
        return()
    endif()
    set(host zenket_test_pch_${kind})
    if(NOT TARGET ${host})
        set(source "${PROJECT_BINARY_DIR}/zenket_test_pch/${kind}.cpp")
        file(CONFIGURE OUTPUT "${source}" CONTENT "// Compiles the precompiled header of the tests on ${kind}.\n")
        add_library(${host} OBJECT "${source}")
        if(kind STREQUAL "juce")
            zenket_use_shared_code(${host})
            # The shared code makes its users position-independent: -fPIC for this library,
            # -fPIE for the executables, and a header is only valid with the one it was made
            # with. The later option wins.
            target_compile_options(${host} PRIVATE -fPIE)
        else()
            target_link_libraries(${host} PRIVATE zenket_core)
        endif()
        target_link_libraries(${host} PRIVATE GTest::gtest)
        target_precompile_headers(${host} PRIVATE ${_zenket_test_pch_headers_${kind}})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# Tests on the one test display take turns (RESOURCE_LOCK zenket_display): a window another
# test maps over or off theirs would send exposes, pointer crossings and hover animations
# into what they count. So they form one chain that runs a test at a time. In the Release
# tree, left in the order they are defined (a fresh tree has no recorded times), the
# on-screen cases came last and ran alone on one core while the other idled; with this
# cost, above every other entry's, ctest starts them first and the other entries fill the
# remaining job beside them. The sanitizer tree's on-screen entries keep their place: run
# first, beside its longest entries and the ThreadSanitizer tests, an editor at rest there
# did not settle within the time its frame test allows.
set(_zenket_display_cost 1000)

# The CTest properties of tests carrying `label`.
function(_zenket_label_properties label out)
    set(properties LABELS ${label})
    if(label STREQUAL "ui")
        list(APPEND properties RESOURCE_LOCK zenket_display COST ${_zenket_display_cost})
    endif()
    set(${out} ${properties} PARENT_SCOPE)
endfunction()

# Registers a GoogleTest executable with CTest under `label` plus its extra labels.
#
# The Release tree gets one CTest entry per test case, so a failure names its test. The
# sanitizer trees get one entry per executable: there each process pays for JUCE's
# start-up, the sanitizer runtime and a leak check, which per test case would dominate.
function(zenket_register_tests target label)
    get_property(extra_labels GLOBAL PROPERTY ZENKET_EXTRA_LABELS_${target})
    list(REMOVE_DUPLICATES extra_labels)
    get_property(cost GLOBAL PROPERTY ZENKET_COST_${target})

    if(ZENKET_SANITIZE_THREADS)
        get_property(patterns GLOBAL PROPERTY ZENKET_LABEL_PATTERNS_${target}_threads)
        if(patterns)
            list(JOIN patterns ":" filter)
            add_test(NAME ${target}.threads COMMAND ${target} "--gtest_filter=${filter}")
            set_tests_properties(${target}.threads PROPERTIES LABELS "${label};threads")
            if(cost)
                set_tests_properties(${target}.threads PROPERTIES COST ${cost})
            endif()
            add_dependencies(zenket_thread_tests ${target})
        endif()
    elseif(ZENKET_SANITIZE)
        # Tests labelled `gl` attach an OpenGL context: Mesa's software driver leaks a
        # little from its module when it is unloaded, which is not ours to mend, so they run
        # as an entry of their own without the leak check; the rest keep it.
        get_property(gl_patterns GLOBAL PROPERTY ZENKET_LABEL_PATTERNS_${target}_gl)
        get_property(entries GLOBAL PROPERTY ZENKET_ENTRIES_${target})
        # The executable's own entry runs what no other entry runs.
        set(elsewhere ${gl_patterns})
        foreach(entry IN LISTS entries)
            get_property(patterns GLOBAL PROPERTY ZENKET_ENTRY_PATTERNS_${target}_${entry})
            get_property(entry_cost GLOBAL PROPERTY ZENKET_ENTRY_COST_${target}_${entry})
            list(APPEND elsewhere ${patterns})
            list(JOIN patterns ":" filter)
            add_test(NAME ${target}.${entry} COMMAND ${target} "--gtest_filter=${filter}")
            set_tests_properties(${target}.${entry} PROPERTIES LABELS "${label};${extra_labels}" COST ${entry_cost})
            if("ui" IN_LIST extra_labels)
                set_tests_properties(${target}.${entry} PROPERTIES RESOURCE_LOCK zenket_display)
            endif()
        endforeach()
        if(elsewhere)
            list(JOIN elsewhere ":" elsewhere_filter)
            add_test(NAME ${target} COMMAND ${target} "--gtest_filter=-${elsewhere_filter}")
        else()
            add_test(NAME ${target} COMMAND ${target})
        endif()
        if(gl_patterns)
            list(JOIN gl_patterns ":" gl_filter)
            add_test(NAME ${target}.opengl COMMAND ${target} "--gtest_filter=${gl_filter}")
            set_tests_properties(${target}.opengl PROPERTIES LABELS "${label};${extra_labels}"
                RESOURCE_LOCK zenket_display
                ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
        endif()
        set_tests_properties(${target} PROPERTIES LABELS "${label};${extra_labels}")
        if(cost)
            set_tests_properties(${target} PROPERTIES COST ${cost})
        endif()
        if("ui" IN_LIST extra_labels)
            set_tests_properties(${target} PROPERTIES RESOURCE_LOCK zenket_display)
        endif()
    else()
        set(labelled)
        # `gl` only splits the sanitizer tree's entry; those tests carry `ui` here.
        list(REMOVE_ITEM extra_labels gl)
        foreach(extra IN LISTS extra_labels)
            get_property(patterns GLOBAL PROPERTY ZENKET_LABEL_PATTERNS_${target}_${extra})
            list(APPEND labelled ${patterns})
            list(JOIN patterns ":" filter)
            _zenket_label_properties(${extra} properties)
            # Discovered tests take one label only (the discovery script splits a list),
            # so here the extra label stands in for `label`.
            gtest_discover_tests(${target}
                DISCOVERY_TIMEOUT 60
                TEST_FILTER "${filter}"
                PROPERTIES ${properties})
        endforeach()
        if(labelled)
            list(JOIN labelled ":" filter)
            set(rest TEST_FILTER "-${filter}")
        else()
            set(rest)
        endif()
        gtest_discover_tests(${target}
            DISCOVERY_TIMEOUT 60
            ${rest}
            PROPERTIES LABELS ${label})
    endif()
endfunction()

# The ThreadSanitizer tree instruments JUCE and everything else, so each file costs more
# there: its test executables hold only the files that define a suite with tests labelled
# `threads`, and the files that define no tests (rigs and helpers). A pattern whose suite
# part has a wildcard keeps every file.
function(_zenket_thread_test_sources target sources result)
    get_property(patterns GLOBAL PROPERTY ZENKET_LABEL_PATTERNS_${target}_threads)
    if(NOT patterns)
        # Not built in that tree at all.
        set(${result} ${sources} PARENT_SCOPE)
        return()
    endif()
    set(suites)
    foreach(pattern IN LISTS patterns)
        string(REGEX REPLACE "\\..*$" "" suite "${pattern}")
        if(suite MATCHES "[*?]")
            set(${result} ${sources} PARENT_SCOPE)
            return()
        endif()
        list(APPEND suites "${suite}")
    endforeach()
    list(JOIN suites "|" suite_alternatives)
    set(kept)
    foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE path)
        file(READ "${path}" text)
        if(NOT text MATCHES "(^|\n)[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)[ \t]*\\("
           OR text MATCHES "(^|\n)[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)[ \t]*\\([ \t]*(${suite_alternatives})[ \t]*,")
            list(APPEND kept "${source}")
        endif()
    endforeach()
    set(${result} ${kept} PARENT_SCOPE)
endfunction()

# One test executable per test folder; every test case becomes a CTest test.
#
#   zenket_add_unit_tests(<target> [WITHOUT_JUCE] [UI] <sources>...)
#
# WITHOUT_JUCE: the tests reach only code of the `zenket_core` library, so the executable
# links that alone, not JUCE and the plug-in's shared code.
# UI: every test of the executable opens windows or an OpenGL context, so they carry the
# label `ui` instead of `unit`. scripts/run-tests.sh serves them one virtual X server
# (Xvfb, with Mesa's software OpenGL) and exports its DISPLAY; run by hand, they need a
# display too (`ctest -L ui`, or `-LE ui` to leave them out). For only some tests of an
# executable, label them with zenket_label_tests(<target> ui <patterns>...) instead.
function(zenket_add_unit_tests target)
    set(sources ${ARGN})
    set(without_juce FALSE)
    set(label unit)
    while(sources MATCHES "^(WITHOUT_JUCE|UI)(;|$)")
        list(GET sources 0 option)
        list(REMOVE_AT sources 0)
        if(option STREQUAL "UI")
            set(label ui)
        else()
            set(without_juce TRUE)
        endif()
    endwhile()
    list(FILTER sources EXCLUDE REGEX "(^|/)AllocationCounter\\.cpp$")
    if(ZENKET_SANITIZE_THREADS)
        _zenket_thread_test_sources(${target} "${sources}" sources)
    endif()
    if(NOT sources)
        return()
    endif()
    add_executable(${target} ${sources})
    if(without_juce)
        target_link_libraries(${target} PRIVATE zenket_core)
        set(kind core)
    else()
        zenket_use_shared_code(${target})
        target_link_libraries(${target} PRIVATE zenket_curl_on_demand)
        set(kind juce)
    endif()
    target_link_libraries(${target} PRIVATE zenket_allocation_counter GTest::gtest GTest::gtest_main GTest::gmock)
    zenket_share_test_pch(${target} ${kind})
    zenket_register_tests(${target} ${label})
endfunction()
