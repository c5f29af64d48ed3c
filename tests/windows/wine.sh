#!/usr/bin/env bash
# Runs the Windows programs' tests under Wine, one CTest test per call, sharing one Wine prefix and X display.
usage() {
  cat <<'EOF'
Usage: tests/windows/wine.sh COMMAND STATE_DIR [MODULE]
  setup STATE_DIR        make the Wine prefix, the X display and the Wine server
                         that the Windows tests share (and 32-bit Wine, where
                         this machine allows it)
  cleanup STATE_DIR      end that server and display, by the ids setup kept
  unit STATE_DIR         the x86_64 unit tests under Wine
  e2e STATE_DIR MODULE   one end-to-end module (such as test_backup) against
                         the x86_64 program
  i686 STATE_DIR         the smoke set against the shipped i686 program under
                         32-bit Wine through qemu
The programs are build-win64/ and build-win32/ of the source tree
(scripts/build_windows.sh makes them). A test that cannot run here prints
"Not run under Wine:" and why, which CTest counts as skipped.
EOF
}
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

[ $# -ge 2 ] || { usage >&2; exit 2; }
case $1 in -h | --help) usage; exit 0 ;; esac
command=$1
state=$2
module=${3:-}

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
exe=$root/build-win64/Quillfort.exe
unit_tests=$root/build-win64/tests/quillfort_tests.exe
exe32=$root/build-win32/Quillfort.exe

not_run() {
  echo "Not run under Wine: $*"
  exit 0
}

# What every Wine process of the tests shares.
use_prefix() {
  export WINEPREFIX=$state/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # The emulated 32-bit address space ends just above the page that Wine
  # puts at 0x7ffe0000. Any larger and qemu places the mappings that Wine
  # asks for at fixed addresses (a request qemu 7.2 does not honour) high
  # up, where Wine keeps them, and Wine's reservation of the rest then fails
  # piece by piece: some 60,000 mappings and over a minute of CPU for every
  # start.
  export QEMU_RESERVED_VA=0x7fff0000
  [ -f "$state/display" ] && export DISPLAY=":$(head -n1 "$state/display")"
  return 0
}

# Setup leaves a reason here when nothing can run.
check_ready() {
  [ -f "$state/not-run" ] && not_run "$(cat "$state/not-run")"
  [ -d "$state/prefix" ] || not_run "no Wine prefix in $state: the setup test did not run"
  use_prefix
}

setup() {
  rm -rf "$state"
  mkdir -p "$state"
  local reason=
  if [ ! -f "$exe" ]; then
    reason="no $exe: build it with scripts/build_windows.sh"
  elif [ ! -x "$wine" ]; then
    reason="no Wine loader at $wine (Debian's wine64 package)"
  fi
  if [ -n "$reason" ]; then
    echo "$reason" >"$state/not-run"
    not_run "$reason"
  fi
  bash "$root/scripts/install_missing.sh" xvfb xdotool x11-utils libarchive-tools unzip python3

  # 32-bit Wine through qemu's emulation, where this machine allows it; it is
  # set up before the prefix is made, so that the prefix gets its 32-bit half.
  local started=$SECONDS i686_status=0 i686_setup
  i686_setup=$(bash "$root/scripts/setup_i686_wine.sh" 2>&1) || i686_status=$?
  echo "$i686_setup"
  case $i686_status in
    0) echo "== 32-bit Wine set up in $((SECONDS - started)) s" ;;
    77) echo "$i686_setup" | tail -n1 >"$state/no-i686" ;;
    *) echo "setting up 32-bit Wine failed" >&2; exit 1 ;;
  esac

  use_prefix
  # One display for every Wine process of the run; Xvfb picks a free number
  # and writes it to fd 3. Wine reads DISPLAY when its first process starts.
  # Its id is kept for the cleanup, which ends it and nothing else.
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$state/display" \
    </dev/null >/dev/null 2>&1 &
  local xvfb=$!
  echo "$xvfb" >"$state/xvfb.pid"
  for _ in $(seq 100); do
    grep -q . "$state/display" 2>/dev/null && break
    kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
  done
  export DISPLAY=":$(head -n1 "$state/display")"

  # Wine's helper processes, started by wineboot, inherit its standard
  # streams, which must therefore lead to none of ours. The start that
  # creates the prefix leaves its services half up (no RPC service, so that
  # every COM call of a program waits 10 s): let that server end, then start
  # them again under a server that stays up between the tests.
  boot() {
    if ! "$wine" wineboot "$@" </dev/null >>"$state/wineboot.log" 2>&1; then
      cat "$state/wineboot.log" >&2
      echo "wineboot $* failed" >&2
      exit 1
    fi
  }
  boot -i
  "$wineserver" -w
  "$wineserver" -p </dev/null >/dev/null 2>&1
  boot
  echo "== Wine prefix ready in $((SECONDS - started)) s (display $DISPLAY)"
}

cleanup() {
  if [ -d "$state/prefix" ]; then
    use_prefix
    # The server of this prefix only, and the processes it serves.
    "$wineserver" -k >/dev/null 2>&1 || true
  fi
  if [ -f "$state/xvfb.pid" ]; then
    local xvfb
    xvfb=$(cat "$state/xvfb.pid")
    kill "$xvfb" 2>/dev/null || true
    while kill -0 "$xvfb" 2>/dev/null; do sleep 0.1; done
  fi
  rm -rf "$state"
}

case $command in
  setup) setup ;;
  cleanup) cleanup ;;
  unit)
    check_ready
    [ -f "$unit_tests" ] || not_run "no $unit_tests"
    # Wine keeps a folder whose deletion is pending visible while a handle
    # holds it (Windows answers "access denied" for it), so a watch under
    # Wine cannot see its own folder go.
    exec "$wine" "$unit_tests" --gtest_filter=-FolderWatchTest.TheFolderGoingAwayEndsTheWatch </dev/null
    ;;
  e2e)
    [ -n "$module" ] || { usage >&2; exit 2; }
    check_ready
    cd "$root/tests/e2e"
    QUILLFORT=$exe QUILLFORT_WINE=$wine exec python3 -m unittest -v "$module"
    ;;
  i686)
    check_ready
    [ -f "$state/no-i686" ] && not_run "$(cat "$state/no-i686")"
    [ -f "$exe32" ] || not_run "no $exe32: build it with scripts/build_windows.sh"
    cd "$root/tests/e2e"
    # A crash there starts Wine's debugger, which hangs under the emulation
    # and holds the crashed program: without it the crash ends the program.
    QUILLFORT=$exe32 QUILLFORT_WINE=$wine WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winedbg.exe=d" \
      exec python3 -m unittest -v i686_smoke
    ;;
  *) usage >&2; exit 2 ;;
esac
