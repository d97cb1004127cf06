#!/usr/bin/env bash
# Times the capture road from outside on a private Xvfb screen (1920x1080x24) with a window
# manager: hotkey to saved PNG and hotkey to editor shown for glimra, command to file for scrot
# (and flameshot when it is installed). Usage: bench/road-peers.sh   (build first: scripts/build Release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${GLIMRA_BUILD_DIR:-build}
[ -x "$build/bench/bench_RoadBench" ] || { echo "build first: scripts/build Release" >&2; exit 1; }
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- bash -c '
  HOME=$(mktemp -d) jwm >/dev/null 2>&1 &
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  "$0"/bench/bench_RoadBench --benchmark_counters_tabular=true ${GLIMRA_BENCH_ARGS:-}
' "$build"
