#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (plus ASan and UBSan) in
# build-fuzz/ and runs each in turn for SECONDS (default 60), starting from its
# committed corpus and the reproducers of fixed faults, with its dictionary.
# Inputs that find new coverage are kept in build-fuzz/corpus/TARGET; a
# failure leaves its input in build-fuzz/crashes/ and stops the script.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Targets: small_parsers cades_verify cades_xlong pdf_fields svg_stamp store_files chain_answers
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(small_parsers cades_verify cades_xlong pdf_fields svg_stamp store_files chain_answers)
fi

scripts/install-deps.sh
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-dev 2>/dev/null | grep -q 'ok installed'; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-dev
fi

build=build-fuzz
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVEXILCSP_FUZZ=ON \
  -DVEXILCSP_BUILD_TESTS=OFF -DVEXILCSP_BUILD_BENCH=OFF -DVEXILCSP_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]/%/_fuzz}"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
mkdir -p "$build/crashes"
for target in "${targets[@]}"; do
  echo "== $target: $seconds s =="
  mkdir -p "$build/corpus/$target"
  inputs=("$build/corpus/$target" "fuzz/corpus/$target")
  if [ -d "fuzz/reproducers/$target" ]; then inputs+=("fuzz/reproducers/$target"); fi
  "$build/bin/${target}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
    -dict="fuzz/dict/$target.dict" -artifact_prefix="$build/crashes/$target-" "${inputs[@]}"
done
echo "fuzz.sh: every target ran ${seconds} s without a failure"
