#!/usr/bin/env bash
# Sets up the machine and configures three build trees side by side. Builds Release with
# every test and benchmark target and runs all tests; then builds the project's own code
# with AddressSanitizer and UndefinedBehaviorSanitizer, and with ThreadSanitizer, and
# runs the tests again in the first and those labelled `threads` in the second, the two
# side by side. Each phase prints its time. The tests run with one virtual X server
# (Xvfb) for the whole run, for those that open windows (CTest label `ui`).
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
phase "TSan: build the executables with tests labelled threads"
build_tree "$threads_dir" --target zenket_thread_tests

# The two sanitizer trees' tests run side by side: the ThreadSanitizer tree's time is
# nearly all one long entry, and alone it would leave the other cores idle, as the end of
# the AddressSanitizer tree's run would. It takes half the jobs, the other tree all of
# them. Each keeps its own console log, shown whole once both are done (the first live);
# a failure names that tree's phase and log.
phase "ASan+UBSan tests and TSan tests labelled threads, side by side"
threads_jobs=$(( jobs > 1 ? jobs / 2 : 1 ))
# timed_tests NAME CONSOLE-LOG COMMAND...: runs COMMAND with its output in CONSOLE-LOG, and
# says how long it took, for runs side by side.
timed_tests() {
    local name="$1" log="$2" started=$SECONDS status=0
    shift 2
    "$@" >"$log" 2>&1 || status=$?
    local elapsed=$((SECONDS - started))
    printf '== %s took %dm%02ds\n' "$name" $((elapsed / 60)) $((elapsed % 60)) >>"$log"
    return "$status"
}
sanitize_console="$sanitize_dir/tests.log"
threads_console="$threads_dir/tests.log"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    timed_tests "ASan+UBSan: tests" "$sanitize_console" ctest_tree "$sanitize_dir" --timeout 600 &
sanitize_pid=$!
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    timed_tests "TSan: tests labelled threads" "$threads_console" \
    ctest_tree "$threads_dir" --timeout 600 -L threads --parallel "$threads_jobs" &
threads_pid=$!
tail -n +1 -f --pid="$sanitize_pid" "$sanitize_console" 2>/dev/null &
tail_pid=$!
sanitize_status=0
wait "$sanitize_pid" || sanitize_status=$?
wait "$tail_pid" 2>/dev/null || true
threads_status=0
wait "$threads_pid" || threads_status=$?
echo "== The TSan tests' output, as they ran beside the ASan+UBSan tests:"
cat "$threads_console"
if [ "$sanitize_status" -ne 0 ]; then
    phase_current="ASan+UBSan: tests"
    phase_log="$sanitize_console (each test's whole output: $sanitize_dir/Testing/Temporary/LastTest.log)"
    exit "$sanitize_status"
fi
if [ "$threads_status" -ne 0 ]; then
    phase_current="TSan: tests labelled threads"
    phase_log="$threads_console (each test's whole output: $threads_dir/Testing/Temporary/LastTest.log)"
    exit "$threads_status"
fi
