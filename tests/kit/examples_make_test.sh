#!/bin/sh
# examples_make_test.sh EXAMPLES PILOTRIX KITSIM
set -u
examples=$1 pilotrix=$2 kitsim=$3
out=$(mktemp -d) || exit 1
trap 'rm -rf "$out"' EXIT
failed=0
check() {  # name, SIM, make's status, text stdout or stderr has, failures in the report
    make -s -C "$examples" test SIM="$2" PILOTRIX="$pilotrix" KITSIM="$kitsim" REPORT="$out/$1.xml" \
        >"$out/$1.log" 2>&1
    status=$?
    if [ "$status" -ne "$3" ]; then echo "$1: make ended with $status, not $3"; cat "$out/$1.log"; failed=1; fi
    if ! grep -qF "$4" "$out/$1.log"; then echo "$1: no \"$4\" in its output"; cat "$out/$1.log"; failed=1; fi
    python3 - "$out/$1.xml" "$5" <<'PY' || failed=1
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
cases = root.findall("./testsuite/testcase")
assert root.tag == "testsuites" and len(cases) == 1, "one test case in one suite"
assert cases[0].get("name") == "blink16.mhx", cases[0].get("name")
assert len(cases[0].findall("failure")) == int(sys.argv[2]), ET.tostring(cases[0])
PY
}
check pass pass 0 "all tests passed" 0
check fail fail 2 'pilotrix: test failed: line "assert FAIL at 7" matches "FAIL|panic"' 1
exit $failed
