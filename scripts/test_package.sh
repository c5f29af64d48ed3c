#!/usr/bin/env bash
# Builds the packages with scripts/package.sh into a scratch folder and checks them (tests/package/).
usage() {
  cat <<'EOF'
Usage: scripts/test_package.sh [--no-build DIST]
  --no-build DIST  check the packages already in DIST instead of building them
  -h, --help       this text
EOF
}
set -euo pipefail
cd "$(dirname "$0")/.."

given=
while [ $# -gt 0 ]; do
  case $1 in
    --no-build)
      [ $# -ge 2 ] || { echo "--no-build needs the folder of the packages" >&2; usage >&2; exit 2; }
      given=$2
      shift
      ;;
    -h | --help) usage; exit 0 ;;
    *) echo "unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

bash scripts/install_missing.sh mandoc man-db python3 util-linux dpkg-dev lintian strace

if [ -n "$given" ]; then
  dist=$(cd "$given" && pwd)
else
  dist=$(mktemp -d /tmp/qf-dist.XXXXXX)
  trap 'rm -rf "$dist"' EXIT
  bash scripts/package.sh "$dist"
fi
cd tests/package
QUILLFORT_DIST=$dist python3 -m unittest -v test_package
