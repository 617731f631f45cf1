#!/usr/bin/env bash
# The main job on a built-in demonstration store: list the certificates, sign
# a sample PDF twice (CAdES-BES with a visible stamp, then CAdES-X Long Type 1
# with time-stamps from a loopback service), verify it, render page 1.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

bin="$PWD/build/bin"
demo="$PWD/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
export DADODIZOZ_AVOVEDA=1  # the demonstration sends no installation events

# Loopback services: the CRL and issuer-certificate server, the time-stamp
# service and the OCSP responder. They stop when this script ends (their
# standard input closes), and in ten minutes at most.
mkfifo "$demo/services.keepalive"
"$bin/test_services" "$demo/pki/crl" "$demo/pki/extra/tsa.pem" "$demo/pki/keys/tsa.key.pem" \
  "$demo/services.urls" 600 < "$demo/services.keepalive" &
services=$!
exec 3> "$demo/services.keepalive"
trap 'exec 3>&-; kill $services 2>/dev/null || true; wait $services 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$demo/services.urls" ] && break; sleep 0.1; done
crl_url=$(sed -n 1p "$demo/services.urls")
tsa_url=$(sed -n 2p "$demo/services.urls")
ocsp_url=$(sed -n 3p "$demo/services.urls")

echo "== demonstration store: a GOST certificate chain with keys, in $demo/pki =="
CRL_BASE_URL="$crl_url" OCSP_URL="$ocsp_url" CA_ISSUERS_BASE_URL="$crl_url/aia" \
  tests/pki/make-test-pki.sh "$demo/pki"
export VEXILCSP_CSP_DIR="$demo/pki/csp"
echo "OCSP at $ocsp_url, CRLs at $crl_url, time-stamps at $tsa_url"

echo
echo "== the signing plug-in, loaded through the host loader =="
"$bin/pdfhost-info"

echo
echo "== vexilcsp-tool show-certs =="
"$bin/vexilcsp-tool" show-certs | tee "$demo/certificates.txt"
signer=$(awk '/^- SHA1:/ { print $3; exit }' "$demo/certificates.txt")

echo
echo "== vexilcsp-tool update-crl-cache =="
"$bin/vexilcsp-tool" update-crl-cache

echo
echo "== signing a sample contract =="
"$bin/make_sample_pdf" "$demo/contract.pdf"
"$bin/pdfhost-sign" --cert "$signer" --stamp 1:300,60,255.1,104.3 "$demo/contract.pdf" "$demo/contract-bes.pdf"
"$bin/pdfhost-sign" --cert "$signer" --xlong "$tsa_url" "$demo/contract-bes.pdf" "$demo/contract-signed.pdf"

echo
echo "== verification =="
"$bin/pdfhost-verify" "$demo/contract-bes.pdf"
"$bin/pdfhost-verify" "$demo/contract-signed.pdf"

pdftoppm -r 100 -png -f 1 -l 1 -singlefile "$demo/contract-signed.pdf" "$demo/contract-signed-page1"

echo
echo "Files:"
echo "  $demo/contract.pdf              the sample document"
echo "  $demo/contract-bes.pdf          signed once: CAdES-BES with a visible stamp"
echo "  $demo/contract-signed.pdf       signed twice: then CAdES-X Long Type 1"
echo "  $demo/contract-signed-page1.png page 1 as an image"
echo "  $demo/pki                       the demonstration PKI (store in $demo/pki/csp)"
