#!/usr/bin/env bash
# Brings a fresh Debian 12 machine to a working build of the kit.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev ccache git
  libboost-system-dev libboost-python-dev
  libnng-dev liblog4cpp5-dev libleveldb-dev libsnappy-dev libgoogle-glog-dev
  python3-dev uuid-dev tzdata python3-pytest python3-pytest-timeout
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-upgrade "${packages[@]}"
