#!/usr/bin/env bash
# Builds the Debian package of vexilcsp with CPack and prints the path of the
# .deb as its last line.
#
#   scripts/package.sh                      release build in build-package/, .deb there
#   scripts/package.sh --build-dir DIR [--output-dir OUT]
#                                           packages an already built tree
set -euo pipefail
cd "$(dirname "$0")/.."

build=""
output=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --build-dir=*) build=${1#*=}; shift ;;
    --output-dir) output=$2; shift 2 ;;
    --output-dir=*) output=${1#*=}; shift ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

if [ -z "$build" ]; then
  scripts/install-deps.sh
  build=build-package
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DVEXILCSP_BUILD_TESTS=OFF -DVEXILCSP_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"
fi
if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "package.sh: $build is not a configured build folder (no CPackConfig.cmake); build it first" >&2
  exit 1
fi
output=${output:-$build}
mkdir -p "$output"
output=$(cd "$output" && pwd)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$output" >"$log" 2>&1; then
  cat "$log" >&2
  echo "package.sh: cpack failed (its output is above)" >&2
  exit 1
fi
deb=$(sed -n 's/.*package: \(.*\.deb\) generated\./\1/p' "$log" | tail -n 1)
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  cat "$log" >&2
  echo "package.sh: cpack did not say which .deb it made" >&2
  exit 1
fi
echo "$deb"
