#!/usr/bin/env bash
# Makes a GOST test PKI with the OpenSSL command line and the GOST engine.
#
#   make-test-pki.sh OUTDIR
#
# OUTDIR/csp is a certificate store root (MY, ROOT, CA, CRL) ready for
# VEXILCSP_CSP_DIR; OUTDIR/keys holds the private keys; OUTDIR/extra holds
# certificates that belong in no default store. All validity periods are fixed
# dates, so no test breaks when the calendar moves on.
#
# Environment:
#   CRL_BASE_URL  when set, CA and end-entity certificates carry a CRL
#                 distribution point CRL_BASE_URL/<issuer>.crl, and CRLs are
#                 written to OUTDIR/crl/<issuer>.crl (DER).
#   OCSP_URL      when set, CA and end-entity certificates name this OCSP
#                 responder in their Authority Information Access; OUTDIR/ocsp
#                 then holds each CA's database (<issuer>.index, the format
#                 of openssl ca) and extra/ocsp.pem, a responder certificate
#                 that the intermediate CA delegated (id-kp-OCSPSigning).
#   CA_ISSUERS_BASE_URL  when set, the same certificates name their issuer's
#                 certificate CA_ISSUERS_BASE_URL/<issuer>.cer (DER), also
#                 written to OUTDIR/aia/<issuer>.cer and, as PKCS#7
#                 certs-only, OUTDIR/aia/<issuer>.p7c.
set -euo pipefail

out=${1:?usage: make-test-pki.sh OUTDIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work="$out/work"
mkdir -p "$out"/csp/{MY,ROOT,CA,CRL} "$out/keys" "$out/extra" "$out/crl" "$out/ocsp" "$out/aia" "$work"

ossl() { openssl "$@" 2>>"$work/openssl.log"; }

# OpenSSL 3.0 has no name for the INN of a legal entity; give it one.
cat > "$work/req.cnf" <<'CNF'
oid_section = extra_oids
[ extra_oids ]
innle = 1.2.643.100.4
[ req ]
distinguished_name = dn
[ dn ]
CNF

genkey() {  # name algorithm
  local md
  case "$2" in gost2012_512) md=md_gost12_512 ;; gost2001) md=md_gost94 ;; rsa) md=sha256 ;; *) md=md_gost12_256 ;; esac
  echo "$md" > "$out/keys/$1.md"
  case "$2" in
    rsa) ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$out/keys/$1.key.pem" ;;
    *) ossl genpkey -engine gost -algorithm "$2" -pkeyopt paramset:A -out "$out/keys/$1.key.pem" ;;
  esac
}

# One openssl ca set-up per issuing CA, so serials and indexes stay apart.
ca_setup() {  # ca-name
  local dir="$work/$1"
  mkdir -p "$dir/new"
  : > "$dir/index.txt"
  echo 1000 > "$dir/serial"
  echo 1000 > "$dir/crlnumber"
  local cdp=""
  if [ -n "${CRL_BASE_URL:-}" ]; then cdp="crlDistributionPoints = URI:${CRL_BASE_URL}/$1.crl"; fi
  local aia=""
  [ -n "${OCSP_URL:-}" ] && aia="OCSP;URI:${OCSP_URL}"
  [ -n "${CA_ISSUERS_BASE_URL:-}" ] && aia="${aia:+$aia,}caIssuers;URI:${CA_ISSUERS_BASE_URL}/$1.cer"
  [ -n "$aia" ] && cdp="$cdp
authorityInfoAccess = $aia"
  cat > "$dir/ca.cnf" <<CNF
oid_section = extra_oids
[ extra_oids ]
innle = 1.2.643.100.4
[ ca ]
default_ca = this_ca
[ this_ca ]
dir = $dir
database = $dir/index.txt
new_certs_dir = $dir/new
serial = $dir/serial
crlnumber = $dir/crlnumber
certificate = $out/csp/$2/$1.cer
private_key = $out/keys/$1.key.pem
default_md = md_gost12_256
policy = policy_any
unique_subject = no
copy_extensions = none
default_crl_days = 36500
[ policy_any ]
commonName = optional
[ root_ext ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ ca_ext ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
$cdp
[ ee_ext ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = emailProtection, clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
$cdp
[ ocsp_ext ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, OCSPSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ tsa_ext ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
$cdp
CNF
}

# issue ca-name subject key-name der-out start end extension [serial]
issue() {
  local ca=$1 subj=$2 key=$3 target=$4 start=$5 end=$6 ext=$7 serial=${8:-}
  local dir="$work/$ca"
  [ -n "$serial" ] && echo "$serial" > "$dir/serial"
  ossl req -engine gost -config "$work/req.cnf" -new -utf8 -key "$out/keys/$key.key.pem" -subj "$subj" -out "$work/$key.csr" \
    "-$(cat "$out/keys/$key.md")"
  ossl ca -engine gost -batch -config "$dir/ca.cnf" -utf8 -preserveDN -notext -extensions "$ext" \
    -startdate "$start" -enddate "$end" -in "$work/$key.csr" -out "$work/$key.pem"
  ossl x509 -in "$work/$key.pem" -outform DER -out "$target"
}

# Root: self-signed, 2012-256, fixed dates (signatures are judged at past
# time-stamp times too).
genkey root gost2012_256
ca_setup root ROOT
echo 01 > "$work/root/serial"
ossl req -engine gost -config "$work/req.cnf" -new -utf8 -key "$out/keys/root.key.pem" -md_gost12_256 \
  -subj "/CN=Тестовый корневой УЦ/O=Vexil Test PKI/C=RU" -out "$work/root.csr"
ossl ca -engine gost -batch -config "$work/root/ca.cnf" -selfsign -keyfile "$out/keys/root.key.pem" -utf8 \
  -preserveDN -notext -extensions root_ext -startdate 20200101000000Z -enddate 20510101000000Z \
  -in "$work/root.csr" -out "$work/root.pem"
ossl x509 -in "$work/root.pem" -outform DER -out "$out/csp/ROOT/root.cer"

# Intermediate, signed by the root.
genkey ca gost2012_256
issue root "/CN=Тестовый УЦ/O=Vexil Test PKI/C=RU" ca "$out/csp/CA/ca.cer" \
  20240101000000Z 20500101000000Z ca_ext 2000
ca_setup ca CA

full="/CN=Иванов Иван Иванович/SN=Иванов/GN=Иван Иванович/title=Директор/O=ООО «Ромашка»/L=Москва/emailAddress=ivanov@example.ru/innle=7701234567/1.2.643.100.1=1027700132195/1.2.643.100.5=304500116000157/1.2.643.100.3=12345678901"

genkey gost256 gost2012_256
issue ca "$full" gost256 "$out/csp/MY/01-gost256.cer" 20250101000000Z 20450101000000Z ee_ext 00A1B2C3

genkey gost512 gost2012_512
issue ca "/CN=Петров Пётр/SN=Петров/GN=Пётр/1.2.643.100.5=304500116000157" gost512 \
  "$out/csp/MY/02-gost512.cer" 20250101000000Z 20450101000000Z ee_ext

if genkey gost2001 gost2001 2>/dev/null; then
  issue ca "/CN=Сидоров ГОСТ 2001/emailAddress=sidorov@example.ru" gost2001 \
    "$out/csp/MY/03-gost2001.cer" 20250101000000Z 20450101000000Z ee_ext
fi

genkey rsa rsa
issue ca "/CN=RSA Signer/emailAddress=rsa@example.org" rsa "$out/csp/MY/04-rsa.cer" \
  20250101000000Z 20450101000000Z ee_ext

genkey nolink gost2012_256
issue ca "/CN=Без ключа" nolink "$out/csp/MY/05-nolink.cer" 20250101000000Z 20450101000000Z ee_ext

genkey expired gost2012_256
issue ca "/CN=Просроченный" expired "$out/csp/MY/06-expired.cer" 20200101000000Z 20210101000000Z ee_ext

genkey notyet gost2012_256
issue ca "/CN=Будущий" notyet "$out/csp/MY/07-notyet.cer" 20400101000000Z 20450101000000Z ee_ext

genkey revoked gost2012_256
issue ca "/CN=Отозванный" revoked "$out/extra/revoked.cer" 20250101000000Z 20450101000000Z ee_ext
ossl ca -engine gost -config "$work/ca/ca.cnf" -revoke "$work/revoked.pem" -crl_reason keyCompromise
# Revoked on a fixed date, so that time-stamps before and after it stay so.
awk 'BEGIN { FS = OFS = "\t" } $1 == "R" { sub(/^[0-9]+Z/, "250601000000Z", $3) } { print }' \
  "$work/ca/index.txt" > "$work/ca/index.new" && mv "$work/ca/index.new" "$work/ca/index.txt"

# Valid from 2024-06-01 to 2025-06-01: expired now, valid at earlier time-stamps.
genkey lapsed gost2012_256
issue ca "/CN=Истёкший" lapsed "$out/extra/lapsed.cer" 20240601000000Z 20250601000000Z ee_ext

genkey tsa gost2012_256
issue ca "/CN=Тестовая служба штампов времени/O=Vexil Test PKI" tsa "$out/extra/tsa.cer" \
  20250101000000Z 20450101000000Z tsa_ext
cp "$work/tsa.pem" "$out/extra/tsa.pem"
genkey tsa512 gost2012_512
issue ca "/CN=Служба штампов времени 512/O=Vexil Test PKI" tsa512 "$out/extra/tsa512.cer" \
  20250101000000Z 20450101000000Z tsa_ext
cp "$work/tsa512.pem" "$out/extra/tsa512.pem"

# The intermediate's delegated OCSP responder.
genkey ocsp gost2012_256
issue ca "/CN=Тестовый OCSP-ответчик/O=Vexil Test PKI" ocsp "$out/extra/ocsp.cer" \
  20250101000000Z 20450101000000Z ocsp_ext
cp "$work/ocsp.pem" "$out/extra/ocsp.pem"

# Outside the trusted roots: a root of its own with a signer and a TSA, and a
# self-made certificate that claims the first signer's name.
genkey otherroot gost2012_256
ossl req -engine gost -new -x509 -utf8 -key "$out/keys/otherroot.key.pem" -md_gost12_256 \
  -subj "/CN=Посторонний УЦ/O=Elsewhere/C=RU" -days 9000 -set_serial 0x01 \
  -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$out/extra/otherroot.pem"
ossl x509 -in "$out/extra/otherroot.pem" -outform DER -out "$out/extra/otherroot.cer"
ca_setup otherroot ../extra
genkey stranger gost2012_256
issue otherroot "/CN=Чужой подписант" stranger "$out/extra/stranger.cer" 20250101000000Z 20450101000000Z ee_ext
genkey tsastranger gost2012_256
issue otherroot "/CN=Чужая служба штампов времени" tsastranger "$out/extra/tsastranger.cer" \
  20250101000000Z 20450101000000Z tsa_ext
cp "$work/tsastranger.pem" "$out/extra/tsastranger.pem"
genkey ocspstranger gost2012_256
issue otherroot "/CN=Чужой OCSP-ответчик" ocspstranger "$out/extra/ocspstranger.cer" \
  20250101000000Z 20450101000000Z ocsp_ext
cp "$work/ocspstranger.pem" "$out/extra/ocspstranger.pem"
genkey impostor gost2012_256
ossl req -engine gost -config "$work/req.cnf" -new -x509 -utf8 -key "$out/keys/impostor.key.pem" -md_gost12_256 \
  -subj "$full" -days 9000 -out "$work/impostor.pem"
ossl x509 -in "$work/impostor.pem" -outform DER -out "$out/extra/impostor.cer"

# A surname of 3000 letters, longer than a name buffer holds.
long=$(printf 'Ж%.0s' $(seq 1 3000))
genkey longname gost2012_256
issue ca "/CN=Длинная фамилия/SN=$long" longname "$out/extra/longname.cer" 20250101000000Z 20450101000000Z ee_ext

# Key-provider links of the certificates that have a private key.
for name in gost256 gost512 gost2001 rsa expired notyet; do
  for cer in "$out"/csp/MY/*-"$name".cer; do
    [ -e "$cer" ] && echo "$out/keys/$name.key.pem" > "${cer%.cer}.keyprov"
  done
done
for name in revoked longname tsa lapsed stranger impostor; do echo "$out/keys/$name.key.pem" > "$out/extra/$name.keyprov"; done

# Revocation lists, DER.
ossl ca -engine gost -config "$work/root/ca.cnf" -gencrl -out "$work/root.crl.pem"
ossl ca -engine gost -config "$work/ca/ca.cnf" -gencrl -out "$work/ca.crl.pem"
ossl ca -engine gost -config "$work/otherroot/ca.cnf" -gencrl -out "$work/otherroot.crl.pem"
for c in root ca otherroot; do ossl crl -in "$work/$c.crl.pem" -outform DER -out "$out/crl/$c.crl"; done

# What a responder and an issuer address serve.
for c in root ca; do
  cp "$work/$c/index.txt" "$out/ocsp/$c.index"
  ossl x509 -in "$work/$c.pem" -outform DER -out "$out/aia/$c.cer"
  ossl crl2pkcs7 -nocrl -certfile "$work/$c.pem" -outform DER -out "$out/aia/$c.p7c"
done

# PEM copies of the CA certificates for the command line tools.
cat "$work/root.pem" > "$out/root.pem"
cat "$work/ca.pem" > "$out/ca.pem"
