#!/usr/bin/env bash
# One script for every step, from a Debian 12 machine that has only bash.
#   ./build.sh deps    install the Debian packages the build and tests need
#   ./build.sh         deps + configure + build into build/
#   ./build.sh test    deps + build + the whole test suite, then again built
#                      with AddressSanitizer and UBSan (build-asan/), then a
#                      short run of each fuzz target
#   ./build.sh fuzz [seconds]   each libFuzzer target for that long (60)
#   ./build.sh demo    deps + build the program and the kit simulator (nothing
#                      else), then the program against the simulator
#   ./build.sh package the Debian package dist/pilotrix_<version>_<arch>.deb,
#                      built from a copy of the tree, checked by lintian
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}
# What the program and the kit simulator are built from; debian/control's
# Build-Depends are these (a test holds the two together).
BUILD_PACKAGES=(
  cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libxkbcommon-dev libxcb1-dev
  libelf-dev
  libtelnet-dev
)
PACKAGES=(
  "${BUILD_PACKAGES[@]}" g++ git make python3
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core xvfb xauth dbus-x11
  clang libclang-rt-14-dev desktop-file-utils appstream groff-base
  bash-completion
  python3-pyatspi at-spi2-core x11-utils libxtst6
  ser2net
)
# What ./build.sh package needs besides.
PACKAGE_TOOLS=(dpkg-dev debhelper devscripts lintian g++)

say() { printf '\n== %s\n' "$*"; }

# A compiler cache speeds up rebuilds where one is installed; never required.
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else echo "build.sh: need root (or sudo) to install: ${*: -1}" >&2; exit 1
  fi
}

# Installs the packages named, by default PACKAGES, that are missing.
deps() {
  local missing=() p
  if [ $# -eq 0 ]; then set -- "${PACKAGES[@]}"; fi
  for p in "$@"; do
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

# Warnings are errors in the test builds (what CI runs); a plain build
# leaves the setting as it is, off in a new build folder.
WERROR_ARGS=()

# Qt wants a runtime folder of the user's own (mode 0700) and warns on
# stderr without one; where the session gives none, the build steps and the
# tests get a private one, removed at the end.
RUNTIME_DIR=""
runtime_dir() {
  if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && [ -O "$XDG_RUNTIME_DIR" ] &&
    [ "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700 ]; then return 0; fi
  RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/pilotrix-runtime.XXXXXX")
  chmod 0700 "$RUNTIME_DIR"
  export XDG_RUNTIME_DIR=$RUNTIME_DIR
}
cleanup_runtime_dir() {
  if [ -n "$RUNTIME_DIR" ]; then rm -rf "$RUNTIME_DIR"; fi
}

# Configures $BUILD_DIR once and builds the targets given, or all of them.
build() {
  deps
  runtime_dir
  say "configure and build ($BUILD_DIR${1:+: $*})"
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" "${WERROR_ARGS[@]}"
  elif [ ${#WERROR_ARGS[@]} -gt 0 ]; then
    cmake -S . -B "$BUILD_DIR" "${WERROR_ARGS[@]}" >/dev/null
  fi
  if [ $# -gt 0 ]; then cmake --build "$BUILD_DIR" --target "$@"
  else cmake --build "$BUILD_DIR"
  fi
}

# Runs ctest in $1 and prints a summary; returns ctest's status. A test
# without a time-out of its own gets CTEST_TIMEOUT seconds, so a hang is a
# failed test and not a stuck run.
ALL_PASSED=0 ALL_FAILED=0 ALL_SKIPPED=0
ctest_in() {
  local dir=$1 log="$1/ctest.log" rc=0
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout "${CTEST_TIMEOUT:-120}" 2>&1 | tee "$log" || rc=$?
  say "summary ($dir)"
  grep -E 'tests passed|tests failed' "$log" || true
  local total failed skipped
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n1)
  failed=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n1)
  # ctest counts a skipped test among the passed ones and lists it apart.
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log" || true)
  if [ -n "$total" ]; then
    echo "$((total - failed - skipped)) passed, $failed failed, $skipped skipped"
    ALL_PASSED=$((ALL_PASSED + total - failed - skipped))
    ALL_FAILED=$((ALL_FAILED + failed))
    ALL_SKIPPED=$((ALL_SKIPPED + skipped))
  fi
  return "$rc"
}

# The sanitizers stop at the first finding, leaks included.
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
SAN_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
# GCC 12 at -O1 with the sanitizers' checks inlined sees std::regex's own
# std::function members as maybe uninitialized; the warning is kept in the
# other builds, where it means something.
SAN_CXX_FLAGS="$SAN_FLAGS -Wno-maybe-uninitialized"

build_asan() {
  say "configure and build with AddressSanitizer and UBSan (build-asan)"
  if [ ! -f build-asan/build.ninja ]; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" "${LAUNCHER[@]}" \
      -DPILOTRIX_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$SAN_CXX_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$SAN_FLAGS" \
      -DPILOTRIX_WERROR=ON
  else
    cmake -S . -B build-asan -DPILOTRIX_WERROR=ON >/dev/null
  fi
  cmake --build build-asan
}

FUZZ_TARGETS=(receive download text_file command_line closing elf)

build_fuzz() {
  say "configure and build the fuzz targets (build-fuzz, clang)"
  if [ ! -f build-fuzz/build.ninja ]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPILOTRIX_FUZZ=ON -DPILOTRIX_BUILD_TESTS=OFF -DPILOTRIX_BUILD_BENCH=OFF \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DPILOTRIX_WERROR=ON
  else
    cmake -S . -B build-fuzz -DPILOTRIX_WERROR=ON >/dev/null
  fi
  cmake --build build-fuzz --target pilotrix_fuzz_all
}

# Each target for $1 seconds, starting from the seeds in fuzz/corpus/<t>;
# what it learns stays in build-fuzz/corpus/<t>, a finding in
# build-fuzz/findings/.
run_fuzz() {
  local seconds=${1:-60} failed=() t extra
  build_fuzz
  mkdir -p build-fuzz/findings
  for t in "${FUZZ_TARGETS[@]}"; do
    say "fuzz $t for ${seconds} s"
    mkdir -p "build-fuzz/corpus/$t"
    extra=()
    if [ "$t" = text_file ]; then extra=(-max_len=140000); fi
    local rc_t=0
    rm -rf build-fuzz/tmp && mkdir -p build-fuzz/tmp
    (cd build-fuzz && TMPDIR="$PWD/tmp" "./fuzz/pilotrix_fuzz_$t" "corpus/$t" "../fuzz/corpus/$t" \
      -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
      -artifact_prefix="findings/$t-" "${extra[@]}" >"fuzz-$t.log" 2>&1) || rc_t=$?
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::(number_of_executed_units|peak_rss_mb))' "build-fuzz/fuzz-$t.log" || true
    if [ "$rc_t" -ne 0 ]; then
      tail -n 40 "build-fuzz/fuzz-$t.log"
      failed+=("$t")
    fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz findings in: ${failed[*]} (see build-fuzz/findings/ and build-fuzz/fuzz-<target>.log)" >&2
    return 1
  fi
}

run_tests() {
  WERROR_ARGS=(-DPILOTRIX_WERROR=ON)
  build
  say "tests"
  export QT_QPA_PLATFORM=offscreen
  local rc=0
  ctest_in "$BUILD_DIR" || rc=$?
  build_asan
  say "tests with AddressSanitizer and UBSan"
  ctest_in build-asan || rc=$?
  local fuzz_rc=0
  run_fuzz "${FUZZ_SECONDS:-20}" || fuzz_rc=$?
  [ "$fuzz_rc" -eq 0 ] || rc=$fuzz_rc
  say "overall: normal and sanitizer builds; fuzz targets $([ "$fuzz_rc" -eq 0 ] && echo 'found nothing' || echo 'FOUND something, see above')"
  echo "$ALL_PASSED passed, $ALL_FAILED failed, $ALL_SKIPPED skipped"
  return "$rc"
}

# The demo runs the program and the simulator, so it builds only them.
demo() {
  build pilotrix pilotrix-kitsim
  say "demo"
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    demo_headless
  else
    demo_run
  fi
}

# The 16-bit kit simulator on a pseudo-terminal as COM1, and the program
# connected to it. Closing the window ends the simulator too.
DEMO_DIR="" DEMO_SIM=""
demo_cleanup() {
  if [ -n "$DEMO_SIM" ]; then kill "$DEMO_SIM" 2>/dev/null; wait "$DEMO_SIM" 2>/dev/null || true; fi
  if [ -n "$DEMO_DIR" ]; then rm -rf "$DEMO_DIR"; fi
}

demo_run() {
  local link status=0
  runtime_dir
  DEMO_DIR=$(mktemp -d)
  link="$DEMO_DIR/kit16"
  "$BUILD_DIR/pilotrix-kitsim" --kit 16 --link "$link" --trace "$DEMO_DIR/kit-trace.jsonl" &
  DEMO_SIM=$!
  for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
  echo "Kit simulator on $link; Pilotrix connects to it as COM1, downloads examples/blink16.mhx and runs it."
  local args=(1 -SK16 -R "$PWD/examples/blink16.mhx") run=()
  if [ -n "${DEMO_SECONDS:-}" ]; then run=(timeout "$DEMO_SECONDS"); fi
  # The program's word that the display cannot be opened is kept back: its
  # advice is for a user of the program, and the demo goes on without one.
  local filter
  exec 4> >(tee "$DEMO_DIR/stderr" | grep -v '^pilotrix: no display (' >&2)
  filter=$!
  PILOTRIX_COM1="$link" "${run[@]}" "$BUILD_DIR/pilotrix" "${args[@]}" 2>&4 || status=$?
  exec 4>&-
  wait "$filter" 2>/dev/null || true
  if [ "$status" -eq 1 ] && grep -q '^pilotrix: no display (' "$DEMO_DIR/stderr"; then
    local why
    why=$(sed -n 's/^pilotrix: no display (\(.*\)):.*/\1/p' "$DEMO_DIR/stderr" | head -n1)
    demo_cleanup
    DEMO_DIR="" DEMO_SIM=""
    demo_headless "$why"
    return
  fi
  [ "$status" -eq 0 ] || [ "$status" -eq 124 ] || exit "$status"
}

# Without a display (or with one that cannot be opened, $1 saying why):
# the same job with -C, as a script or CI machine runs it; then what the
# kit printed after Go, and the outcome.
demo_headless() {
  local link status=0
  DEMO_DIR=$(mktemp -d)
  link="$DEMO_DIR/kit16"
  "$BUILD_DIR/pilotrix-kitsim" --kit 16 --link "$link" --trace "$DEMO_DIR/kit-trace.jsonl" >/dev/null &
  DEMO_SIM=$!
  for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
  if [ -n "${1:-}" ]; then echo "The display cannot be opened ($1): running without a window. Kit simulator on $link as COM1;"
  else echo "No display found: running without a window. Kit simulator on $link as COM1;"
  fi
  echo "pilotrix 1 -SK16 -R -C examples/blink16.mhx downloads the example and runs it."
  PILOTRIX_COM1="$link" "$BUILD_DIR/pilotrix" 1 -SK16 -R -C "$PWD/examples/blink16.mhx" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "Demo FAILED: pilotrix ended with status $status (see pilotrix --help)." >&2
    exit "$status"
  fi
  # The kit runs the program after Pilotrix has gone; give it a moment.
  for _ in $(seq 30); do grep -q 'Program finished' "$DEMO_DIR/kit-trace.jsonl" && break; sleep 0.1; done
  echo "The kit printed after Go:"
  awk 'index($0, "\"to_kit\"") && index($0, "\"hex\":\"67\"") { go = 1; next }
       go && index($0, "\"from_kit\"") {
         t = $0; sub(/.*"text":"/, "", t); sub(/"}$/, "", t)
         gsub(/\\u000d/, "", t); gsub(/\\u000a/, "\n", t); printf "%s", t }' "$DEMO_DIR/kit-trace.jsonl" |
    sed -e '/^[[:space:]]*$/d' -e 's/^/  /'
  echo
  if grep -q '"text":"CRC32=' "$DEMO_DIR/kit-trace.jsonl"; then
    echo "Demo OK: the download and the run succeeded (pilotrix ended with status 0)."
  else
    echo "Demo FAILED: the kit did not print the image's checksum." >&2
    exit 1
  fi
}

# The package is built from a copy of the tree (its files as git knows
# them, or all but the build folders), so the tree stays as it was; the
# .deb lands in dist/.
PACKAGE_OUT=${PACKAGE_OUT:-dist} PACKAGE_WORK=""
package() {
  deps "${BUILD_PACKAGES[@]}" "${PACKAGE_TOOLS[@]}"
  local version changelog arch work src
  version=$(sed -n 's/^project(pilotrix VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
  changelog=$(dpkg-parsechangelog -l debian/changelog -S Version)
  if [ "$version" != "$changelog" ]; then
    echo "build.sh: debian/changelog is at $changelog, CMakeLists.txt at $version: give debian/changelog an entry for $version" >&2
    exit 1
  fi
  arch=$(dpkg --print-architecture)
  work=$(mktemp -d)
  PACKAGE_WORK=$work
  src="$work/pilotrix-$version"
  mkdir -p "$src"
  say "copy the tree to $src"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
      [ -e "$f" ] && printf '%s\0' "$f"; done | tar --null -T - -cf - | tar -C "$src" -xf -
  else
    tar --exclude=./build --exclude='./build-*' --exclude="./$PACKAGE_OUT" -cf - . | tar -C "$src" -xf -
  fi
  say "dpkg-buildpackage ($src)"
  (cd "$src" && DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)} dpkg-buildpackage -us -uc -b)
  local deb="pilotrix_${version}_${arch}.deb"
  say "lintian $deb"
  local lint_rc=0
  lintian --display-info --pedantic "$work/$deb" >"$work/lintian.log" 2>&1 || lint_rc=$?
  cat "$work/lintian.log"
  if [ "$lint_rc" -ne 0 ] || grep -q '^E: ' "$work/lintian.log"; then
    echo "build.sh: lintian reports errors on $deb (status $lint_rc, above)" >&2
    exit 1
  fi
  [ -s "$work/lintian.log" ] || echo "lintian: nothing to report"
  mkdir -p "$PACKAGE_OUT"
  cp "$work/$deb" "$PACKAGE_OUT/"
  # apt takes a file for a package name only when its path has a slash in front.
  local at="$PACKAGE_OUT/$deb"
  [[ "$at" == /* ]] || at="./$at"
  say "package: $PACKAGE_OUT/$deb (install it with: sudo apt install $at)"
}

on_exit() {
  demo_cleanup
  cleanup_runtime_dir
  if [ -n "$PACKAGE_WORK" ]; then rm -rf "$PACKAGE_WORK"; fi
}
trap on_exit EXIT
case "${1:-build}" in
  deps) deps ;;
  build|"") build ;;
  test) run_tests ;;
  fuzz) deps; run_fuzz "${2:-60}" ;;
  demo) demo ;;
  demo-run) demo_run ;;
  package) package ;;
  *) echo "usage: $0 [deps|build|test|fuzz [seconds]|demo|package]" >&2; exit 2 ;;
esac
