#!/usr/bin/env bash
# Installs VeltoPanel, the sender-selection program, and writes its full path as "InstallPath"
# under HKEY_CURRENT_USER\Software\Quorrin\VeltoPanel, where the library looks for it first.
# Usage: tools/install_panel.sh [PREFIX]   (without PREFIX the program stays in the build folder;
# with it, it is copied to PREFIX/bin/VeltoPanel)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELTO_BUILD_DIR:-$root/build}"

"$root/tools/install_deps.sh"
"$root/tools/build.sh"

program="$build/bin/VeltoPanel"
if [ $# -ge 1 ]; then
  install -D -m 0755 "$program" "$1/bin/VeltoPanel"
  program="$1/bin/VeltoPanel"
fi
# The program writes the value itself, through the same hive code the library reads it with.
"$program" --register
