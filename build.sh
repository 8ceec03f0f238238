#!/usr/bin/env bash
# One script for every step, from a Debian 12 machine that has only bash.
#   ./build.sh deps    install the Debian packages the build and tests need
#   ./build.sh         deps + configure + build into build/
#   ./build.sh test    deps + build + the whole test suite
#   ./build.sh demo    deps + build + the program against the kit simulator
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}
PACKAGES=(
  cmake ninja-build g++ pkg-config git
  qt6-base-dev libgl-dev libxkbcommon-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core xvfb xauth
)

say() { printf '\n== %s\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else echo "build.sh: need root (or sudo) to install: ${*: -1}" >&2; exit 1
  fi
}

deps() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then return 0; fi
  say "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  deps
  say "configure and build ($BUILD_DIR)"
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$BUILD_DIR"
}

run_tests() {
  build
  say "tests"
  export QT_QPA_PLATFORM=offscreen
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
  local log="$BUILD_DIR/ctest.log" rc=0
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" 2>&1 | tee "$log" || rc=$?
  say "summary"
  grep -E 'tests passed|tests failed' "$log" || true
  local total failed
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n1)
  failed=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n1)
  if [ -n "$total" ]; then echo "$((total - failed)) passed, $failed failed"; fi
  return "$rc"
}

demo() {
  build
  say "demo"
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running under a virtual X server (xvfb-run) for ${DEMO_SECONDS:-20} s."
    DEMO_SECONDS=${DEMO_SECONDS:-20} exec xvfb-run -a "$0" demo-run
  fi
  demo_run
}

# The 16-bit kit simulator on a pseudo-terminal as COM1, and the program
# connected to it. Closing the window ends the simulator too.
DEMO_DIR="" DEMO_SIM=""
demo_cleanup() {
  if [ -n "$DEMO_SIM" ]; then kill "$DEMO_SIM" 2>/dev/null; wait "$DEMO_SIM" 2>/dev/null || true; fi
  if [ -n "$DEMO_DIR" ]; then rm -rf "$DEMO_DIR"; fi
}

demo_run() {
  local link
  DEMO_DIR=$(mktemp -d)
  link="$DEMO_DIR/kit16"
  trap demo_cleanup EXIT
  "$BUILD_DIR/pilotrix-kitsim" --kit 16 --link "$link" --trace "$DEMO_DIR/kit-trace.jsonl" &
  DEMO_SIM=$!
  for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
  echo "Kit simulator on $link; Pilotrix connects to it as COM1, downloads examples/blink16.mhx and runs it."
  local args=(1 -SK16 -R "$PWD/examples/blink16.mhx")
  if [ -n "${DEMO_SECONDS:-}" ]; then
    PILOTRIX_COM1="$link" timeout "$DEMO_SECONDS" "$BUILD_DIR/pilotrix" "${args[@]}" || [ $? -eq 124 ]
  else
    PILOTRIX_COM1="$link" "$BUILD_DIR/pilotrix" "${args[@]}"
  fi
}

case "${1:-build}" in
  deps) deps ;;
  build|"") build ;;
  test) run_tests ;;
  demo) demo ;;
  demo-run) demo_run ;;
  *) echo "usage: $0 [deps|build|test|demo]" >&2; exit 2 ;;
esac
