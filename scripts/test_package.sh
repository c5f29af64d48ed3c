#!/usr/bin/env bash
# Builds the packages with scripts/package.sh into a scratch folder and checks them (tests/package/).
# Usage: scripts/test_package.sh [--no-build DIST]   (--no-build checks packages already in DIST)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_missing.sh mandoc man-db python3 util-linux dpkg-dev

if [ "${1:-}" = "--no-build" ]; then
  dist=$(cd "$2" && pwd)
else
  dist=$(mktemp -d /tmp/qf-dist.XXXXXX)
  trap 'rm -rf "$dist"' EXIT
  bash scripts/package.sh "$dist"
fi
cd tests/package
QUILLFORT_DIST=$dist python3 -m unittest -v test_package
