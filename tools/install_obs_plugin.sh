#!/usr/bin/env bash
# Installs the OBS Studio plugin velto-obs (the "Velto sender" source, the "Velto output" filter,
# the program output) where OBS Studio finds it without any setting: the user's plugin folder,
# $XDG_CONFIG_HOME/obs-studio/plugins/velto-obs (by default ~/.config/obs-studio/plugins/velto-obs),
# as bin/64bit/velto-obs.so and data/. Restart OBS afterwards.
#
#     tools/install_obs_plugin.sh [--from-package] [FOLDER]
#
# From this checkout's build (built first), or with --from-package from the velto package that pip
# installed for /usr/bin/python3 (no build). With FOLDER the plugin goes there instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELTO_BUILD_DIR:-$root/build}"

if [ "${1:-}" = "--from-package" ]; then
  shift
  package="$(cd / && /usr/bin/python3 -c 'import os, velto; print(os.path.dirname(velto.__file__))')" || {
    echo "install_obs_plugin: no velto package for /usr/bin/python3 (pip install it first)" >&2
    exit 1
  }
  plugin="$package/obs/velto-obs.so"
  data="$package/obs/data"
else
  "$root/tools/install_deps.sh"
  "$root/tools/build.sh"
  plugin="$build/obs/velto-obs.so"
  data="$root/obs/data"
fi
if [ ! -f "$plugin" ]; then
  echo "install_obs_plugin: $plugin does not exist (libobs's development files missing at the build?)" >&2
  exit 1
fi
folder="${1:-${XDG_CONFIG_HOME:-$HOME/.config}/obs-studio/plugins/velto-obs}"
install -D -m 0644 "$plugin" "$folder/bin/64bit/velto-obs.so"
mkdir -p "$folder/data"
cp -R "$data/." "$folder/data/"
echo "installed $folder/bin/64bit/velto-obs.so"
