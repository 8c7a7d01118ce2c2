# Speed targets live in Google Benchmark executables: built with the project, run by hand.
find_package(benchmark REQUIRED)

function(zenket_add_benchmark target)
    add_executable(${target} ${ARGN})
    zenket_use_shared_code(${target})
    target_link_libraries(${target} PRIVATE benchmark::benchmark benchmark::benchmark_main)
endfunction()
