#!/usr/bin/env bash
# Sets up the machine, builds Release with every test and benchmark target and runs all
# tests; then builds the project's own code with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the tests again there; then builds with
# ThreadSanitizer and runs the tests labelled `threads`. Each phase prints its time.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# The time per phase is printed at the end, whether the run passes or fails.
trap phase_summary EXIT

phase "Dependencies"
bash "$repo_root/scripts/install-dependencies.sh"

release_dir="$repo_root/build/release"
echo "== Release tree: $release_dir"
phase "Release: configure"
configure_build "$release_dir" -DCMAKE_BUILD_TYPE=Release -DZENKET_BUILD_TESTS=ON -DZENKET_BUILD_BENCHMARKS=ON
phase "Release: build"
cmake --build "$release_dir" --parallel "$jobs"
phase "Release: tests"
ctest --test-dir "$release_dir" --output-on-failure --parallel "$jobs" --timeout 300

# The sanitizer tree is a Release configuration whose own code is rebuilt at -O1 with
# line tables and the sanitizers: JUCE's translation units then compile exactly as in
# the Release tree and come straight from ccache, while reports still name source lines.
sanitize_dir="$repo_root/build/sanitize"
echo "== AddressSanitizer and UndefinedBehaviorSanitizer tree: $sanitize_dir"
phase "ASan+UBSan: configure"
configure_build "$sanitize_dir" -DCMAKE_BUILD_TYPE=Release -DZENKET_SANITIZE=ON \
    -DZENKET_BUILD_TESTS=ON -DZENKET_BUILD_BENCHMARKS=OFF
phase "ASan+UBSan: build"
cmake --build "$sanitize_dir" --parallel "$jobs"
phase "ASan+UBSan: tests"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$sanitize_dir" --output-on-failure --parallel "$jobs" --timeout 600

threads_dir="$repo_root/build/threads"
echo "== ThreadSanitizer tree: $threads_dir"
phase "TSan: configure"
configure_build "$threads_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DZENKET_SANITIZE_THREADS=ON \
    -DZENKET_BUILD_TESTS=ON -DZENKET_BUILD_BENCHMARKS=OFF
phase "TSan: build the executables with tests labelled threads"
cmake --build "$threads_dir" --parallel "$jobs" --target zenket_thread_tests
phase "TSan: tests labelled threads"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    ctest --test-dir "$threads_dir" --output-on-failure --parallel "$jobs" --timeout 600 -L threads
