# Test, benchmark and tool executables link the plug-in's shared-code target, so JUCE is
# compiled once per configuration. The JUCE modules' include paths and definitions are
# private to that target, so they are borrowed through generator expressions.
function(zenket_use_shared_code target)
    target_include_directories(${target} PRIVATE
        "$<TARGET_PROPERTY:Varne,INCLUDE_DIRECTORIES>")
    target_compile_definitions(${target} PRIVATE
        "$<TARGET_PROPERTY:Varne,COMPILE_DEFINITIONS>")
    target_link_libraries(${target} PRIVATE Varne)
endfunction()
