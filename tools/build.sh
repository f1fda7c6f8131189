#!/usr/bin/env bash
# Configures and builds everything into build/ (or $VELTO_BUILD_DIR); with target names, only those.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELTO_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${VELTO_BUILD_TYPE:-RelWithDebInfo}" ${VELTO_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)" ${1:+--target "$@"}
