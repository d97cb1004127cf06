#!/usr/bin/env bash
# Glimra's PNG save against scrot (grab + imlib2 PNG encoder + write) on the same pictures,
# shown full-screen on a private Xvfb. Usage: bench/output-peer.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${GLIMRA_BUILD_DIR:-build}/bench/bench_OutputBench
runs=${1:-5}
command -v scrot >/dev/null || { echo "scrot is not installed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

one() { # kind height
  local kind=$1 h=$2 w=$(( $2 * 16 / 9 ))
  "$bench" --picture "$kind" "$h" "$work/pic.png" 2>/dev/null
  xvfb-run -a -s "-screen 0 ${w}x${h}x24 -nolisten tcp" bash -c '
    set -e
    "$0" --show "$1/pic.png" & show=$!
    sleep 1.5
    times=()
    for i in $(seq 1 "$2"); do
      s=$(date +%s%N); scrot -o "$1/scrot.png"; e=$(date +%s%N)
      times+=($(( (e - s) / 1000 )))
    done
    kill $show
    printf "%s\n" "${times[@]}" | sort -n | awk "{a[NR]=\$1} END {printf \"%.1f\", a[int((NR+1)/2)]/1000}" > "$1/scrot.ms"
  ' "$bench" "$work" "$runs"
  read -r _ ours size < <("$bench" --save "$work/scrot.png" "$runs" 2>/dev/null | grep "^RESULT")
  local scrot_ms scrot_size
  scrot_ms=$(cat "$work/scrot.ms")
  scrot_size=$(stat -c %s "$work/scrot.png")
  awk -v k="$kind" -v w="$w" -v h="$h" -v sm="$scrot_ms" -v ss="$scrot_size" -v om="$ours" -v os="$size" \
    'BEGIN { printf "%4dx%-4d %-5s  scrot %7.1f ms %9d B   glimra save %7.1f ms %9d B   speed %.1fx  size %+.1f%%\n",
             w, h, k, sm, ss, om, os, sm / om, 100 * (os / ss - 1) }'
}

echo "scrot's time includes its X grab; Glimra's is encode + write + sync + mark of the same pixels."
for h in 1080 2160; do
  for kind in text photo; do one "$kind" "$h"; done
done
