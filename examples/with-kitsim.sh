#!/bin/sh
# with-kitsim.sh [kit simulator options] -- command...
# Runs the command with COM1 on a simulated kit, and ends with its status.
set -u
KITSIM=${KITSIM:-pilotrix-kitsim}
dir=$(mktemp -d) || exit 1
args=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    args="$args '$(printf %s "$1" | sed "s/'/'\\\\''/g")'"
    shift
done
[ $# -gt 0 ] && shift
eval "exec \"\$KITSIM\" --link \"\$dir/kit\" $args" >/dev/null &
sim=$!
i=0
while [ ! -e "$dir/kit" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
PILOTRIX_COM1="$dir/kit" "$@"
status=$?
kill "$sim" 2>/dev/null
wait "$sim" 2>/dev/null
rm -rf "$dir"
exit $status
