#!/usr/bin/env bash
# Runs every GoogleTest binary of a build folder whole, one process per binary, several at once;
# prints a failing binary's output and fails if any failed. Usage: run_suites_whole.sh BUILD_DIR
set -uo pipefail
build="$1"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
run_one() {
    local suite="$1" logs="$2"
    local log="$logs/$(basename "$suite").log"
    if timeout 600 "$suite" --gtest_brief=1 >"$log" 2>&1; then return 0; fi
    echo "=== $(basename "$suite") run whole failed:"
    cat "$log"
    return 1
}
export -f run_one
status=0
find "$build/tests" -maxdepth 1 -name 'test_*' -type f -executable -print0 |
  xargs -0 -P "$(nproc)" -I{} bash -c 'run_one "$1" "$2"' _ {} "$logs" || status=1
[ "$status" -eq 0 ] && echo "every GoogleTest binary passed run whole"
exit "$status"
