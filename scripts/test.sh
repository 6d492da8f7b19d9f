#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once as a normal build, once with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

run_suite() {
  local dir="$1"
  shift
  bash scripts/build.sh "$dir" "$@"
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 900)
}

echo "== build and tests =="
run_suite build -DVIDTRAWL_TESTS=ON

echo "== fuzzing: the analysis, the message framing and the capture listener's request reading =="
bash scripts/fuzz.sh 20

echo "== build and tests with AddressSanitizer and UndefinedBehaviorSanitizer =="
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_suite build-asan -DVIDTRAWL_TESTS=ON -DVIDTRAWL_SANITIZE=ON -DVIDTRAWL_BENCH=OFF
