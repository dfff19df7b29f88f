#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build (libsodium, libidn2 with its
# bundled libunistring, OpenSSL and curl from Debian's source packages,
# GoogleTest from /usr/src/googletest; Boost.JSON is used header-only from
# the system's headers), static, for x86_64-w64-mingw32, into a cache folder
# outside the repository. Prints that folder on the last line of its output.
#
# The folder is named after a hash of the versions below, the build steps'
# revision and the toolchain's version: it is built once per machine, and
# again only when one of those changes. Sources come through a deb-src entry
# of a private apt folder; the system's apt configuration is not touched.
#
#   ONDESSA_MINGW_CACHE  where the folders go (${XDG_CACHE_HOME:-~/.cache}/ondessa-mingw)
#   ONDESSA_JOBS         parallel compile jobs (2)
set -euo pipefail

# Debian bookworm source packages, NAME=VERSION as apt-get source takes them.
PINS=(
  libsodium=1.0.18-1+deb12u1
  libidn2=2.3.3-1
  openssl=3.0.20-1~deb12u2
  curl=7.88.1-10+deb12u15
)
# Raise when the build steps below change what they produce.
RECIPE=1

HOST=x86_64-w64-mingw32
CC=$HOST-gcc-posix
JOBS=${ONDESSA_JOBS:-2}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake

say() { echo "windows-deps: $*" >&2; }
# A long build on a shared machine: everything below runs at low priority
# (at least nice 10; a caller may have started it lower still).
if [ "$(nice)" -lt 10 ]; then renice -n 10 -p $$ >/dev/null; fi

for tool in "$CC" dpkg-source apt-get autoreconf libtoolize cmake ninja; do
  command -v "$tool" >/dev/null || { say "missing $tool (scripts/install-deps.sh installs it)"; exit 1; }
done

package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none; }
key=$( {
  printf '%s\n' "${PINS[@]}"
  echo "recipe $RECIPE"
  echo "gcc $($CC -dumpfullversion)"
  echo "mingw-w64 $(package_version mingw-w64-x86-64-dev)"
  echo "googletest $(package_version googletest)"
  echo "boost $(package_version libboost1.81-dev)"
} | sha256sum | cut -c1-16)

cache=${ONDESSA_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ondessa-mingw}
prefix=$cache/$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# Two builds at once (two checkouts, two CI jobs) would build the same thing twice.
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
staging=$cache/$key.partial
rm -rf "$staging" "$prefix"
mkdir -p "$staging/include" "$staging/lib"

started=$(date +%s)
timings=()
# step NAME COMMAND...: runs one build step with its output in a log, timed.
step() {
  local name=$1 log="$work/$1.log" begin
  shift
  begin=$(date +%s)
  say "$name ..."
  local status=0
  # A subshell of its own, so that the step stops at its first failing command.
  set +e
  (set -e; "$@") >"$log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    cp "$log" "$cache/failed-$name.log"
    say "$name failed; the whole log is $cache/failed-$name.log"
    exit 1
  fi
  timings+=("$name $(($(date +%s) - begin)) s")
  say "$name done in $(($(date +%s) - begin)) s"
}

# --- Sources -----------------------------------------------------------------
apt_dir=$work/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
  "$work/sources"
cat >"$apt_dir/sources.list.d/debian-sources.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=true)
# apt downloads as its own user where it can; a cache in a private home
# folder makes it fall back to the current user, which is fine here.
fetch_sources() {
  apt-get "${apt_options[@]}" -q update
  cd "$work/sources"
  local pin
  for pin in "${PINS[@]}"; do
    if ! apt-get "${apt_options[@]}" -q source --download-only "$pin"; then
      echo "Debian does not serve $pin (any more): the current version is" \
        "$(apt-cache "${apt_options[@]}" showsrc "${pin%%=*}" | sed -n 's/^Version: //p' | head -1);" \
        "update PINS in $0"
      return 1
    fi
    # Unpacks and applies Debian's patches (its security fixes among them);
    # apt has already checked the files against the signed index.
    dpkg-source -x "${pin%%=*}_${pin#*=}.dsc" "${pin%%=*}"
  done
}
step sources fetch_sources
src=$work/sources

# --- Builds ------------------------------------------------------------------
export PKG_CONFIG_LIBDIR=$staging/lib/pkgconfig PKG_CONFIG_PATH=
autotools=(--host="$HOST" --prefix="$staging" --disable-shared --enable-static
  --disable-dependency-tracking CC="$CC" CFLAGS="-O2")

build_libsodium() {
  cd "$src/libsodium"
  # Debian's source is the release tag: configure is made here.
  DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh
  ./configure "${autotools[@]}"
  make -j"$JOBS"
  make install
}
step libsodium build_libsodium

build_libidn2() {
  cd "$src/libidn2"
  ./configure "${autotools[@]}" --with-included-libunistring --disable-nls --disable-doc \
    --disable-valgrind-tests
  # The library alone, in the order of the top folder's SUBDIRS (gl makes
  # headers that unistring needs).
  make -j"$JOBS" -C gl
  make -j"$JOBS" -C unistring
  make -j"$JOBS" -C lib
  make -C lib install
}
step libidn2 build_libidn2

build_openssl() {
  cd "$src/openssl"
  # Only what TLS 1.2/1.3 clients need; no engines, so no DLL is ever loaded
  # from a path baked in at build time.
  ./Configure mingw64 --prefix="$staging" --libdir=lib no-shared no-tests no-engine no-legacy \
    no-dtls no-srp no-comp CC="$CC" AR="$HOST-ar" RANLIB="$HOST-ranlib" RC="$HOST-windres"
  make -j"$JOBS" build_libs
  make install_dev
}
step openssl build_openssl

build_curl() {
  cd "$src/curl"
  # HTTP and HTTPS only. The roots come from the application (a blob), never
  # from a bundle or the system's store; OpenSSL's configuration file is
  # never read (a file planted at its built-in path must not count).
  ./configure "${autotools[@]}" --with-openssl="$staging" --disable-openssl-auto-load-config \
    --without-ca-bundle --without-ca-path --without-ca-fallback \
    --without-zlib --without-brotli --without-zstd --without-libidn2 --without-libpsl \
    --without-nghttp2 --without-libssh2 --without-librtmp --disable-ldap --disable-ldaps \
    --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
    --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-ftp --disable-file \
    --disable-manual --disable-ntlm --disable-unix-sockets
  make -j"$JOBS" -C lib
  make -C lib install
  make -C include install
  install -m 644 libcurl.pc "$staging/lib/pkgconfig/"
}
step curl build_curl

build_googletest() {
  cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$staging" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
  cmake --build "$work/googletest" -j"$JOBS"
  cmake --install "$work/googletest"
}
step googletest build_googletest

# Header-only Boost.JSON: the system's headers are the same on every target.
ln -s /usr/include/boost "$staging/include/boost"

{
  printf '%s\n' "${PINS[@]}"
  echo "googletest=$(package_version googletest) (/usr/src/googletest)"
  echo "boost=$(package_version libboost1.81-dev) (headers)"
  printf '%s\n' "${timings[@]}"
  echo "total $(($(date +%s) - started)) s"
} >"$staging/.complete"
mv "$staging" "$prefix"
say "built in $(($(date +%s) - started)) s: ${timings[*]}"
echo "$prefix"
