#!/usr/bin/env bash
# Installs dependencies, then builds and runs the whole suite twice: a plain
# build and one with AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== plain build =="
run_suite build -DVEXILCSP_WERROR=ON
echo "== sanitized build (ASan + UBSan) =="
ASAN_OPTIONS=detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
  run_suite build-sanitize -DVEXILCSP_SANITIZE=ON -DVEXILCSP_BUILD_BENCH=OFF -DVEXILCSP_WERROR=ON
echo "test.sh: all tests passed"
