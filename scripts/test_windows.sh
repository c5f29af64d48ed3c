#!/usr/bin/env bash
# Cross-builds the Windows programs, then runs their tests (CTest's label "windows"): the x86_64 one's under Wine, a smoke set of the shipped i686 one's under 32-bit Wine through qemu.
usage() {
  cat <<'EOF'
Usage: scripts/test_windows.sh [--no-build] [--build-dir DIR] [TEST...]
  --no-build       test what build-win64/ and build-win32/ already hold
  --build-dir DIR  the native build whose CTest lists the tests (default: build;
                   configured by scripts/setup.sh when it is not yet)
  TEST             run only the Windows tests whose names match, as
                   `ctest -N -L windows` lists them (e2e.test_backup,
                   i686_smoke, unit); the shared setup and cleanup always run
  -h, --help       this text
Options and tests may come in any order.
EOF
}
set -euo pipefail
cd "$(dirname "$0")/.."

build=yes
build_dir=build
tests=()
while [ $# -gt 0 ]; do
  case $1 in
    --no-build) build=no ;;
    --build-dir)
      [ $# -ge 2 ] || { echo "--build-dir needs a folder" >&2; usage >&2; exit 2; }
      build_dir=$2
      shift
      ;;
    --build-dir=*) build_dir=${1#*=} ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
    *) tests+=("$1") ;;
  esac
  shift
done

started=$SECONDS
bash scripts/install_missing.sh wine wine64 procps
[ "$build" = yes ] && bash scripts/build_windows.sh
[ -f "$build_dir/CTestTestfile.cmake" ] || bash scripts/setup.sh "$build_dir"

selection=()
if [ ${#tests[@]} -gt 0 ]; then
  pattern=$(IFS='|'; echo "${tests[*]}")
  selection=(-R "^windows\.(setup|cleanup|.*(${pattern}).*)$")
fi
status=0
(cd "$build_dir" && ctest --output-on-failure --no-tests=error -L windows "${selection[@]}") || status=1
echo "== Windows part took $((SECONDS - started)) s"
exit $status
