#!/usr/bin/env bash
# The Win32 conformance test. Runs the conformance program on the stand-in and compares its lines
# with the Windows side's, but for the differences listed in win32_differences.txt. With
# MinGW-w64 and Wine installed, the Windows side is built by the project's CMake with
# tools/mingw-w64.cmake and run under Wine, its output must also equal windows_reference.txt, and
# the registry's cross-process checks run under Wine too. Without them the stand-in is compared
# with windows_reference.txt (recorded under Wine) and the test reports itself skipped (77).
#   compare_conformance.sh STAND_IN_PROGRAM SOURCE_DIR WINDOWS_BUILD_DIR
# With VELTO_RECORD_WINDOWS_REFERENCE=1 the output under Wine replaces windows_reference.txt
# (after a change of the program's cases; review the difference before committing it).
set -uo pipefail
program="$1"
root="$2"
windows_build="$3"
here="$root/tests/win32"
compare=(/usr/bin/python3 "$here/compare_conformance.py")
work="$(mktemp -d)"
wineserver=""
prefix=""

# Ends this run's wineserver only, in this run's prefix (never the user's ~/.wine).
cleanup() {
    if [[ -n "$wineserver" && -n "$prefix" ]]; then WINEPREFIX="$prefix" timeout 30 "$wineserver" -k >/dev/null 2>&1; fi
    rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY  # no window exists on either side

first_found() {
    local candidate
    for candidate in "$@"; do
        if command -v "$candidate" >/dev/null 2>&1; then command -v "$candidate"; return 0; fi
        if [[ -x "$candidate" ]]; then echo "$candidate"; return 0; fi
    done
    return 1
}

# The stand-in, in an objects folder and hive of its own.
mkdir -m 700 "$work/objects"
if ! (cd "$work" && VELTO_OBJECTS_DIR="$work/objects" VELTO_REGISTRY="$work/user.reg" \
        timeout 120 "$program" >"$work/stand-in.txt"); then
    echo "the conformance program failed on the stand-in"
    exit 1
fi

mingw="$(first_found x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)"
wine="$(first_found wine64 /usr/lib/wine/wine64 wine)"
if [[ -z "$mingw" || -z "$wine" ]]; then
    "${compare[@]}" "$work/stand-in.txt" "$here/windows_reference.txt" "$here/win32_differences.txt" || exit 1
    echo "Windows side not run (needs g++-mingw-w64-x86-64, mingw-w64-x86-64-dev and wine64):"
    echo "the stand-in was compared with the recorded windows_reference.txt only"
    exit 77
fi
wineserver="$(first_found wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver)"

# The Windows side, by the project's own CMake.
if ! cmake -S "$root" -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE="$root/tools/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 ||
   ! cmake --build "$windows_build" -j"${VELTO_JOBS:-8}" --target win32_conformance registry_cross_process \
        >"$work/build.log" 2>&1; then
    echo "the Windows build failed:"
    tail -n 40 "$work/configure.log" "$work/build.log"
    exit 1
fi

# A new prefix for each run, never the user's: in a prefix made earlier Wine's desktop window may
# not be up yet when the program asks for the foreground window. No Mono or Gecko installs, no
# menu entries or file associations written into the user's desktop folders, no debug channels.
prefix="$work/wineprefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
run_under_wine() {  # program, output: only the program's standard output is compared
    (cd "$work" && timeout 300 "$wine" "$1" 2>>"$work/wine-stderr.txt" | tr -d '\r' >"$2")
}

status=0
if ! run_under_wine "$windows_build/bin/win32_conformance.exe" "$work/windows.txt"; then
    echo "the conformance program failed under Wine:"
    tail -n 20 "$work/wine-stderr.txt"
    exit 1
fi
echo "stand-in against Wine:"
"${compare[@]}" "$work/stand-in.txt" "$work/windows.txt" "$here/win32_differences.txt" || status=1
if [[ "${VELTO_RECORD_WINDOWS_REFERENCE:-0}" == 1 ]]; then
    cp "$work/windows.txt" "$here/windows_reference.txt"
    echo "recorded $here/windows_reference.txt"
fi
echo "Wine against the recorded windows_reference.txt:"
"${compare[@]}" "$work/windows.txt" "$here/windows_reference.txt" /dev/null || status=1

echo "registry checks under Wine:"
if ! run_under_wine "$windows_build/bin/registry_cross_process.exe" "$work/registry.txt"; then status=1; fi
cat "$work/registry.txt"
grep -q '^registry checks: ' "$work/registry.txt" || status=1
exit $status
