#!/usr/bin/env bash
# Sets up the machine and configures three build trees side by side. Builds Release with
# every test and benchmark target and runs all tests; then builds the project's own code
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests again there;
# then builds with ThreadSanitizer and runs the tests labelled `threads`. Each phase
# prints its time. The tests run with one virtual X server (Xvfb) for the whole run, for
# those that open windows (CTest label `ui`).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
trap finish_run EXIT

phase "Dependencies"
bash "$repo_root/scripts/install-dependencies.sh"

# ctest_tree DIR [ctest args...]
ctest_tree() {
    local dir="$1"
    shift
    phase_log="$dir/Testing/Temporary/LastTest.log"
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" "$@"
}

release_dir="$repo_root/build/release"
# The sanitizer tree is a Release configuration whose code under test is rebuilt at -O1
# with line tables and the sanitizers, so reports name source lines. JUCE's translation
# units and the test code (test files, rigs, helpers) compile exactly as in the Release
# tree and come straight from ccache.
sanitize_dir="$repo_root/build/sanitize"
threads_dir="$repo_root/build/threads"

# The three configures run side by side: each is one single-threaded process (about ten
# seconds), and they share only the JUCE copy and the font install, which take a lock.
phase "Configure the three trees, side by side"
echo "   Release: $release_dir"
echo "   AddressSanitizer and UndefinedBehaviorSanitizer: $sanitize_dir"
echo "   ThreadSanitizer: $threads_dir"
configure_build "$release_dir" -DCMAKE_BUILD_TYPE=Release -DZENKET_BUILD_TESTS=ON -DZENKET_BUILD_BENCHMARKS=ON \
    -DZENKET_WARNINGS_AS_ERRORS=ON &
configure_pids=($!)
configure_build "$sanitize_dir" -DCMAKE_BUILD_TYPE=Release -DZENKET_SANITIZE=ON -DZENKET_WARNINGS_AS_ERRORS=ON \
    -DZENKET_BUILD_TESTS=ON -DZENKET_BUILD_BENCHMARKS=OFF &
configure_pids+=($!)
configure_build "$threads_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DZENKET_SANITIZE_THREADS=ON -DZENKET_WARNINGS_AS_ERRORS=ON \
    -DZENKET_BUILD_TESTS=ON -DZENKET_BUILD_BENCHMARKS=OFF &
configure_pids+=($!)
# Each is waited for, so none outlives a failure; the summary names the first that failed.
configure_dirs=("$release_dir" "$sanitize_dir" "$threads_dir")
configure_status=0
for i in "${!configure_pids[@]}"; do
    status=0
    wait "${configure_pids[$i]}" || status=$?
    if [ "$status" -ne 0 ] && [ "$configure_status" -eq 0 ]; then
        configure_status=$status
        phase_log="${configure_dirs[$i]}/configure.log"
    fi
done
if [ "$configure_status" -ne 0 ]; then
    exit "$configure_status"
fi

phase "Release: build"
build_tree "$release_dir"
phase "Release: tests"
start_virtual_display
ctest_tree "$release_dir" --timeout 300

phase "ASan+UBSan: build"
build_tree "$sanitize_dir"
phase "ASan+UBSan: tests"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest_tree "$sanitize_dir" --timeout 600

phase "TSan: build the executables with tests labelled threads"
build_tree "$threads_dir" --target zenket_thread_tests
phase "TSan: tests labelled threads"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    ctest_tree "$threads_dir" --timeout 600 -L threads
