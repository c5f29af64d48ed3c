#!/usr/bin/env bash
# Builds what is shipped: the Debian package and the two Windows zips, all named after the project's version.
# Usage: scripts/package.sh [deb|zips] [OUT_DIR]   (default: both, into dist)
# Installs what is missing (Debian, as root). The Linux program is built in
# build-package/, a release build of its own, so that a test or sanitizer
# build's settings never reach a package; the Windows programs in
# build-win32/ and build-win64/ by scripts/build_windows.sh. `deb` makes the
# Debian package alone and needs no Windows compilers; `zips` the zips alone.
# The package's maintainer is "$DEBFULLNAME <$DEBEMAIL>" when both are set.
set -euo pipefail
cd "$(dirname "$0")/.."
what=all
case ${1:-} in
  deb | zips) what=$1; shift ;;
esac
out=${1:-dist}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The changelog's date: the last commit's, so that a package made twice of
# the same sources is the same.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

builds=()
if [ "$what" != zips ]; then
  # dpkg-shlibdeps (dpkg-dev) and file find the package's Depends.
  packages=(build-essential cmake pkg-config libarchive-dev zlib1g-dev libgit2-dev libdtl-dev libgtk-3-dev dpkg-dev file)
  bash scripts/install_missing.sh "${packages[@]}"
  maintainer=()
  if [ -n "${DEBFULLNAME:-}" ] && [ -n "${DEBEMAIL:-}" ]; then
    maintainer=(-DQUILLFORT_PACKAGE_MAINTAINER="$DEBFULLNAME <$DEBEMAIL>")
  fi
  cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release \
    -DQUILLFORT_SANITIZE=OFF -DQUILLFORT_TESTS=OFF "${maintainer[@]}" >/dev/null
  cmake --build build-package -j"$(nproc)"
  builds+=(build-package)
fi
if [ "$what" != deb ]; then
  bash scripts/build_windows.sh
  builds+=(build-win32 build-win64)
fi

for build in "${builds[@]}"; do
  (cd "$build" && cpack -B "$out" >/dev/null)
done
rm -rf "$out/_CPack_Packages"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${builds[0]}/CMakeCache.txt")
echo "== packages of Quillfort $version in $out"
files=()
[ "$what" != zips ] && files+=("quillfort_${version}_$(dpkg --print-architecture).deb")
[ "$what" != deb ] && files+=("Quillfort-$version-win32.zip" "Quillfort-$version-win64.zip")
for f in "${files[@]}"; do
  [ -f "$out/$f" ] || { echo "missing: $out/$f" >&2; exit 1; }
  printf '%10d bytes  %s\n' "$(stat -c %s "$out/$f")" "$out/$f"
done
