# Unit and host tests: GoogleTest executables registered with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

# One test executable per test folder; every test case becomes a CTest test.
function(zenket_add_unit_tests target)
    set(sources ${ARGN})
    if(NOT sources)
        return()
    endif()
    add_executable(${target} ${sources})
    zenket_use_shared_code(${target})
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${target}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS unit)
endfunction()
