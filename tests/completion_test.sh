#!/usr/bin/env bash
# The bash completion of pilotrix and pilotrix-kitsim, driven through bash as
# readline would call it: COMP_WORDS and COMP_CWORD set, the completion
# function called, COMPREPLY read.
#   completion_test.sh COMPLETION_FILE PILOTRIX KITSIM
set -u
completion=$(realpath -- "$1") pilotrix=$(realpath -- "$2") kitsim=$(realpath -- "$3")
failures=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files/sub" "$work/files/fw.d"
for f in prog.mhx Prog.S19 app.elf kit8.hex flash.cnv notes.txt README "with space.mhx" sub/inner.mhx \
    sub/inner.txt; do
    : >"$work/files/$f"
done

# What the completion offers for the words given (the last is the one being
# completed), one per line, sorted.
complete_words() {
    (
        cd "$work/files" || exit 1
        # shellcheck disable=SC1090
        source "$completion"
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        case $(basename -- "$1") in
            pilotrix-kitsim) _pilotrix_kitsim ;;
            *) _pilotrix ;;
        esac
        printf '%s\n' "${COMPREPLY[@]}"
    ) | sed '/^$/d' | LC_ALL=C sort
}

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# exact EXPECTED WORDS...: the offer is exactly the words of EXPECTED
# (separated by commas).
exact() {
    local want=$1 got
    shift
    got=$(complete_words "$@")
    want=$(tr ',' '\n' <<<"$want" | sed '/^$/d' | LC_ALL=C sort)
    [ "$got" = "$want" ] || fail "$(printf '[%s] ' "${@:2}"): offered"$'\n'"$got"$'\n'"expected"$'\n'"$want"
}

# Exact offers: the forms of a kind of option, COM numbers, program files
# by their extensions in any case, folders, and what an option's value is.
P=$pilotrix K=$kitsim
exact '-SK16,-SK32,-SK8' "$P" -S
exact '-I1200,-I19200,-I2400,-I300,-I38400,-I4800,-I9600' "$P" -I
exact '-I1200,-I19200' "$P" 1 -I1
exact '--version' "$P" --v
exact '--help' "$P" --h
exact '1,2,3,4,./app.elf,./flash.cnv,./fw.d,./kit8.hex,./prog.mhx,./Prog.S19,./sub,./with space.mhx' "$P" ''
exact '3' "$P" 3
exact './prog.mhx' "$P" 1 -SK16 -R pr
exact './Prog.S19' "$P" 1 ./P
exact './fw.d' "$P" 1 fw
exact 'sub/inner.mhx' "$P" 1 -C sub/
exact '' "$P" 1 nothing-like-this
exact '--kit' "$K" --k
exact '16,32,8' "$K" --kit ''
exact '16' "$K" --kit 1
exact '' "$K" --latency ''
exact '' "$K" --silent-after ''
exact 'notes.txt' "$K" --trace n
exact 'sub/inner.mhx,sub/inner.txt' "$K" --stream sub/
exact '--erase-at,--erase-ms' "$K" --kit 16 --erase
# A command that cannot be run offers no options, and still the files.
exact '' "$work/missing/pilotrix" -
exact './prog.mhx' "$work/missing/pilotrix" pr

# Every option each command's --help names is offered after a dash: the
# usage lines' options and the first word of each option row, as a reader
# of that text sees them.
options_in_help() {
    "$1" --help | awk '
        /^$/ { described = 1 }
        !described {
            line = $0; gsub(/[][|]/, " ", line); n = split(line, w, " ")
            for (i = 1; i <= n; i++) if (w[i] ~ /^-/) { sub(/=.*/, "", w[i]); print w[i] }
            next
        }
        /^  -/ { print $1 }'
}
for cmd in "$P" "$K"; do
    offered=$(complete_words "$cmd" -)
    [ "$(wc -l <<<"$offered")" -ge 10 ] || fail "$cmd: only these options offered: $offered"
    while IFS= read -r o; do
        grep -qxF -- "$o" <<<"$offered" || fail "$cmd: $o is in --help but not offered after -"
    done < <(options_in_help "$cmd" | sort -u)
    grep -qvE '^-' <<<"$offered" && fail "$cmd: not options, offered after -: $(grep -vE '^-' <<<"$offered")"
done
# The exit statuses are not options.
grep -qx 0 <<<"$(complete_words "$P" '')" && fail "pilotrix: exit status 0 offered as a COM number"

# bash-completion finds each command's completion by its name in
# share/bash-completion/completions, as installed.
if [ -r /usr/share/bash-completion/bash_completion ]; then
    mkdir -p "$work/share/bash-completion/completions"
    for name in pilotrix pilotrix-kitsim; do cp "$completion" "$work/share/bash-completion/completions/$name"; done
    for pair in pilotrix:_pilotrix pilotrix-kitsim:_pilotrix_kitsim; do
        name=${pair%%:*} function=${pair#*:}
        got=$(XDG_DATA_DIRS="$work/share" BASH_COMPLETION_USER_DIR="$work/none" bash --norc --noprofile -c '
            source /usr/share/bash-completion/bash_completion
            __load_completion "$1" && complete -p "$1"' _ "$name" 2>&1)
        [[ $got == *"-F $function $name"* ]] || fail "bash-completion loads for $name: $got"
    done
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
