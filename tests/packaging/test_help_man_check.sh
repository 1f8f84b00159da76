#!/usr/bin/env bash
# The help/man check itself: it must pass a page that matches, and on a page
# that drifted name each missing name and where it is missing, so a check that
# reads nothing (and so finds nothing missing) cannot pass unnoticed.
set -uo pipefail
check=$(dirname "$0")/help_matches_man.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/help.txt" <<'TEXT'
Usage: tool [--port NAME] [--quiet] COMMAND [FILE]

Commands:
  fetch FILE    fetch into FILE (see --csv)
  status        report the state, which runs on
                over two lines

Options:
  --port NAME   the port
  --quiet       say less
  --csv FILE    also write CSV
TEXT

page() {  # COMMAND... -- OPTION...: a man page with these items
    echo '.TH TOOL 1'
    echo '.SH COMMANDS'
    while [ "$1" != -- ]; do
        printf '.TP\n.BI %s " FILE"\nWhat it does.\n' "$1"
        shift
    done
    shift
    echo '.SH OPTIONS'
    for option in "$@"; do
        printf '.TP\n.BR %s ", " \\-x\nWhat it does.\n' "${option//-/\\-}"
    done
    printf '.SH SEE ALSO\n.TP\n.B \\-\\-not\\-an\\-option\n'
}

failures=0
# name | expected exit code | lines the output must hold (one per line)
run_case() {
    local name=$1 want_rc=$2 want_lines=$3 out rc missing=0
    out=$("$check" "$work/$name.1" cat "$work/help.txt" 2>&1)
    rc=$?
    if [ "$rc" -ne "$want_rc" ]; then
        echo "FAIL $name: exit code $rc, expected $want_rc; output:"
        echo "$out"
        failures=$((failures + 1))
        return
    fi
    while IFS= read -r line; do
        [ -z "$line" ] && continue
        if ! grep -qF -- "$line" <<<"$out"; then
            echo "FAIL $name: output lacks \"$line\""
            missing=1
        fi
    done <<<"$want_lines"
    if [ "$missing" -ne 0 ]; then
        echo "output was:"
        echo "$out"
        failures=$((failures + 1))
        return
    fi
    echo "ok   $name"
}

page fetch status -- --port --quiet --csv >"$work/same.1"
run_case same 0 "2 commands and 3 long options named alike"

page fetch erase -- --port --quiet --timeout >"$work/drifted.1"
run_case drifted 1 "'cat $work/help.txt' names the command status, but $work/drifted.1 does not: add it under .SH COMMANDS
$work/drifted.1 (.SH COMMANDS) names the command erase, but 'cat $work/help.txt' does not
'cat $work/help.txt' names the option --csv, but $work/drifted.1 does not: add it under .SH OPTIONS
$work/drifted.1 (.SH OPTIONS) names the option --timeout, but 'cat $work/help.txt' does not"

page fetch status -- --port --quiet --csv | sed 's/^\.SH OPTIONS$/.SH FLAGS/' >"$work/unread.1"
run_case unread 1 "found no options in man"

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
