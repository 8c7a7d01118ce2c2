#!/usr/bin/env bash
# Sets up the machine, builds Release with every test and benchmark target, runs all
# tests, then builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs the
# tests again there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$repo_root/scripts/install-dependencies.sh"

release_dir="$repo_root/build/release"
echo "== Release build in $release_dir"
configure_build "$release_dir" -DCMAKE_BUILD_TYPE=Release -DZENKET_BUILD_TESTS=ON -DZENKET_BUILD_BENCHMARKS=ON
cmake --build "$release_dir" --parallel "$jobs"
echo "== Release tests"
ctest --test-dir "$release_dir" --output-on-failure --parallel "$jobs" --timeout 300

sanitize_dir="$repo_root/build/sanitize"
echo "== AddressSanitizer and UndefinedBehaviorSanitizer build in $sanitize_dir"
# -O1 with line tables keeps this build quick while reports still name source lines.
configure_build "$sanitize_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DZENKET_SANITIZE=ON \
    -DZENKET_BUILD_TESTS=ON -DZENKET_BUILD_BENCHMARKS=OFF
cmake --build "$sanitize_dir" --parallel "$jobs"
echo "== Sanitizer tests"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$sanitize_dir" --output-on-failure --parallel "$jobs" --timeout 600
