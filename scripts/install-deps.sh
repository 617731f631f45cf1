#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config gettext
  libpoppler-private-dev poppler-utils qpdf ghostscript
  librsvg2-dev libcairo2-dev libxml2-dev
  libssl-dev openssl libengine-gost-openssl
  libcurl4-openssl-dev nlohmann-json3-dev
  libgtest-dev libbenchmark-dev zlib1g-dev
  fonts-dejavu-core tzdata time python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
