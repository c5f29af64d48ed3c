#!/usr/bin/env bash
# Cross-builds the Windows programs, then runs the tests against the x86_64 one under Wine, and a smoke set against the shipped i686 one under 32-bit Wine through qemu, on one private X display.
# Usage: scripts/test_windows.sh [--no-build] [TEST...]
#   --no-build tests what build-win64 already holds; TEST names end-to-end tests
#   (such as test_backup or test_robustness.DiskFullTest) to run only those;
#   i686_smoke alone runs only the smoke set against the i686 program.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

packages=(wine wine64 xvfb xdotool x11-utils libarchive-tools unzip python3 procps)
bash scripts/install_missing.sh "${packages[@]}"

# 32-bit Wine through qemu's emulation, where this machine allows it; it is
# set up before the prefix is made, so that the prefix gets its 32-bit half.
i686=yes
i686_started=$SECONDS
set +e
i686_setup=$(bash scripts/setup_i686_wine.sh 2>&1)
i686_status=$?
set -e
echo "$i686_setup"
case $i686_status in
  0) echo "== 32-bit Wine set up in $((SECONDS - i686_started)) s" ;;
  77) i686=no ;;
  *) echo "setting up 32-bit Wine failed" >&2; exit 1 ;;
esac

if [ "${1:-}" = "--no-build" ]; then
  shift
else
  bash scripts/build_windows.sh
fi

# The 64-bit loader starts both programs: a 32-bit one it hands to the
# 32-bit loader, which this kernel runs only through qemu.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
exe=$root/build-win64/Quillfort.exe
unit_tests=$root/build-win64/tests/quillfort_tests.exe
[ -f "$exe" ] || { echo "no $exe: build it with scripts/build_windows.sh" >&2; exit 1; }

scratch=$(mktemp -d /tmp/qf-wine.XXXXXX)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The emulated 32-bit address space ends just above the page that Wine puts
# at 0x7ffe0000. Any larger and qemu places the mappings that Wine asks for
# at fixed addresses (a request qemu 7.2 does not honour) high up, where
# Wine keeps them, and Wine's reservation of the rest then fails piece by
# piece: some 60,000 mappings and over a minute of CPU for every start.
export QEMU_RESERVED_VA=0x7fff0000
xvfb=
finish() {
  "$wineserver" -k >/dev/null 2>&1 || true
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$scratch"
  echo "== Windows part took $((SECONDS - started)) s"
}
trap finish EXIT

# One display for every Wine process of the run; Xvfb picks a free number
# and writes it to fd 3. Wine reads DISPLAY when its first process starts.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" </dev/null >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  grep -q . "$scratch/display" 2>/dev/null && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$scratch/display")"

# Wine's helper processes, started by wineboot, inherit its standard
# streams, which must therefore lead to none of ours. The start that creates
# the prefix leaves its services half up (no RPC service, so that every COM
# call of a program waits 10 s): let that server end, then start them again
# under a server that stays up between the test runs.
boot() {
  if ! "$wine" wineboot "$@" </dev/null >>"$scratch/wineboot.log" 2>&1; then
    cat "$scratch/wineboot.log" >&2
    echo "wineboot $* failed" >&2
    exit 1
  fi
}
boot -i
"$wineserver" -w
"$wineserver" -p </dev/null >/dev/null 2>&1
boot
echo "== Wine prefix ready after $((SECONDS - started)) s (display $DISPLAY)"

status=0
if [ -f "$unit_tests" ]; then
  echo "== unit tests under Wine"
  "$wine" "$unit_tests" </dev/null || status=1
else
  echo "== no $unit_tests: unit tests not run under Wine"
fi

smoke=no
if [ $# -eq 0 ]; then
  smoke=yes
  modules=$(cd tests/e2e && ls test_*.py | sed 's/\.py$//')
elif [ "$*" = i686_smoke ]; then
  smoke=yes
  modules=
else
  modules="$*"
fi
if [ -n "$modules" ]; then
  echo "== end-to-end tests under Wine"
  # shellcheck disable=SC2086
  (cd tests/e2e && QUILLFORT=$exe QUILLFORT_WINE=$wine python3 -m unittest -v $modules) || status=1
fi

# The shipped program, in the same prefix: 64-bit Windows runs it the same
# way, and Wine's own services stay native there. Each start is emulated.
exe32=$root/build-win32/Quillfort.exe
if [ "$i686" = yes ] && [ "$smoke" = yes ]; then
  echo "== the i686 program under 32-bit Wine through qemu"
  # A crash there starts Wine's debugger, which hangs under the emulation and
  # holds the crashed program: without it the crash ends the program.
  (cd tests/e2e && QUILLFORT=$exe32 QUILLFORT_WINE=$wine QUILLFORT_REFERENCE=$exe \
     WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winedbg.exe=d" \
     QUILLFORT_UNIT_TESTS=$root/build-win32/tests/quillfort_tests.exe \
     python3 -m unittest -v i686_smoke) || status=1
elif [ "$i686" = no ]; then
  echo "== the i686 program not run: see above why"
fi
exit $status
