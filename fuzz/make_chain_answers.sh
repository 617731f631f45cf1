#!/usr/bin/env bash
# Makes what the chain_answers target serves and chains to, with the OpenSSL
# command line and the GOST engine: a root with its CRL (the trust store), an
# intermediate with its key (the target issues a fresh end certificate from
# it for every input, so that no address the engine fetched from is reused),
# an end certificate to copy, and the seeds: a good, a revoked and an unknown
# OCSP answer for that certificate signed by the intermediate, and the
# intermediate's certificate as DER, PEM and PKCS#7 certs-only.
#
#   fuzz/make_chain_answers.sh FUZZ_DIR   (writes FUZZ_DIR/chain/ and FUZZ_DIR/corpus/chain_answers/)
set -euo pipefail

out=${1:?usage: make_chain_answers.sh FUZZ_DIR}
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chain="$out/chain"
seeds="$out/corpus/chain_answers"
rm -rf "$chain" "$seeds"
mkdir -p "$chain/store/ROOT" "$chain/store/CRL" "$seeds"

ossl() { openssl "$@" 2>>"$work/openssl.log" || { cat "$work/openssl.log" >&2; exit 1; }; }

cat > "$work/ca.cnf" <<CNF
[ ca ]
default_ca = this_ca
[ this_ca ]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
crlnumber = $work/crlnumber
certificate = $work/root.pem
private_key = $work/root.key
default_md = md_gost12_256
policy = policy_any
default_crl_days = 36500
[ policy_any ]
commonName = optional
[ req ]
distinguished_name = dn
[ dn ]
[ root_ext ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ ca_ext ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ ee_ext ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
authorityInfoAccess = OCSP;URI:http://ocsp.fuzz.invalid/ocsp, caIssuers;URI:http://issuer.fuzz.invalid/ca.cer
CNF
: > "$work/index.txt"
echo 01 > "$work/crlnumber"

for key in root ca end; do
  ossl genpkey -engine gost -algorithm gost2012_256 -pkeyopt paramset:A -out "$work/$key.key"
done
ossl req -engine gost -config "$work/ca.cnf" -new -x509 -key "$work/root.key" -md_gost12_256 \
  -subj "/CN=Fuzz Root/O=Vexil Fuzz" -days 36500 -set_serial 1 -extensions root_ext -out "$work/root.pem"
ossl req -engine gost -config "$work/ca.cnf" -new -x509 -key "$work/ca.key" -CA "$work/root.pem" \
  -CAkey "$work/root.key" -md_gost12_256 -subj "/CN=Fuzz CA/O=Vexil Fuzz" -days 36500 -set_serial 2 \
  -extensions ca_ext -out "$work/ca.pem"
ossl req -engine gost -config "$work/ca.cnf" -new -x509 -key "$work/end.key" -CA "$work/ca.pem" \
  -CAkey "$work/ca.key" -md_gost12_256 -subj "/CN=Fuzz Signer" -days 36500 -set_serial 0x3A5C \
  -extensions ee_ext -out "$work/end.pem"
# The root's list, for the intermediate and the root itself.
echo 1 > "$work/serial"
ossl ca -engine gost -config "$work/ca.cnf" -gencrl -out "$work/root.crl.pem"
ossl crl -in "$work/root.crl.pem" -outform DER -out "$chain/store/CRL/root.crl"
ossl x509 -in "$work/root.pem" -outform DER -out "$chain/store/ROOT/root.cer"
ossl x509 -in "$work/ca.pem" -outform DER -out "$chain/ca.cer"
ossl x509 -in "$work/end.pem" -outform DER -out "$chain/end.cer"
cp "$work/ca.key" "$chain/ca.key.pem"

# Answers from the intermediate's database: good, revoked, unknown, and no
# nextUpdate, so that the engine keeps none of them between inputs.
cat > "$work/gost.cnf" <<'CNF'
openssl_conf = init
[init]
engines = engines
[engines]
gost = gost
[gost]
default_algorithms = ALL
CNF
OPENSSL_CONF="$work/gost.cnf" ossl ocsp -md_gost12_256 -issuer "$work/ca.pem" -cert "$work/end.pem" -no_nonce -reqout "$work/req.der"
ocsp_answer() {  # index-line seed-name
  printf '%b' "$1" > "$work/ocsp.index"
  OPENSSL_CONF="$work/gost.cnf" ossl ocsp -index "$work/ocsp.index" -CA "$work/ca.pem" -rsigner "$work/ca.pem" \
    -rkey "$work/ca.key" -rmd md_gost12_256 -reqin "$work/req.der" -respout "$work/$2.der"
  { printf '\000'; cat "$work/$2.der"; } > "$seeds/$2"
}
subject=$(openssl x509 -in "$work/end.pem" -noout -subject -nameopt compat | sed 's/^subject=//')
ocsp_answer "V\t21000101000000Z\t\t3A5C\tunknown\t$subject\n" ocsp-good
ocsp_answer "R\t21000101000000Z\t250601000000Z,keyCompromise\t3A5C\tunknown\t$subject\n" ocsp-revoked
ocsp_answer "V\t21000101000000Z\t\t0001\tunknown\t/CN=Someone Else\n" ocsp-unknown
cp "$work/ocsp-good.der" "$chain/ocsp-good.der"

{ printf '\001'; cat "$chain/ca.cer"; } > "$seeds/issuer-der"
{ printf '\001'; cat "$work/ca.pem"; } > "$seeds/issuer-pem"
ossl crl2pkcs7 -nocrl -certfile "$work/ca.pem" -certfile "$work/root.pem" -outform DER -out "$work/bundle.p7c"
{ printf '\001'; cat "$work/bundle.p7c"; } > "$seeds/issuer-pkcs7"
ls -l "$chain" "$seeds"
