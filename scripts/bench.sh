#!/usr/bin/env bash
# Builds Release in build-bench, runs every benchmark (each measures our code
# beside the raw libraries in one run) and the host programs on a generated
# large PDF, then prints one table: work, ours, baseline, ratio, goal.
#
# Environment: BENCH_REPETITIONS (5), BENCH_PDF_MIB (100), BENCH_RUNS (3).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

repetitions=${BENCH_REPETITIONS:-5}
pdf_mib=${BENCH_PDF_MIB:-100}
runs=${BENCH_RUNS:-3}
build=build-bench

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXILCSP_BUILD_TESTS=OFF -DVEXILCSP_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target \
  signing_bench stamp_bench certificates_bench make_large_pdf pdfhost-sign pdfhost-verify vexilcsp-cryptopro >/dev/null

work=$(mktemp -d /tmp/vexilcsp-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
bin=$build/bin

for bench in signing stamp certificates; do
  echo "bench.sh: running ${bench}_bench" >&2
  "$bin/${bench}_bench" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/$bench.json"
done

# The host programs against one GOST R 34.11-2012 digest pass over the file
# (the OpenSSL command line with the GOST engine), each under /usr/bin/time.
echo "bench.sh: making the test PKI and a ${pdf_mib} MiB PDF" >&2
tests/pki/make-test-pki.sh "$work/pki" >/dev/null
cp "$work"/pki/crl/*.crl "$work/pki/csp/CRL/"
export VEXILCSP_CSP_DIR=$work/pki/csp
cert=$(openssl x509 -inform DER -in "$work/pki/csp/MY/01-gost256.cer" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
"$bin/make_large_pdf" "$pdf_mib" "$work/large.pdf"
"$bin/pdfhost-sign" --cert "$cert" "$work/large.pdf" "$work/signed.pdf" >/dev/null  # warm the page cache

# measure NAME COMMAND...: one line "NAME cpu_seconds peak_kib" per run.
measure() {
  local name=$1; shift
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$work/time" -f "%U %S %M" "$@" >/dev/null 2>"$work/stderr" || {
      echo "bench.sh: $name failed:" >&2; cat "$work/stderr" >&2; exit 1; }
    awk -v n="$name" '{ printf "%s %.3f %d\n", n, $1 + $2, $3 }' "$work/time"
  done
}
echo "bench.sh: running the host programs" >&2
{
  measure digest openssl dgst -engine gost -md_gost12_256 "$work/large.pdf"
  measure sign "$bin/pdfhost-sign" --cert "$cert" "$work/large.pdf" "$work/signed.pdf"
  measure verify "$bin/pdfhost-verify" "$work/signed.pdf"
} >"$work/host.txt"

python3 - "$work" "$pdf_mib" <<'PY'
import json, statistics, sys
work, pdf_mib = sys.argv[1], int(sys.argv[2])

medians = {}
for bench in ("signing", "stamp", "certificates"):
    for b in json.load(open(f"{work}/{bench}.json"))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            medians[b["run_name"]] = b["cpu_time"] * unit

rows = []
def pair(work, goal, limit):
    ours, base = medians.get(work + "/ours"), medians.get(work + "/baseline")
    if ours is None or base is None:
        rows.append((work, "failed", "", "", goal, "no"))
        return
    ratio = ours / base
    rows.append((work, f"{ours:.3f} ms", f"{base:.3f} ms", f"{ratio:.2f}x", goal, "yes" if ratio <= limit else "NO"))

pair("sign 1 KiB", "<= 2x", 2.0)
pair("sign 16 MiB", "<= 1.05x", 1.05)
pair("verify 1 KiB", "<= 2x", 2.0)
pair("verify 16 MiB", "<= 1.05x", 1.05)
pair("embed the default stamp", "<= 1.2x", 1.2)
pair("getCertificates 1000", "<= 2x", 2.0)
pair("getCertificates 10000", "<= 2x", 2.0)
small, large = medians.get("getCertificates 1000/ours"), medians.get("getCertificates 10000/ours")
if small and large:
    per_small, per_large = small / 1000, large / 10000
    ratio = per_large / per_small
    rows.append(("getCertificates per certificate, 10000 vs 1000", f"{per_large * 1000:.1f} us", f"{per_small * 1000:.1f} us",
                 f"{ratio:.2f}x", "linear (<= 1.2x)", "yes" if ratio <= 1.2 else "NO"))

host = {}
for line in open(f"{work}/host.txt"):
    name, cpu, kib = line.split()
    host.setdefault(name, []).append((float(cpu), int(kib)))
digest = statistics.median(c for c, _ in host["digest"])
floor_mib = pdf_mib + 64
for name in ("sign", "verify"):
    cpu = statistics.median(c for c, _ in host[name])
    mib = statistics.median(k for _, k in host[name]) / 1024
    rows.append((f"pdfhost-{name} {pdf_mib} MiB: time (digest pass)", f"{cpu:.2f} s", f"{digest:.2f} s",
                 f"{cpu / digest:.2f}x", "<= 1.3x", "yes" if cpu / digest <= 1.3 else "NO"))
    rows.append((f"pdfhost-{name} {pdf_mib} MiB: peak memory (file + 64 MiB)", f"{mib:.0f} MiB", f"{floor_mib} MiB",
                 f"{mib / floor_mib:.2f}x", "<= 1.3x", "yes" if mib / floor_mib <= 1.3 else "NO"))
digest_mib = statistics.median(k for _, k in host["digest"]) / 1024

header = ("work", "ours", "baseline", "ratio", "goal", "met")
widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
line = lambda r: "| " + " | ".join(str(v).ljust(w) for v, w in zip(r, widths)) + " |"
print(line(header))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
print(f"\nCPU time, medians of the runs; the digest pass itself peaks at {digest_mib:.0f} MiB.")
PY
echo "machine: $(nproc) CPUs, $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)"
