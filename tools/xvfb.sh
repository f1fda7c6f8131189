# Sourced by the run scripts: starts a private Xvfb, exports its display as VELTO_TEST_XDISPLAY,
# and ends it when the calling script exits. Tests that need a window set DISPLAY from it;
# everything else runs headless.
velto_start_xvfb() {
  local fdfile
  fdfile="$(mktemp)"
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 3>"$fdfile" >/dev/null 2>&1 &
  VELTO_XVFB_PID=$!
  trap 'kill "$VELTO_XVFB_PID" 2>/dev/null || true; wait "$VELTO_XVFB_PID" 2>/dev/null || true' EXIT
  local waited=0
  while [ ! -s "$fdfile" ] && [ $waited -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
  if [ ! -s "$fdfile" ]; then
    echo "Xvfb did not start" >&2
    rm -f "$fdfile"
    return 1
  fi
  export VELTO_TEST_XDISPLAY=":$(head -n1 "$fdfile")"
  rm -f "$fdfile"
}
