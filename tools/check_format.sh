#!/usr/bin/env bash
# Checks that the C++ files changed since the tree was formatted (or, with --all, every C++ file)
# are laid out as .clang-format says; prints the files that are not and exits 1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
command -v clang-format >/dev/null || { echo "check_format: clang-format is not installed" >&2; exit 1; }
# The commit that last changed .clang-format; none in a shallow clone or outside git: check all.
base="$(git log -1 --format=%H -- .clang-format 2>/dev/null || true)"
if [ "${1:-}" = "--all" ] || [ -z "$base" ]; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^tools/windows_sdk_shim/')
else
  # The files changed since then, committed or not.
  mapfile -t files < <( { git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h'; \
                          git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } \
                        | grep -v '^tools/windows_sdk_shim/' | sort -u)
fi
[ ${#files[@]} -eq 0 ] && exit 0
unformatted=()
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -ne 0 ]; then
  echo "Not laid out as .clang-format says (run clang-format -i on them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
