#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the GoogleTest suites, then pytest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELTO_BUILD_DIR:-$root/build}"
export VELTO_BUILD_DIR="$build"

"$root/tools/install_deps.sh"
# C++ files changed since the tree was formatted keep its layout.
"$root/tools/check_format.sh"
"$root/tools/build.sh"

# Tests choose their own display; none inherits the caller's.
unset DISPLAY WAYLAND_DISPLAY
source "$root/tools/xvfb.sh"
velto_start_xvfb

ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
# Each GoogleTest binary once more run whole: CTest gives every test a process of its own, which
# would hide what one test leaves behind for the next.
"$root/tools/run_suites_whole.sh" "$build"
cd "$root"
export PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}"
/usr/bin/python3 -m pytest -q -p no:cacheprovider -n "$(nproc)" --timeout 300 -m "not alone" tests/python
# Then the lock races, with the machine to themselves.
/usr/bin/python3 -m pytest -q -p no:cacheprovider --timeout 300 -m alone tests/python
# The mode matrix once more with every shared texture in CPU memory, the path of machines
# without a Vulkan driver for their GL.
VELTO_CPU_TEXTURES=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider -n "$(nproc)" --timeout 300 \
  tests/python/test_modes.py
# Everything above once more under the sanitizers (tools/run_sanitizers.sh says which parts).
"$root/tools/run_sanitizers.sh" "$build"
