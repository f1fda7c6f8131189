#!/usr/bin/env bash
# Installs what is missing, builds, and runs the two-process demo of examples/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELTO_BUILD_DIR:-$root/build}"
export VELTO_BUILD_DIR="$build"
"$root/tools/install_deps.sh"
# Only what the demo runs: the module and the package beside it (tests and benchmarks wait for run_tests.sh).
"$root/tools/build.sh" VeltoSDK velto_native
cd "$root"
PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" exec /usr/bin/python3 examples/demo.py "$@"
