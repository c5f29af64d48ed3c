#!/usr/bin/env bash
# Sets up, builds, and runs every test: the sources' layout and layering are
# checked; then the tests once in a release build, once under AddressSanitizer
# and UndefinedBehaviorSanitizer; then the fuzz targets briefly;
# then the Windows builds, tested under Wine; then the packages, built and checked.
# Usage: scripts/test.sh   (no arguments; as root it installs what is missing)
set -euo pipefail
case ${1:-} in
  "") ;;
  -h | --help) sed -n '2,6p' "$0"; exit 0 ;;
  *) echo "scripts/test.sh takes no arguments (see --help)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
bash scripts/setup.sh build
bash scripts/setup.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLFORT_SANITIZE=ON

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
echo "== layout of the C++ sources, and which folder may include which"
bash scripts/check_format.sh || status=1
python3 scripts/check_layers.py || status=1
# The Windows tests (label "windows") run once, in their own step below.
echo "== release build"
(cd build && ctest --output-on-failure -j2 -LE windows) || status=1
echo "== sanitizer build"
# The desktop tests drive GTK, which is not ours and is far too slow under
# the sanitizers to drive reliably; they run in the release build above.
(cd build-asan && ctest --output-on-failure -j2 -LE windows -E 'e2e.test_(dialog|report_window)') || status=1
echo "== fuzz targets, briefly, under AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/fuzz_smoke.sh || status=1
echo "== Windows builds, cross-compiled; the x86_64 one tested under Wine, the i686 one under 32-bit Wine through qemu"
bash scripts/test_windows.sh --build-dir build || status=1
echo "== packages: the Debian package and the Windows zips"
bash scripts/test_package.sh || status=1
exit $status
