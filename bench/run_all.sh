#!/usr/bin/env bash
# Builds the benchmarks (Release, own build folder) and runs them all, then
# prints their RESULT lines as a Markdown table. Takes about ten minutes,
# most of it the download at emulated 38400 baud.
# Usage: bench/run_all.sh [build-dir]   (default: build-bench beside bench/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" pilotrix-kitsim pilotrix_bench_serial_idle_cpu pilotrix_bench_serial_latency \
  pilotrix_bench_rx_sim pilotrix_bench_rx_e2e pilotrix_bench_rx_long_line pilotrix_bench_rx_bounds pilotrix_bench_download_rate >/dev/null

log="$(mktemp /tmp/pilotrix-bench-XXXXXX.log)"
for b in serial_idle_cpu serial_latency rx_sim rx_long_line rx_bounds rx_e2e download_rate; do
  echo "== $b" | tee -a "$log"
  "$build/bench/pilotrix_bench_$b" 2>&1 | grep -v -e QStandardPaths -e propagateSizeHints | tee -a "$log"
done

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo
echo "| benchmark | figure | goal | result |"
echo "|---|---|---|---|"
# RESULT name: text (goal ...) PASS|FAIL [machine]
grep -E '^RESULT |\(goal' "$log" | while IFS= read -r line; do
  case "$line" in
    RESULT*)
      name="${line#RESULT }"; name="${name%%:*}"
      body="${line#*: }"; body="${body% \[*}"
      verdict=""
      [[ "$body" =~ (PASS|FAIL) ]] && verdict="${BASH_REMATCH[1]}"
      goal=""
      [[ "$body" =~ \((goal[^\)]*)\) ]] && goal="${BASH_REMATCH[1]}"
      figure="$(sed -E 's/ ?\((goal|bar)[^)]*\)//g; s/ (PASS|FAIL)//' <<<"$body")"
      echo "| $name | $figure | ${goal#goal } | ${verdict:-n/a} |"
      ;;
    *)
      # The serial benchmarks print their own line with a goal.
      name="serial"
      [[ "$line" == idle* || "$line" == device* ]] && name="serial_idle_cpu"
      [[ "$line" == byte* ]] && name="serial_latency"
      goal=""
      [[ "$line" =~ \((goal[^\)]*)\) ]] && goal="${BASH_REMATCH[1]}"
      echo "| $name | $(sed -E 's/ ?\(goal[^)]*\)//' <<<"$line") | ${goal#goal } | see figure |"
      ;;
  esac
done
rm -f "$log"
