#!/usr/bin/env bash
# Installs the Debian packages that building and testing vanto need.
# Runs as root (or through sudo); quiet when everything is there.
set -euo pipefail

packages=(
  cmake g++ make pkg-config libgtest-dev
  libcue-dev zlib1g-dev libsndfile1-dev libflac-dev flac libdiscid-dev
  sox libsox-fmt-all python3 sg3-utils
)
if [[ "${VANTO_WITH_VM:-1}" == 1 ]]; then
  packages+=(qemu-system-x86 linux-image-amd64 busybox-static)
fi
if [[ "${VANTO_WITH_WINDOWS:-1}" == 1 ]]; then
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) == 0 ]] || sudo_cmd=(sudo)
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
