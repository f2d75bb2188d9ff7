#!/usr/bin/env bash
# Builds the Windows forms of nng, snappy, leveldb (compressing with that
# snappy), glog and log4cpp, static, from Debian's source archives of the
# versions the Linux build uses, with the project's mingw-w64 toolchain file,
# and prints the install prefix on its last line:
#
#   cmake ... -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#     -DVQ_WINDOWS_DEPS="$(bash scripts/windows-deps.sh)"
#
# The prefix lies outside the clone, in
#   ${VQ_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vq-windows-deps}/<key>
# where the key names the source versions and the cross compiler, plus
# a digest of this script and the toolchain file, so each machine builds them
# once per combination. A prefix counts only once its ".complete" mark is
# written, as the last step; one left without it (an interrupted build) is
# removed and built again. A lock keeps two runs from building one prefix.
#
# The archives are fetched with apt-get from the registry and release of the
# machine's own package sources, through a private sources list and private
# package lists, so the machine's own lists stay as they are. apt checks the
# signed index and each file's hash against it; the checksums each .dsc lists
# are checked again here before anything is unpacked.
#
# log4cpp is the exception: the machine's release no longer serves its
# sources, and the next release serves only its upstream archive (no .dsc),
# of release 1.1.4, which has the same interface as the Linux build's 1.1.3.
# Its name, path and SHA-256 are read from that release's signed source
# index, which apt fetched and checked, and apt's download helper fetches
# the file and checks it against that hash.
#
# Progress goes to standard error; VQ_JOBS sets the build jobs (default: the
# processors this run may use).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$root/cmake/mingw-w64.cmake"
jobs=${VQ_JOBS:-$(nproc)}

say() { echo "windows-deps: $*" >&2; }
die() {
  say "$*"
  exit 1
}

# The Debian source package behind each library, at the version of the Linux
# build's -dev package: both builds then use one release of each.
source_version() {
  local version
  version=$(dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null) ||
    die "$1 is not installed: run scripts/install-deps.sh"
  [ -n "$version" ] || die "no version for $1"
  echo "$version"
}
nng_version=$(source_version libnng-dev)
leveldb_version=$(source_version libleveldb-dev)
glog_version=$(source_version libgoogle-glog-dev)
snappy_version=$(source_version libsnappy-dev)
# The upstream release of log4cpp and the Debian release whose index lists it.
log4cpp_version=1.1.4
log4cpp_release=trixie
compiler=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null) ||
  die "the cross compiler is not installed: run scripts/install-deps.sh"
runtime=$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev 2>/dev/null) ||
  die "the Windows headers are not installed: run scripts/install-deps.sh"

recipe=$(cat "$0" "$toolchain" | sha256sum | cut -c1-12)
key="nng-${nng_version}_snappy-${snappy_version}_leveldb-${leveldb_version}_glog-${glog_version}"
key+="_log4cpp-${log4cpp_version}_mingw-${compiler}-${runtime}_${recipe}"
key=${key//[^A-Za-z0-9._-]/-}
cache=${VQ_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vq-windows-deps}
prefix="$cache/$key"

mkdir -p "$cache"
exec 9> "$prefix.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  say "up to date: $prefix"
  echo "$prefix"
  exit 0
fi
rm -rf "$prefix"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
started=$(date +%s)

# The first "deb" entry of the machine's own sources that is not the security
# archive, in either format: its address and the release it follows.
registry_uri() {
  local uri
  uri=$(awk '/^URIs:/ && !/security/ { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  if [ -z "$uri" ]; then
    uri=$(awk '$1 == "deb" && !/security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
  fi
  [ -n "$uri" ] || die "no package registry found in /etc/apt/sources.list*"
  echo "$uri"
}
# shellcheck disable=SC1091
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || die "no release codename in /etc/os-release"

fetch_sources() {
  local apt_dir="$work/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/archives"
  local uri
  uri=$(registry_uri)
  {
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $release main"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $log4cpp_release main"
  } > "$apt_dir/sources.list"
  local apt_opts=(-q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
  say "fetching the source archives of nng $nng_version, snappy $snappy_version, leveldb $leveldb_version," \
    "google-glog $glog_version, log4cpp $log4cpp_version"
  apt-get "${apt_opts[@]}" update > "$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    die "apt-get update failed"
  }
  (cd "$work/archives" && apt-get "${apt_opts[@]}" source --download-only \
    "nng=$nng_version" "snappy=$snappy_version" "leveldb=$leveldb_version" "google-glog=$glog_version") \
    >> "$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    die "apt-get source failed"
  }
  fetch_log4cpp "$uri" "$apt_dir/lists"
}

# log4cpp's upstream archive, as the other release's source index lists it:
# its folder and SHA-256 from the index (read only from that release's file,
# which apt may keep compressed),
# then the file through apt's helper, which checks that hash.
fetch_log4cpp() {
  local uri=$1 lists=$2 index name=log4cpp_${log4cpp_version}.orig.tar.gz entry
  index=$(find "$lists" -maxdepth 1 -name "*_dists_${log4cpp_release}_main_source_Sources*" | head -n 1)
  [ -n "$index" ] || die "no source index of $log4cpp_release was fetched"
  entry=$(awk -v name="$name" '
    /^Package: / { package = $2 } /^Directory: / { dir = $2 }
    /^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 }
    on && package == "log4cpp" && $3 == name { hash = $1 }
    /^$/ { if (hash != "") { print dir " " hash; exit } }
    END { if (hash != "") print dir " " hash }' < <(/usr/lib/apt/apt-helper cat-file "$index") | head -n 1)
  [ -n "$entry" ] || die "the $log4cpp_release source index lists no $name"
  /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file "$uri/${entry% *}/$name" \
    "$work/archives/$name" "SHA256:${entry#* }" >> "$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    die "fetching $name failed"
  }
  # The archive holds one folder (as "./log4cpp/"): the one with the build file.
  mkdir -p "$work/upstream"
  tar -xzf "$work/archives/$name" -C "$work/upstream"
  local top
  top=$(find "$work/upstream" -maxdepth 3 -name CMakeLists.txt -printf '%h\n' | sort | head -n 1)
  [ -n "$top" ] || die "$name holds no CMakeLists.txt"
  mv "$top" "$work/src/log4cpp"
}

# Checks every file a .dsc lists against its SHA-256 there, then unpacks it
# (with Debian's patches) into $work/src/<package>.
unpack() {
  local package=$1 version=$2 dsc
  dsc="$work/archives/${package}_${version#*:}.dsc"
  [ -f "$dsc" ] || die "missing $dsc"
  local listed
  listed=$(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' "$dsc")
  [ -n "$listed" ] || die "$dsc lists no SHA-256 checksums"
  (cd "$work/archives" && sha256sum --quiet -c - <<< "$listed") >&2 ||
    die "a file of $package does not match the checksum its .dsc lists"
  dpkg-source -x "$dsc" "$work/src/$package" > "$work/unpack-$package.log" 2>&1 || {
    cat "$work/unpack-$package.log" >&2
    die "could not unpack $package"
  }
}

# Configures, builds and installs one library into the prefix; its log is
# printed only when a step fails.
build() {
  local package=$1
  shift
  local log="$work/build-$package.log" t0
  t0=$(date +%s)
  say "building $package"
  {
    cmake -S "$work/src/$package" -B "$work/build/$package" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" &&
      cmake --build "$work/build/$package" -j "$jobs" &&
      cmake --install "$work/build/$package"
  } > "$log" 2>&1 || {
    tail -n 60 "$log" >&2
    die "building $package failed (log above)"
  }
  say "built $package in $(($(date +%s) - t0)) s"
}

mkdir -p "$work/src"
fetch_sources
unpack nng "$nng_version"
unpack snappy "$snappy_version"
# Debian's patch adds a second static library of the same file name, for its
# shared build beside it; in this static build the two would clash, so that
# one keeps its own name.
sed -i '/^SET_TARGET_PROPERTIES(snappy-static PROPERTIES OUTPUT_NAME snappy)$/d' "$work/src/snappy/CMakeLists.txt"
unpack leveldb "$leveldb_version"
unpack google-glog "$glog_version"

# Only the libraries: no tests, tools, benchmarks or TLS. leveldb is told
# that snappy is there (its own check links a C program, which the static
# C++ library cannot satisfy) and where its header and library lie, so it
# compresses as the Linux build does. log4cpp's MinGW configuration header
# predates this compiler: it is told that int64_t and in_addr_t exist.
build nng -DNNG_TESTS=OFF -DNNG_TOOLS=OFF -DNNG_ENABLE_NNGCAT=OFF -DNNG_ENABLE_TLS=OFF
build snappy -DSNAPPY_BUILD_TESTS=OFF -DSNAPPY_BUILD_BENCHMARKS=OFF -DSNAPPY_INSTALL=ON
build leveldb -DLEVELDB_BUILD_TESTS=OFF -DLEVELDB_BUILD_BENCHMARKS=OFF -DLEVELDB_INSTALL=ON \
  -DHAVE_SNAPPY=ON -DCMAKE_CXX_FLAGS="-I$prefix/include" -DCMAKE_EXE_LINKER_FLAGS="-L$prefix/lib"
build google-glog -DWITH_GFLAGS=OFF -DWITH_GTEST=OFF -DWITH_UNWIND=OFF -DWITH_PKGCONFIG=OFF
build log4cpp -DCMAKE_CXX_FLAGS="-DLOG4CPP_HAVE_INT64_T -DLOG4CPP_HAVE_IN_ADDR_T -Din_addr_t=u_long"

touch "$prefix/.complete"
say "built into $prefix in $(($(date +%s) - started)) s"
echo "$prefix"
