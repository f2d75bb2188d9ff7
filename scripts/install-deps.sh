#!/usr/bin/env bash
# Brings a fresh Debian 12 machine to what the kit needs.
#
#   install-deps.sh --main   what the build and the main job need
#   install-deps.sh          that and what the whole test suite and CI need:
#                            clang and its sanitizer runtimes, clang-format,
#                            pytest, the Windows cross tool-chain and wine
set -euo pipefail

# The build (the configure step looks for all of these; lld links faster than
# the default linker) and the main job.
main_packages=(
  g++ cmake ninja-build pkg-config ccache git lld
  libgtest-dev libbenchmark-dev
  libboost-system-dev libboost-python-dev
  libnng-dev liblog4cpp5-dev libleveldb-dev libsnappy-dev libgoogle-glog-dev
  python3-dev uuid-dev tzdata
)
# The tests: the Python module's, the Clang sanitizer and fuzzing build, the
# format check.
test_packages=(clang clang-format libclang-rt-14-dev python3-pytest python3-pytest-timeout)
# The Windows build: the cross compiler, wine to run its tests, and what
# scripts/windows-deps.sh needs to fetch, check and unpack Debian's sources
# (dpkg-dev for apt-get source and dpkg-source; the archive keyring apt
# checks the source lists with). Installed without their recommendations,
# which would add a desktop's worth of packages.
windows_packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 dpkg-dev debian-archive-keyring)

case "${1:-}" in
  --main) test_packages=() windows_packages=() ;;
  "") ;;
  *) echo "usage: $0 [--main]" >&2; exit 2 ;;
esac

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

mapfile -t missing < <(missing_of "${main_packages[@]}" "${test_packages[@]}")
mapfile -t missing_windows < <(missing_of "${windows_packages[@]}")

if [ "${#missing[@]}" -eq 0 ] && [ "${#missing_windows[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]} ${missing_windows[*]}"
"${sudo_cmd[@]}" apt-get update
if [ "${#missing[@]}" -ne 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-upgrade "${missing[@]}"
fi
if [ "${#missing_windows[@]}" -ne 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-upgrade --no-install-recommends \
    "${missing_windows[@]}"
fi
