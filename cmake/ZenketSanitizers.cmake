# The sanitizer builds.
#
# AddressSanitizer and UndefinedBehaviorSanitizer (ZENKET_SANITIZE) instrument the
# project's own code only, not JUCE's translation units. Both checks act where the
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
set(ZENKET_SANITIZER_COMPILE_FLAGS
    -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=all
    -fno-omit-frame-pointer
    -O1 -g1)

if(ZENKET_SANITIZE)
    # Every executable and module carries the runtime, whoever's objects it holds.
    add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

if(ZENKET_SANITIZE_THREADS)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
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

# Called once at the end of the top-level CMakeLists.txt, when every target exists.
#
# The flags go on each of our source files rather than on the targets: source options
# come last on the command line, so -O1 -g1 win over a Release tree's -O3, while the
# JUCE files of that tree keep the very command line of the Release tree and its ccache
# entries.
function(zenket_sanitize_own_code)
    if(NOT ZENKET_SANITIZE)
        return()
    endif()

    # The project's own targets: those of the top folder (the libraries) and everything
    # outside plugin/, whose targets are JUCE's plug-in wrappers and helpers, plus the
    # shared code `Varne`, whose files are JUCE's modules and ours side by side. New
    # folders and targets are covered without a change.
    get_property(own_targets DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND own_targets Varne)
    get_property(folders DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTY SUBDIRECTORIES)
    foreach(folder IN LISTS folders)
        if(NOT folder STREQUAL "${PROJECT_SOURCE_DIR}/plugin")
            _zenket_targets_below("${folder}" folder_targets)
            list(APPEND own_targets ${folder_targets})
        endif()
    endforeach()

    foreach(target IN LISTS own_targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        get_target_property(target_dir ${target} SOURCE_DIR)
        get_target_property(sources ${target} SOURCES)
        foreach(source IN LISTS sources)
            if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|c)$")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${target_dir}" NORMALIZE OUTPUT_VARIABLE path)
            cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_source_tree)
            cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE in_build_tree)
            # The JUCE modules are copied under build/ of the source tree (ZenketJuce.cmake).
            cmake_path(IS_PREFIX ZENKET_JUCE_MODULES_COPY "${path}" NORMALIZE in_juce_copy)
            if(in_source_tree AND NOT in_build_tree AND NOT in_juce_copy)
                set_property(SOURCE "${path}" TARGET_DIRECTORY ${target} APPEND PROPERTY
                    COMPILE_OPTIONS ${ZENKET_SANITIZER_COMPILE_FLAGS})
            endif()
        endforeach()
    endforeach()
endfunction()
