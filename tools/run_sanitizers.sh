#!/usr/bin/env bash
# The test command's sanitizer runs, with the private Xvfb of the caller (VELTO_TEST_XDISPLAY):
#   - AddressSanitizer and UndefinedBehaviorSanitizer: every C++ suite (CTest), then the Python
#     suite but the lock races (their 67 ms waits the slowdown can miss), the runtimes preloaded
#     into the interpreter;
#   - ThreadSanitizer: the threaded parts, the texture-memory hand-over server (test_d3d), the
#     GStreamer elements and the package's receivers across threads (their Python tests).
# Each tree is built beside the main one ("<build>-asan", "<build>-tsan") without the benchmarks,
# the TSan tree with only the targets those runs use.
# Usage: run_sanitizers.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
asan="$build-asan"
tsan="$build-tsan"
jobs="$(nproc)"
started=$SECONDS

configure() {
  cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_BENCHMARKS=OFF "${@:2}" >/dev/null
}

configure "$asan" -DVELTO_SANITIZE=ON -DVELTO_SANITIZE_THREAD=OFF
cmake --build "$asan" -j"$jobs" >/dev/null
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan" --output-on-failure -j"$jobs" --timeout 600
echo "sanitizers: AddressSanitizer and UndefinedBehaviorSanitizer, C++ suites passed"
(
  cd "$root"
  LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  VELTO_BUILD_DIR="$asan" PYTHONPATH="$asan/python" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider -n "$jobs" --timeout 600 -m "not alone" tests/python
)

configure "$tsan" -DVELTO_SANITIZE=OFF -DVELTO_SANITIZE_THREAD=ON
cmake --build "$tsan" -j"$jobs" --target test_d3d velto_test_helper VeltoSDK velto_native gstvelto velto_package_panel >/dev/null
export TSAN_OPTIONS="suppressions=$root/tests/sanitizer/tsan.supp halt_on_error=1 second_deadlock_stack=1"
"$tsan/tests/test_d3d" --gtest_brief=1
echo "sanitizers: ThreadSanitizer, test_d3d passed"
(
  cd "$root"
  LD_PRELOAD="$(gcc -print-file-name=libtsan.so)" VELTO_BUILD_DIR="$tsan" PYTHONPATH="$tsan/python" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider -n "$jobs" --timeout 600 -m "not alone" \
    tests/python/test_gstreamer.py tests/python/test_velto_package.py
)
echo "sanitizers: done in $(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s"
