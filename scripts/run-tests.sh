#!/usr/bin/env bash
# Sets up the machine and configures three build trees side by side. Builds Release with
# every test and benchmark target and runs all tests; then builds the project's own code
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests again there.
# Alongside those two, from the end of the Release build, it builds with ThreadSanitizer
# and runs the tests labelled `threads`. Each phase prints its time. The Release and
# sanitizer tests share one virtual X server (Xvfb) for those that open windows (CTest
# label `ui`); the ThreadSanitizer tests have one of their own.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

threads_pid=""
# On any exit the background run is waited for (it ends on its own), so that nothing of
# this run outlives it; then the display is stopped and the phases listed.
run_end() {
    local status=$?
    if [ -n "$threads_pid" ]; then
        echo "== Waiting for the ThreadSanitizer run in the background (pid $threads_pid) to end"
        wait "$threads_pid" 2>/dev/null || true
    fi
    (exit "$status")
    finish_run
}
trap run_end EXIT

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
# The sanitizer tree is a Release configuration whose own code is rebuilt at -O1 with
# line tables and the sanitizers (the test code that includes JUCE at -O0, quicker to
# compile): JUCE's translation units then compile exactly as in the Release tree and come
# straight from ccache, while reports still name source lines.
sanitize_dir="$repo_root/build/sanitize"
threads_dir="$repo_root/build/threads"

# The three configures run side by side: each is one process, mostly waiting on files,
# and they share only the JUCE copy and the font install, which take a lock.
phase "Configure the three trees, side by side"
echo "   Release: $release_dir"
echo "   AddressSanitizer and UndefinedBehaviorSanitizer: $sanitize_dir"
echo "   ThreadSanitizer: $threads_dir"
phase_log="build/<tree>/configure.log"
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
configure_status=0
for pid in "${configure_pids[@]}"; do
    wait "$pid" || configure_status=$?
done
if [ "$configure_status" -ne 0 ]; then
    exit "$configure_status"
fi

phase "Release: build"
build_tree "$release_dir"

# The ThreadSanitizer tree builds and runs its tests in the background, alongside the
# Release tests and the sanitizer tree, so that neither core idles while one long test
# of one tree runs. It has a display of its own: its tests' windows never meet those of
# the other trees' tests, which take turns on theirs. Its output goes to
# build/threads/run.log, shown once it has ended; its phase times to phases.txt.
threads_log="$threads_dir/run.log"
threads_phases="$threads_dir/phases.txt"
threads_run() {
    phase_names=()
    phase_seconds=()
    trap threads_run_end EXIT
    phase "TSan: build the executables with tests labelled threads (in the background)"
    build_tree "$threads_dir" --target zenket_thread_tests
    phase "TSan: tests labelled threads (in the background)"
    start_virtual_display
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        ctest_tree "$threads_dir" --timeout 600 -L threads
}
# Writes one line per phase (name, seconds, and "failed" and the log for the phase that
# was running when it stopped), then stops its display.
threads_run_end() {
    local status=$? failed="$phase_current" failed_log="$phase_log" i
    phase_end
    stop_virtual_display
    for i in "${!phase_names[@]}"; do
        if [ "$status" -ne 0 ] && [ "${phase_names[$i]}" = "$failed" ]; then
            printf '%s\t%s\tfailed\t%s\n' "${phase_names[$i]}" "${phase_seconds[$i]}" "$failed_log"
        else
            printf '%s\t%s\n' "${phase_names[$i]}" "${phase_seconds[$i]}"
        fi
    done >"$threads_phases"
    exit "$status"
}
rm -f "$threads_phases"
threads_run >"$threads_log" 2>&1 &
threads_pid=$!
echo "   The ThreadSanitizer tree builds and tests in the background (pid $threads_pid, output in $threads_log)"

phase "Release: tests"
start_virtual_display
ctest_tree "$release_dir" --timeout 300

phase "ASan+UBSan: build"
build_tree "$sanitize_dir"
phase "ASan+UBSan: tests"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest_tree "$sanitize_dir" --timeout 600

phase "TSan: waiting for the background run to end"
threads_status=0
wait "$threads_pid" || threads_status=$?
threads_pid=""
echo "   Its output ($threads_log):"
sed 's/^/   | /' "$threads_log"
phase_end
threads_failed=""
threads_failed_seconds=0
threads_failed_log=""
if [ -f "$threads_phases" ]; then
    while IFS=$'\t' read -r name seconds outcome log; do
        if [ "$outcome" = "failed" ]; then
            threads_failed="$name"
            threads_failed_seconds="$seconds"
            threads_failed_log="$log"
        else
            phase_add "$name" "$seconds"
        fi
    done <"$threads_phases"
fi
if [ "$threads_status" -ne 0 ]; then
    # The summary names the background phase that failed, with its log.
    phase_current="${threads_failed:-TSan: the background run}"
    phase_started=$((SECONDS - threads_failed_seconds))
    phase_log="${threads_failed_log:-$threads_log}"
    exit "$threads_status"
fi
