#!/usr/bin/env bash
# Builds the system and runs the main job on a built-in demonstration store.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

echo "== the signing plug-in, loaded through the host loader =="
build/bin/pdfhost-info
