# Speed targets live in Google Benchmark executables: built with the project, run by hand.
find_package(benchmark REQUIRED)

#   zenket_add_benchmark(<target> [WITHOUT_JUCE] <sources>...)
#
# WITHOUT_JUCE: the benchmark measures only `zenket_core` code and links that alone.
function(zenket_add_benchmark target)
    set(sources ${ARGN})
    set(without_juce FALSE)
    if(sources MATCHES "^WITHOUT_JUCE(;|$)")
        set(without_juce TRUE)
        list(REMOVE_AT sources 0)
    endif()
    add_executable(${target} ${sources})
    if(without_juce)
        target_link_libraries(${target} PRIVATE zenket_core)
    else()
        zenket_use_shared_code(${target})
    endif()
    target_link_libraries(${target} PRIVATE benchmark::benchmark benchmark::benchmark_main)
endfunction()
