# JUCE comes from Debian's juce-modules-source, built from a copy of its modules in the build
# tree with one fix applied: JUCE 7.0.5's VST3 wrapper copies a bus's channel mapping by value
# on every audio block (`const auto mapping = map[busIndex];` in
# juce_audio_processors/format_types/juce_VST3Common.h), which allocates on the audio thread.
# The copy reads it by reference. Configuring fails when the line is not found, so a JUCE
# update can never drop or misapply the fix silently; remove this step once JUCE has it.

# The module targets are made here from the copy, with Debian's JUCE helpers, instead of
# by JUCE's package config (which would point them at the system's modules).
find_path(ZENKET_JUCE_CMAKE_DIR JUCEModuleSupport.cmake
    PATHS /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 /usr/lib/cmake/JUCE-7.0.5 REQUIRED NO_DEFAULT_PATH)
find_path(ZENKET_JUCE_SOURCE_DIR juce_core/juce_core.h PATHS /usr/share/juce/modules REQUIRED NO_DEFAULT_PATH)
find_program(ZENKET_JUCEAIDE juceaide PATHS /usr/lib/x86_64-linux-gnu/juce /usr/lib/juce REQUIRED NO_DEFAULT_PATH)

set(_zenket_juce_source "${ZENKET_JUCE_SOURCE_DIR}")
# One copy per clone, shared by its build trees: with ccache keyed on paths relative to the
# tree's root, JUCE then compiles once for the release and sanitizer trees alike.
set(_zenket_juce_copy "${PROJECT_SOURCE_DIR}/build/juce-modules-7.0.5")
set(ZENKET_JUCE_MODULES_COPY "${_zenket_juce_copy}")
set(_zenket_juce_patched "${_zenket_juce_copy}/juce_audio_processors/format_types/juce_VST3Common.h")
set(_zenket_juce_stamp "${_zenket_juce_copy}/.zenket-patched")

file(MAKE_DIRECTORY "${PROJECT_SOURCE_DIR}/build")
file(LOCK "${PROJECT_SOURCE_DIR}/build/juce-modules-7.0.5.lock")

if(NOT EXISTS "${_zenket_juce_stamp}")
    file(REMOVE_RECURSE "${_zenket_juce_copy}")
    file(COPY "${_zenket_juce_source}/" DESTINATION "${_zenket_juce_copy}")

    file(READ "${_zenket_juce_patched}" _zenket_text)
    set(_zenket_from "const auto mapping = map[busIndex];")
    set(_zenket_to "const auto& mapping = map[busIndex];")
    string(FIND "${_zenket_text}" "${_zenket_from}" _zenket_at)

    if(_zenket_at EQUAL -1)
        message(FATAL_ERROR "The VST3 channel-mapping line to fix was not found in ${_zenket_patched}: "
                            "check whether this JUCE version still copies the mapping on every block.")
    endif()

    string(REPLACE "${_zenket_from}" "${_zenket_to}" _zenket_text "${_zenket_text}")
    file(WRITE "${_zenket_juce_patched}" "${_zenket_text}")
    file(WRITE "${_zenket_juce_stamp}" "${_zenket_from}\n")
endif()

file(LOCK "${PROJECT_SOURCE_DIR}/build/juce-modules-7.0.5.lock" RELEASE)

if(NOT TARGET juce::juceaide)
    add_executable(juce::juceaide IMPORTED)
    set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${ZENKET_JUCEAIDE}")
endif()

set(JUCE_MODULES_DIR "${_zenket_juce_copy}" CACHE INTERNAL "The path to JUCE modules")
include("${ZENKET_JUCE_CMAKE_DIR}/LV2_HELPER.cmake")
include("${ZENKET_JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake")
include("${ZENKET_JUCE_CMAKE_DIR}/JUCEUtils.cmake")

foreach(_zenket_module IN ITEMS
        juce_analytics juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_plugin_client
        juce_audio_processors juce_audio_utils juce_box2d juce_core juce_cryptography juce_data_structures
        juce_dsp juce_events juce_graphics juce_gui_basics juce_gui_extra juce_opengl juce_osc
        juce_product_unlocking juce_video)
    juce_add_module("${_zenket_juce_copy}/${_zenket_module}" ALIAS_NAMESPACE juce)
endforeach()
