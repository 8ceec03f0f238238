#!/usr/bin/env bash
# Builds the benchmarks (Release, own build folder) and runs them all, then
# prints every RESULT line as a row of a Markdown table: the measure, its
# goal, PASS or FAIL (n/a for a figure without a goal, as the other
# terminals' rows) and the load average over the run of its benchmark, each
# taken against its floor in the same run. The window's measures run in the
# real window under Xvfb (xcb), the others offscreen.
# Takes about seventeen minutes. Exits 1 when a measure fails its goal.
# Usage: bench/run_all.sh [build-dir]   (default: build-bench beside bench/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" pilotrix-kitsim pilotrix_bench_serial_idle_cpu pilotrix_bench_serial_latency \
  pilotrix_bench_rx_sim pilotrix_bench_rx_steps pilotrix_bench_rx_e2e pilotrix_bench_rx_long_line pilotrix_bench_rx_line_memory pilotrix_bench_rx_bounds pilotrix_bench_download_rate pilotrix_bench_upload_capture pilotrix_bench_remote_rate \
  pilotrix_bench_key_echo pilotrix_bench_peer_rates >/dev/null

# In the real window: the stream, the download, the typed key's echo and
# the other terminals' windows.
window_benches=" rx_e2e download_rate key_echo peer_rates "
in_window=()
if command -v xvfb-run >/dev/null 2>&1; then
  in_window=(env QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24")
else
  echo "xvfb-run is not installed: the window's measures run offscreen, CuteCom is skipped"
fi
for peer in picocom cutecom; do
  command -v "$peer" >/dev/null 2>&1 || echo "$peer is not installed: its rows are skipped"
done

log="$(mktemp /tmp/pilotrix-bench-XXXXXX.log)"
rows="$(mktemp /tmp/pilotrix-bench-XXXXXX.rows)"
trap 'rm -f "$log" "$rows"' EXIT
load1() { cut -d' ' -f1 /proc/loadavg; }
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
started=$SECONDS
for b in serial_idle_cpu serial_latency rx_sim rx_steps rx_long_line rx_line_memory rx_bounds rx_e2e download_rate \
  upload_capture remote_rate key_echo peer_rates; do
  run=()
  [[ "$window_benches" == *" $b "* ]] && run=("${in_window[@]}")
  echo "== $b" | tee -a "$log"
  before="$(load1)"
  : >"$log.part"
  "${run[@]}" "$build/bench/pilotrix_bench_$b" 2>&1 | grep --line-buffered -v -e QStandardPaths -e propagateSizeHints |
    tee -a "$log" "$log.part"
  after="$(load1)"
  grep -E '^RESULT ' "$log.part" | sed "s|^|$before -> $after\t|" >>"$rows" || true
done
rm -f "$log.part"

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //');" \
  "load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after; $(((SECONDS - started) / 60)) min"
echo
echo "| benchmark | figure | goal | result | load |"
echo "|---|---|---|---|---|"
# RESULT name: text (goal ...) PASS|FAIL [machine]
failed=0
while IFS=$'\t' read -r load line; do
  name="${line#RESULT }"; name="${name%%:*}"
  body="${line#*: }"; body="${body% \[*}"
  verdict="n/a"
  [[ "$body" =~ (PASS|FAIL) ]] && verdict="${BASH_REMATCH[1]}"
  [[ "$verdict" == FAIL ]] && failed=1
  goal=""
  [[ "$body" =~ \((goal[^\)]*)\) ]] && goal="${BASH_REMATCH[1]}"
  figure="$(sed -E 's/ ?\((goal|bar)[^)]*\)//g; s/ (PASS|FAIL)//' <<<"$body")"
  echo "| $name | $figure | ${goal#goal } | $verdict | $load |"
done <"$rows"
exit "$failed"
