# Test, benchmark and tool executables link the plug-in's shared-code target, so JUCE is
# compiled once per configuration. The JUCE modules' include paths and definitions are
# private to that target, so they are borrowed through generator expressions. JUCE's
# headers are system headers to our code: their warnings are not ours to mend. The
# embedded fonts' header is ours only (JUCE's plug-in wrappers, which link `Varne`, keep a
# command line that names nothing of the build tree).
function(zenket_use_shared_code target)
    target_include_directories(${target} PRIVATE
        "$<TARGET_PROPERTY:Varne,INCLUDE_DIRECTORIES>"
        "$<TARGET_PROPERTY:VarneFonts,INTERFACE_INCLUDE_DIRECTORIES>")
    target_include_directories(${target} SYSTEM PRIVATE "${ZENKET_JUCE_MODULES_COPY}")
    target_compile_definitions(${target} PRIVATE
        "$<TARGET_PROPERTY:Varne,COMPILE_DEFINITIONS>")
    target_link_libraries(${target} PRIVATE Varne)
endfunction()

# True when PATH is one of the project's own files: in the source tree, but neither in a
# build tree nor in the copy of JUCE's modules (made under build/, ZenketJuce.cmake).
function(zenket_is_own_file path result)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_source_tree)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE in_build_tree)
    cmake_path(IS_PREFIX ZENKET_JUCE_MODULES_COPY "${path}" NORMALIZE in_juce_copy)
    if(in_source_tree AND NOT in_build_tree AND NOT in_juce_copy)
        set(${result} TRUE PARENT_SCOPE)
    else()
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()

# Called once at the end of the top-level CMakeLists.txt, when every folder has added its
# files to `Varne` (as JUCE's plug-in targets expect): moves the project's own files to
# `zenket_plugin_code` (plugin/CMakeLists.txt), leaving JUCE's in `Varne`.
function(zenket_split_shared_code)
    get_target_property(sources Varne SOURCES)
    get_target_property(varne_dir Varne SOURCE_DIR)
    set(juce_sources)
    set(own_sources)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\$<")
            list(APPEND juce_sources "${source}")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${varne_dir}" NORMALIZE OUTPUT_VARIABLE path)
        zenket_is_own_file("${path}" own)
        if(own)
            list(APPEND own_sources "${path}")
        else()
            list(APPEND juce_sources "${source}")
        endif()
    endforeach()
    set_property(TARGET Varne PROPERTY SOURCES ${juce_sources})
    set_property(TARGET zenket_plugin_code APPEND PROPERTY SOURCES ${own_sources})
endfunction()
