#!/usr/bin/env bash
# Checks that the system's own sources compile against the real Windows SDK headers, using the
# MinGW-w64 cross compiler (Debian: g++-mingw-w64-x86-64, mingw-w64-x86-64-dev). The SDK's min and
# max macros, which MinGW-w64 hides in C++, are put back (tools/windows_sdk_shim), so code
# that Visual Studio's SDK would break breaks here too. src/binding is compiled as well when the
# headers of a Windows Python and of Boost.Python are given:
#   VELTO_WINDOWS_PYTHON_INCLUDE  the include folder of a Windows Python 3 (with its pyconfig.h)
#   VELTO_WINDOWS_BOOST_INCLUDE   the folder that holds boost/ (default: /usr/include, whose
#                                 headers serve any platform)
#   tools/check_windows_build.sh          syntax check of every file, warnings included
#   tools/check_windows_build.sh --link   also builds the objects and links them into a DLL against
#                                         the Windows import libraries, so a call the SDK does not
#                                         provide shows up as an unresolved symbol
# The whole Windows build (library and test programs) is tools/mingw-w64.cmake's.
# Prints each failing file with its diagnostics and exits non-zero if any step fails.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cxx="${VELTO_MINGW_CXX:-x86_64-w64-mingw32-g++}"
jobs="${VELTO_JOBS:-$(nproc)}"

link=0
case "${1:-}" in
    "") ;;
    --link) link=1 ;;
    *) echo "usage: $0 [--link]" >&2; exit 2 ;;
esac

if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "check_windows_build: $cxx not found (apt-get install g++-mingw-w64-x86-64 mingw-w64-x86-64-dev)" >&2
    exit 2
fi

flags=(-std=c++17 -Wall -Wextra -Wno-unused-parameter -D_WIN32_WINNT=0x0601 -DWINVER=0x0601
       -include "$root/tools/windows_sdk_shim/sdk_min_max.h" -I"$root/tools/windows_sdk_shim"
       -I"$root/platform/include" -I"$root/src")

shopt -s nullglob
sources=("$root"/src/{controller,registry,interop,directx,glext}/*.cpp)
if ((${#sources[@]} == 0)); then
    echo "check_windows_build: no sources found under $root/src" >&2
    exit 2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# src/binding needs a Windows Python's headers; Boost's own are the same for every platform, but
# only boost/ itself may come from the Linux include folder, not the C library beside it.
python_include="${VELTO_WINDOWS_PYTHON_INCLUDE:-}"
boost_include="${VELTO_WINDOWS_BOOST_INCLUDE:-/usr/include}"
binding_flags=()
if [[ -n "$python_include" && -f "$python_include/Python.h" && -d "$boost_include/boost/python" ]]; then
    mkdir -p "$work/boost-only"
    ln -s "$boost_include/boost" "$work/boost-only/boost"
    binding_flags=(-isystem "$python_include" -isystem "$work/boost-only"
                   -DBOOST_BIND_GLOBAL_PLACEHOLDERS -DBOOST_ALLOW_DEPRECATED_HEADERS -DBOOST_PYTHON_STATIC_LIB)
    sources+=("$root"/src/binding/*.cpp)
else
    echo "check_windows_build: src/binding skipped: set VELTO_WINDOWS_PYTHON_INCLUDE to a Windows Python's" \
         "include folder (and VELTO_WINDOWS_BOOST_INCLUDE to Boost's, if not /usr/include) to check it"
fi

# One compile per source; its diagnostics go to <index>.log, its exit status to <index>.rc.
compile_one() {
    local index="$1" source="$2"
    local mode=(-fsyntax-only) object="$work/$index.o" extra=()
    if [[ "$source" == */src/binding/* ]]; then
        extra=("${binding_flags[@]}")
        object="$work/binding-$index.o"  # compiled, not linked: the DLL would need the Python library
    fi
    ((link)) && mode=(-c -o "$object")
    "$cxx" "${flags[@]}" "${extra[@]}" "${mode[@]}" "$source" >"$work/$index.log" 2>&1
    echo $? >"$work/$index.rc"
}

for index in "${!sources[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
    compile_one "$index" "${sources[$index]}" &
done
wait

failed=()
for index in "${!sources[@]}"; do
    relative="${sources[$index]#"$root"/}"
    if [[ "$(cat "$work/$index.rc")" != 0 ]]; then
        echo "FAIL $relative"
    elif [[ -s "$work/$index.log" ]]; then
        # Warnings count as failures: the Linux build is warning-clean too.
        echo "WARN $relative"
    else
        echo "ok   $relative"
        continue
    fi
    cat "$work/$index.log"
    failed+=("$relative")
done

if ((${#failed[@]} > 0)); then
    echo "check_windows_build: ${#failed[@]} of ${#sources[@]} files failed:"
    printf '  %s\n' "${failed[@]}"
    exit 1
fi
echo "check_windows_build: all ${#sources[@]} files compile against the Windows SDK headers"

if ((link)); then
    if ! "$cxx" -shared -o "$work/velto_core.dll" "$work"/[0-9]*.o -Wl,--no-undefined -static-libgcc -static-libstdc++ \
        -lopengl32 -ld3d11 -ld3d9 -ldxgi -ldxguid -lshlwapi -lshell32 -luser32 -ladvapi32 -lgdi32; then
        echo "check_windows_build: linking against the Windows import libraries failed"
        exit 1
    fi
    echo "check_windows_build: the objects link against the Windows import libraries"
fi
