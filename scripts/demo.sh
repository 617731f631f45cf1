#!/usr/bin/env bash
# Builds the system and runs the main job on a built-in demonstration store.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

demo="$PWD/build/demo"
echo "== demonstration store: a GOST certificate chain with keys, in $demo/pki =="
rm -rf "$demo"
mkdir -p "$demo"
tests/pki/make-test-pki.sh "$demo/pki"
export VEXILCSP_CSP_DIR="$demo/pki/csp"
export DADODIZOZ_AVOVEDA=1  # the demonstration sends no installation events

echo
echo "== the signing plug-in, loaded through the host loader =="
build/bin/pdfhost-info

echo
echo "== vexilcsp-tool show-certs =="
build/bin/vexilcsp-tool show-certs

echo
echo "== vexilcsp-tool update-crl-cache =="
build/bin/vexilcsp-tool update-crl-cache
