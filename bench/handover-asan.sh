#!/usr/bin/env bash
# Runs the hand-over tests (links from a later copy that wait on the user, and the instance
# socket's other cases) against a glimra built with AddressSanitizer, in a build folder of
# its own, and prints what the sanitizer reported. A use of freed memory under the socket's
# handler shows here at once, where a plain build may survive it.
# Usage: bench/handover-asan.sh   (GLIMRA_ASAN_BUILD_DIR, default build-asan; GLIMRA_JOBS)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${GLIMRA_ASAN_BUILD_DIR:-build-asan}
flags="-fsanitize=address -fno-omit-frame-pointer"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" \
  ${GLIMRA_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" --parallel "${GLIMRA_JOBS:-$(nproc)}" --target glimra glimra-screencapture test_app_x11

reports=$(mktemp -d)
# Qt's and the libraries' own allocations that live to the end are not what is looked for here.
export ASAN_OPTIONS="detect_leaks=0:log_path=$reports/asan:abort_on_error=0"
status=0
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- bash -c '
  wmhome=$(mktemp -d)
  if [ -f /etc/jwm/system.jwmrc ]; then
    sed "s#<MoveMode>#<MoveMode mask=\"4\">#" /etc/jwm/system.jwmrc >"$wmhome/.jwmrc"
  fi
  HOME="$wmhome" jwm >/dev/null 2>&1 &
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  QT_QPA_PLATFORM=xcb "$0"/tests/test_app_x11 --gtest_filter="HandOver.*:SingleInstance.*"
' "$dir" || status=$?

found=$(cat "$reports"/asan.* 2>/dev/null | grep -c "^==[0-9]*==ERROR" || true)
echo "AddressSanitizer reports: $found"
cat "$reports"/asan.* 2>/dev/null | grep -A30 "^==[0-9]*==ERROR" | head -200 || true
rm -rf "$reports"
echo "tests exit status: $status"
[ "$status" -eq 0 ] && [ "$found" -eq 0 ]
