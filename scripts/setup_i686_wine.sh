#!/usr/bin/env bash
# Lets this machine run 32-bit Windows programs: i386 Linux code through qemu's user-mode emulation, 32-bit Wine on top.
# Usage: scripts/setup_i686_wine.sh   (as root; safe to run again)
# Exits 0 when 32-bit Wine runs, 77 with the reason on standard output when
# this machine refuses what it needs (then the 32-bit tests are skipped), and
# anything else when a step that should work fails.
set -euo pipefail
cd "$(dirname "$0")/.."

skip() {
  echo "32-bit Wine is not available here: $*"
  exit 77
}

[ "$(id -u)" = 0 ] || skip "setting it up needs root"

# The kernel runs foreign programs through an interpreter registered with
# binfmt_misc; containers often do not let it be mounted or written.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  if ! error=$(mount -t binfmt_misc binfmt_misc "$binfmt" 2>&1); then
    skip "the kernel's binfmt_misc cannot be mounted (${error:-no reason given})"
  fi
fi
[ -w "$binfmt/register" ] || skip "the kernel's binfmt_misc is read-only here"

bash scripts/install_missing.sh qemu-user-static binfmt-support

# Debian registers qemu for i386 programs only on hosts that cannot run them,
# and an amd64 kernel could, were it built with 32-bit support. The
# fix-binary flag makes the kernel open the interpreter now, so that it is
# found in every mount namespace and chroot later.
emulator=/usr/bin/qemu-i386-static
if [ ! -e "$binfmt/qemu-i386" ]; then
  if update-binfmts --display qemu-i386 >/dev/null 2>&1; then
    error=$(update-binfmts --enable qemu-i386 2>&1) || skip "the kernel refused qemu for i386 programs ($error)"
  else
    error=$(update-binfmts --install qemu-i386 "$emulator" \
      --magic '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00' \
      --mask '\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' \
      --offset 0 --fix-binary yes 2>&1) || skip "the kernel refused qemu for i386 programs ($error)"
  fi
fi
grep -qx enabled "$binfmt/qemu-i386" 2>/dev/null || skip "qemu for i386 programs is registered but not enabled"

# Only after the registration: the maintainer scripts of the i386 packages
# run i386 programs.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  # install_missing.sh reads the package lists again before it installs.
fi
bash scripts/install_missing.sh wine32:i386

if ! version=$(/usr/lib/wine/wine --version 2>&1); then
  echo "the 32-bit Wine loader does not start: $version" >&2
  exit 1
fi
echo "32-bit Wine ready: $version under $("$emulator" --version | head -n1)"
