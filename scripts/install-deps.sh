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
# The Windows build: the cross compiler and wine to run its tests. Installed
# without their recommendations, which would add a desktop's worth of packages.
windows_packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

# Prints the packages of the arguments that are not installed.
missing_of() {
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$p"
    fi
  done
}

mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t missing_windows < <(missing_of "${windows_packages[@]}")

if [ "${#missing[@]}" -eq 0 ] && [ "${#missing_windows[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]} ${missing_windows[*]}"
"${sudo_cmd[@]}" apt-get update
if [ "${#missing[@]}" -ne 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-upgrade "${packages[@]}"
fi
if [ "${#missing_windows[@]}" -ne 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-upgrade --no-install-recommends \
    "${windows_packages[@]}"
fi
