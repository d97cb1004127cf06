#!/usr/bin/env bash
# Times the capture road from outside on a private Xvfb screen (1920x1080x24) with a window
# manager: hotkey to saved PNG and hotkey to editor shown for glimra, command to file for scrot
# (and flameshot when it is installed). Keys are pressed through XTest, so each clock starts at the
# press. The summary at the end gives glimra's figures as ratios to scrot's hotkey in the same run
# and where glimra's time goes (steps from GLIMRA_ROAD_TRACE).
# Usage: bench/road-peers.sh   (build first: scripts/build Release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${GLIMRA_BUILD_DIR:-build}
[ -x "$build/bench/bench_RoadBench" ] || { echo "build first: scripts/build Release" >&2; exit 1; }
# The peers get their hotkeys the way their users give them one: a binding of the window
# manager that starts the program (Shift+Ctrl+3 runs scrot, Shift+Ctrl+4 flameshot).
export GLIMRA_PEER_SHOTS=$(mktemp -d)
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- bash -c '
  wmhome=$(mktemp -d)
  cat > "$wmhome/.jwmrc" <<JWM
<?xml version="1.0"?>
<JWM>
  <Include>/etc/jwm/system.jwmrc</Include>
  <Key mask="SC" key="3">exec:scrot $GLIMRA_PEER_SHOTS/scrot/shot.png</Key>
  <Key mask="SC" key="4">exec:flameshot full -p $GLIMRA_PEER_SHOTS/flameshot</Key>
</JWM>
JWM
  HOME=$wmhome jwm >/dev/null 2>&1 &
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  "$0"/bench/bench_RoadBench --benchmark_counters_tabular=true ${GLIMRA_BENCH_ARGS:-}
' "$build"
