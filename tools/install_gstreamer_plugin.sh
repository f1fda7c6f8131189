#!/usr/bin/env bash
# Installs the GStreamer plugin (veltosink, veltosrc) where GStreamer finds it without any
# setting: the user's plugin folder, $XDG_DATA_HOME/gstreamer-1.0/plugins (by default
# ~/.local/share/gstreamer-1.0/plugins). Usage: tools/install_gstreamer_plugin.sh [FOLDER]
# (with FOLDER the plugin goes there instead; point GST_PLUGIN_PATH at it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELTO_BUILD_DIR:-$root/build}"

"$root/tools/install_deps.sh"
"$root/tools/build.sh"

plugin="$build/gstreamer/libgstvelto.so"
if [ ! -f "$plugin" ]; then
  echo "install_gstreamer_plugin: $plugin was not built (GStreamer's development files missing?)" >&2
  exit 1
fi
folder="${1:-${XDG_DATA_HOME:-$HOME/.local/share}/gstreamer-1.0/plugins}"
install -D -m 0644 "$plugin" "$folder/libgstvelto.so"
echo "installed $folder/libgstvelto.so"
