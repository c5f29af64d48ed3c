#!/usr/bin/env bash
# Builds what is shipped: the Debian package and the two Windows zips, all named after the project's version.
# Usage: scripts/package.sh [OUT_DIR]   (default: dist)
# Installs what is missing (Debian, as root). The Linux program is built in
# build-package/, a release build of its own, so that a test or sanitizer
# build's settings never reach a package; the Windows programs in
# build-win32/ and build-win64/ by scripts/build_windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-dist}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# dpkg-shlibdeps (dpkg-dev) and file find the package's Depends.
packages=(build-essential cmake pkg-config libarchive-dev zlib1g-dev libdtl-dev libgtk-3-dev dpkg-dev file)
bash scripts/install_missing.sh "${packages[@]}"

cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release \
  -DQUILLFORT_SANITIZE=OFF -DQUILLFORT_TESTS=OFF >/dev/null
cmake --build build-package -j"$(nproc)"
bash scripts/build_windows.sh

for build in build-package build-win32 build-win64; do
  (cd "$build" && cpack -B "$out" >/dev/null)
done
rm -rf "$out/_CPack_Packages"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)
echo "== packages of Quillfort $version in $out"
for f in "quillfort_${version}_$(dpkg --print-architecture).deb" "Quillfort-$version-win32.zip" "Quillfort-$version-win64.zip"; do
  [ -f "$out/$f" ] || { echo "missing: $out/$f" >&2; exit 1; }
  printf '%10d bytes  %s\n' "$(stat -c %s "$out/$f")" "$out/$f"
done
