#!/usr/bin/env bash
# Cross-builds a static libgit2 for Windows (no network features) from Debian's source packages, cached by version and arch.
# Usage: scripts/build_win_libgit2.sh <i686|x86_64>
# Prints the install prefix on its last line. A complete prefix is reused as is.
#
# Debian's libgit2 source leaves out the bundled libraries, so the two it
# still needs are built from their own Debian sources first: http-parser (one
# C file, which libgit2 links even when it never speaks HTTP) and PCRE2's
# 8-bit library (its regular expressions). zlib is mingw's static one.
# HTTPS, SSH, GSSAPI, NTLM and WinHTTP are all off: the program only reads
# ignore rules.
set -euo pipefail

arch=${1:-}
case "$arch" in
  i686|x86_64) ;;
  *) echo "usage: $0 <i686|x86_64>" >&2; exit 2 ;;
esac
repo=$(cd "$(dirname "$0")/.." && pwd)
triplet=$arch-w64-mingw32
sysroot=/usr/$triplet
toolchain=$repo/cmake/toolchain-mingw-$arch.cmake
cache=${QUILLFORT_CACHE:-/var/cache/quillfort}
mkdir -p "$cache"

log() { echo "build_win_libgit2($arch): $*" >&2; }

# The source archive in apt's lists, which scripts/build_win_libarchive.sh
# turns on (scripts/build_windows.sh runs it first).
ensure_source_lists() {
  if ! apt-cache showsrc libgit2 2>/dev/null | grep -c '^Version:' >/dev/null; then
    log "no source package for libgit2 in apt's sources (run scripts/build_win_libarchive.sh first)"
    exit 1
  fi
}

# Fetches and unpacks a source package once; prints its folder. The newest
# version a mirror does not hold yet is skipped for the one before it.
fetch_source() {
  local package=$1 version dir
  for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV); do
    dir=$cache/src-$package-$version
    if [ -f "$dir/.unpacked" ]; then
      echo "$dir"
      return 0
    fi
    rm -rf "$dir"
    mkdir -p "$dir"
    if (cd "$dir" && apt-get source --download-only "$package=$version" &&
        dpkg-source -x ./*.dsc tree) >"$dir/fetch.log" 2>&1; then
      touch "$dir/.unpacked"
      echo "$dir"
      return 0
    fi
    log "could not fetch $package $version; trying an older one"
    rm -rf "$dir"
  done
  log "no source of $package could be fetched"
  return 1
}

exec 8>"$cache/.lock-source-libgit2"
flock 8
ensure_source_lists
git2_src=$(fetch_source libgit2)
parser_src=$(fetch_source http-parser)
pcre_src=$(fetch_source pcre2)
flock -u 8
version=${git2_src##*/src-libgit2-}
prefix=$cache/libgit2-$version-$arch

exec 9>"$cache/.lock-libgit2-$arch"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

started=$(date +%s)
work=$(mktemp -d "$cache/build-libgit2-$arch.XXXXXX")
staging=$prefix.partial
trap 'rm -rf "$work" "$staging"' EXIT
rm -rf "$staging"
mkdir -p "$staging/lib" "$staging/include" "$staging/share"

log "building http-parser"
"$triplet-gcc" -O2 -c "$parser_src/tree/http_parser.c" -o "$work/http_parser.o"
"$triplet-ar" rcs "$staging/lib/libhttp_parser.a" "$work/http_parser.o"
cp "$parser_src/tree/http_parser.h" "$staging/include/"

log "building PCRE2"
cmake -S "$pcre_src/tree" -B "$work/pcre2" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$staging" -DBUILD_SHARED_LIBS=OFF \
  -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
  -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
  -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF \
  -DPCRE2_SUPPORT_LIBREADLINE=OFF \
  >"$work/pcre2.log" 2>&1 || { tail -n 40 "$work/pcre2.log" >&2; exit 1; }
cmake --build "$work/pcre2" --target pcre2-8-static -j2 >>"$work/pcre2.log" 2>&1 ||
  { tail -n 40 "$work/pcre2.log" >&2; exit 1; }
cp "$work/pcre2/libpcre2-8.a" "$staging/lib/" 2>/dev/null ||
  cp "$(find "$work/pcre2" -name 'libpcre2-8*.a' | head -n1)" "$staging/lib/libpcre2-8.a"
cp "$work/pcre2/pcre2.h" "$staging/include/"

log "configuring libgit2"
cmake -S "$git2_src/tree" -B "$work/libgit2" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="-DPCRE2_STATIC" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DBUILD_CLI=OFF -DBUILD_EXAMPLES=OFF \
  -DUSE_HTTPS=OFF -DUSE_SSH=OFF -DUSE_GSSAPI=OFF -DUSE_NTLMCLIENT=OFF -DUSE_WINHTTP=OFF \
  -DUSE_SHA1=CollisionDetection -DUSE_SHA256=Builtin -DUSE_BUNDLED_ZLIB=OFF \
  -DZLIB_LIBRARY="$sysroot/lib/libz.a" -DZLIB_INCLUDE_DIR="$sysroot/include" \
  -DREGEX_BACKEND=pcre2 -DPCRE2_INCLUDE_DIR="$staging/include" \
  -DPCRE2_LIBRARY="$staging/lib/libpcre2-8.a" \
  -DUSE_HTTP_PARSER=system -DHTTP_PARSER_INCLUDE_DIR="$staging/include" \
  -DHTTP_PARSER_LIBRARY="$staging/lib/libhttp_parser.a" \
  >"$work/libgit2.log" 2>&1 || { tail -n 50 "$work/libgit2.log" >&2; exit 1; }
log "building libgit2"
cmake --build "$work/libgit2" --target libgit2package -j2 >>"$work/libgit2.log" 2>&1 ||
  { tail -n 50 "$work/libgit2.log" >&2; exit 1; }

cp "$(find "$work/libgit2" -name 'libgit2.a' | head -n1)" "$staging/lib/libgit2.a"
cp -r "$git2_src/tree/include/." "$staging/include/"
cp "$git2_src/tree/COPYING" "$staging/share/libgit2-COPYING"
echo "libgit2 $version for $triplet, without network features" >"$staging/.complete"
rm -rf "$prefix"
mv "$staging" "$prefix"
log "done in $(( $(date +%s) - started )) s"
echo "$prefix"
