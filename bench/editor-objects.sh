#!/usr/bin/env bash
# Runs bench_EditorObjectsBench (the cost of each object to a running editor, timed from outside)
# on a private Xvfb screen (1920x1080x24) with the window manager the tests use.
# Usage: bench/editor-objects.sh [benchmark options]   (build first: scripts/build Release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${GLIMRA_BUILD_DIR:-build}
[ -x "$build/bench/bench_EditorObjectsBench" ] || { echo "build first: scripts/build Release" >&2; exit 1; }
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- bash -c '
  wmhome=$(mktemp -d)
  HOME=$wmhome jwm >/dev/null 2>&1 &
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  build=$1
  shift
  "$build"/bench/bench_EditorObjectsBench --benchmark_counters_tabular=true "$@"
' bash "$build" "$@"
