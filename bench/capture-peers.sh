#!/usr/bin/env bash
# Times a full-screen capture to a PNG file as cold processes on one Xvfb screen
# (1920x1080x24): glimra-screencapture against scrot, maim and ImageMagick's import, once
# with a text-like picture on screen and once with a photo-like one. Prints each median and
# Glimra's ratio to the fastest peer, then runs bench_CaptureBench (shm against GetImage).
# Usage: bench/capture-peers.sh [runs]   (build first: scripts/build Release)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${GLIMRA_BUILD_DIR:-build}
runs=${1:-21}

# The peers are installed for this comparison only; they are not build or test dependencies.
need=()
for p in scrot maim imagemagick xvfb; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
[ -x "$build/src/glimra-screencapture" ] || { echo "build first: scripts/build Release" >&2; exit 1; }

work=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
# A private server that picks its own display number (no race with other servers), and that
# does not reset when its last client leaves (a reset would drop the picture on the root).
mkfifo "$work/displayfd"
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp -noreset 5>"$work/displayfd" 2>"$work/xvfb.log" &
xvfb=$!
read -r number < "$work/displayfd"
export DISPLAY=":$number"
tool="$root/$build/src/glimra-screencapture"
convert_cmd=$(command -v convert-im6.q16 || command -v convert)

# Pictures: a page of small text, and a smooth colourful noise field that compresses like a photo.
text_source=/usr/share/common-licenses/GPL-3
[ -r "$text_source" ] || text_source="$root/ARCHITECTURE.md"
head -c 20000 "$text_source" > "$work/source.txt"
fold -w 260 "$work/source.txt" | sed -n 1,80p > "$work/text.txt"
"$convert_cmd" -size 1920x1080 xc:white -fill black -pointsize 12 -annotate +8+14 "$(cat "$work/text.txt")" -depth 8 "$work/text.png"
"$convert_cmd" -size 1920x1080 -seed 7 plasma:fractal -blur 0x1 -attenuate 0.6 +noise Gaussian -depth 8 "$work/photo.png"

now_us() { date +%s%N | cut -c1-16; }

median_ms() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f", m/1000}'; }

time_runs() { # name command...
  local name=$1; shift
  local out="$work/out-$name.png" times=()
  "$@" "$out" >/dev/null 2>&1 || true # warm the page cache once
  for _ in $(seq 1 "$runs"); do
    rm -f "$out"
    local s e
    s=$(now_us); "$@" "$out" >/dev/null 2>&1; e=$(now_us)
    [ -s "$out" ] || { echo "$name wrote no file" >&2; return 1; }
    times+=($((e - s)))
  done
  printf '%s\n' "${times[@]}" | median_ms
}

for picture in text photo; do
  # display exits non-zero after setting the root background; the grab below checks it took.
  display -window root "$work/$picture.png" 2>/dev/null || true
  "$tool" -x -R0,0,1920,1080 "$work/check.png" 2>/dev/null
  rmse=$(compare-im6.q16 -metric RMSE "$work/check.png" "$work/$picture.png" null: 2>&1 | sed 's/.*(\(.*\)).*/\1/' || true)
  awk -v e="$rmse" 'BEGIN { exit !(e != "" && e < 0.02) }' ||
    { echo "the $picture picture did not reach the screen (rmse $rmse)" >&2; exit 1; }
  echo "== $picture-like picture ($(stat -c %s "$work/$picture.png") bytes as a default PNG), median of $runs cold runs"
  g=$(time_runs glimra "$tool" -x -R0,0,1920,1080)
  s=$(time_runs scrot scrot -o)
  m=$(time_runs maim maim)
  i=$(time_runs import import -window root)
  best=$(printf '%s\n%s\n%s\n' "$s" "$m" "$i" | sort -n | head -1)
  printf '  glimra-screencapture %8s ms  (%s bytes)\n' "$g" "$(stat -c %s "$work/out-glimra.png")"
  printf '  scrot -o             %8s ms  (%s bytes)\n' "$s" "$(stat -c %s "$work/out-scrot.png")"
  printf '  maim                 %8s ms  (%s bytes)\n' "$m" "$(stat -c %s "$work/out-maim.png")"
  printf '  import -window root  %8s ms  (%s bytes)\n' "$i" "$(stat -c %s "$work/out-import.png")"
  awk -v g="$g" -v b="$best" 'BEGIN { printf "  ratio to the fastest peer: %.2f\n", g / b }'
done

if [ -x "$root/$build/bench/bench_CaptureBench" ]; then
  echo "== in-process grab (photo-like picture on screen)"
  "$root/$build/bench/bench_CaptureBench" --benchmark_min_time=0.5
fi
