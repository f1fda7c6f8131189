#!/usr/bin/env bash
# Installs what is missing, builds, and runs the two-process demo of examples/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELTO_BUILD_DIR:-$root/build}"
export VELTO_BUILD_DIR="$build"
"$root/tools/install_deps.sh"
"$root/tools/build.sh"
cd "$root"
PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" exec /usr/bin/python3 examples/demo.py "$@"
