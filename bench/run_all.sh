#!/usr/bin/env bash
# Builds the benchmarks (Release, own build folder) and runs them all, then
# prints every RESULT line as a row of a Markdown table: the measure, its
# goal and PASS or FAIL, each taken against its floor in the same run.
# Takes about ten minutes. Exits 1 when a measure fails its goal.
# Usage: bench/run_all.sh [build-dir]   (default: build-bench beside bench/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" pilotrix-kitsim pilotrix_bench_serial_idle_cpu pilotrix_bench_serial_latency \
  pilotrix_bench_rx_sim pilotrix_bench_rx_steps pilotrix_bench_rx_e2e pilotrix_bench_rx_long_line pilotrix_bench_rx_line_memory pilotrix_bench_rx_bounds pilotrix_bench_download_rate pilotrix_bench_upload_capture pilotrix_bench_remote_rate >/dev/null

log="$(mktemp /tmp/pilotrix-bench-XXXXXX.log)"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
for b in serial_idle_cpu serial_latency rx_sim rx_steps rx_long_line rx_line_memory rx_bounds rx_e2e download_rate upload_capture remote_rate; do
  echo "== $b" | tee -a "$log"
  "$build/bench/pilotrix_bench_$b" 2>&1 | grep -v -e QStandardPaths -e propagateSizeHints | tee -a "$log"
done

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //');" \
  "load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
echo
echo "| benchmark | figure | goal | result |"
echo "|---|---|---|---|"
# RESULT name: text (goal ...) PASS|FAIL [machine]
failed=0
while IFS= read -r line; do
  name="${line#RESULT }"; name="${name%%:*}"
  body="${line#*: }"; body="${body% \[*}"
  verdict="n/a"
  [[ "$body" =~ (PASS|FAIL) ]] && verdict="${BASH_REMATCH[1]}"
  [[ "$verdict" == FAIL ]] && failed=1
  goal=""
  [[ "$body" =~ \((goal[^\)]*)\) ]] && goal="${BASH_REMATCH[1]}"
  figure="$(sed -E 's/ ?\((goal|bar)[^)]*\)//g; s/ (PASS|FAIL)//' <<<"$body")"
  echo "| $name | $figure | ${goal#goal } | $verdict |"
done < <(grep -E '^RESULT ' "$log")
rm -f "$log"
exit "$failed"
