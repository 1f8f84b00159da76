#!/usr/bin/env bash
# The bash completion of ventaro-cli, run as bash runs it: COMP_WORDS and
# COMP_CWORD as bash splits a partial line (at blanks and at "="), then
# COMPREPLY compared with what should be offered. The commands and options it
# offers must be those that `ventaro-cli --help` names.
#
# Usage: test_completion.sh COMPLETION_SCRIPT VENTARO_CLI
set -uo pipefail
export LC_ALL=C
script=$(realpath "$1")
cli=$2
help_text=$("$cli" --help)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=/dev/null
source "$script"
failures=0

if [ "$(complete -p ventaro-cli)" != "complete -F _ventaro_cli ventaro-cli" ]; then
    echo "FAIL the script does not register _ventaro_cli for ventaro-cli: $(complete -p ventaro-cli 2>&1)"
    failures=$((failures + 1))
fi

# Which serial devices are found: a made-up /dev holding some, and some
# devices that are no serial ports.
mkdir -p "$work/root/dev/serial/by-id"
touch "$work/root/dev/"{ttyS0,ttyS1,ttyUSB0,ttyACM3,tty1,null,ttyprintk} \
    "$work/root/dev/serial/by-id/usb-Maker_Adapter_A1-if00-port0"
found=$(_ventaro_cli_serial_devices "$work/root" | sed "s|^$work/root||" | sort | tr '\n' ' ')
want="/dev/serial/by-id/usb-Maker_Adapter_A1-if00-port0 /dev/ttyACM3 /dev/ttyS0 /dev/ttyS1 /dev/ttyUSB0 "
if [ "$found" != "$want" ]; then
    echo "FAIL serial devices: got [$found], expected [$want]"
    failures=$((failures + 1))
else
    echo "ok   serial devices under a made-up /dev"
fi

# From here on the machine's devices are these, whatever it really has.
_ventaro_cli_serial_devices() {
    printf '%s\n' /dev/ttyS0 /dev/ttyUSB0 /dev/serial/by-id/usb-Maker_Adapter_A1-if00-port0
}

# Files for FILE arguments.
mkdir -p "$work/files/rec" "$work/files/pts"
touch "$work/files/records.txt" "$work/files/readings.csv" "$work/files/program.pgm"
cd "$work/files" || exit 1

# Splits a partial line as bash does with its default COMP_WORDBREAKS, as
# far as these cases need: at blanks, with "=" a word of its own.
complete_line() {
    local line=$1 token rest
    COMP_WORDS=()
    for token in $line; do
        while [[ $token == *=* ]]; do
            [ -n "${token%%=*}" ] && COMP_WORDS+=("${token%%=*}")
            COMP_WORDS+=("=")
            token=${token#*=}
        done
        [ -n "$token" ] && COMP_WORDS+=("$token")
    done
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _ventaro_cli
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' '
}

# "ventaro-cli <TAB>" and "ventaro-cli -<TAB>": what --help names (and --help
# itself) against what the completion offers.
help_commands=$(awk '/^Commands:/ { inside = 1; next } inside && /^$/ { inside = 0 }
    inside && /^  [a-z]/ { print $1 }' <<<"$help_text" | sort -u)
help_options=$({ grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help_text"; echo --help; } | sort -u)
same_names() {  # KIND NAMED_BY_HELP OFFERED
    local name same=1
    for name in $(comm -23 <(echo "$2") <(echo "$3")); do
        echo "FAIL '$cli --help' names the $1 $name, but the completion does not offer it: add it to _ventaro_cli_${1}s in ${script##*/}"
        same=0
    done
    for name in $(comm -13 <(echo "$2") <(echo "$3")); do
        echo "FAIL the completion offers the $1 $name, but '$cli --help' does not name it"
        same=0
    done
    if [ -z "$2" ]; then
        echo "FAIL found no ${1}s in '$cli --help': is its format still the one this test reads?"
        same=0
    fi
    [ "$same" -eq 1 ] && echo "ok   the ${1}s offered are those --help names"
    [ "$same" -eq 1 ]
}
same_names command "$help_commands" \
    "$(complete_line "ventaro-cli " | tr ' ' '\n' | sed '/^$/d')" || failures=$((failures + 1))
same_names option "$help_options" \
    "$(complete_line "ventaro-cli -" | tr ' ' '\n' | sed '/^$/d')" || failures=$((failures + 1))
ports="/dev/serial/by-id/usb-Maker_Adapter_A1-if00-port0 /dev/ttyS0 /dev/ttyUSB0 COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 "
files="program.pgm pts readings.csv rec records.txt "

# partial line | what is offered (sorted, each followed by a blank)
cases=(
    "ventaro-cli get-r|get-records "
    "ventaro-cli e|erase-records exit-operate "
    "ventaro-cli --po|--port "
    "ventaro-cli --baud |115200 1200 2400 38400 4800 9600 "
    "ventaro-cli --baud=96|9600 "
    "ventaro-cli --baud=|115200 1200 2400 38400 4800 9600 "
    "ventaro-cli --parity |E N O "
    "ventaro-cli --parity o|o "
    "ventaro-cli --bits |7 8 "
    "ventaro-cli --port |$ports"
    "ventaro-cli --port /dev/ttyU|/dev/ttyUSB0 "
    "ventaro-cli --port com|com1 com2 com3 com4 com5 com6 com7 com8 "
    "ventaro-cli --port ./pt|./pts "
    "ventaro-cli get-records |$files"
    "ventaro-cli get-records rec|rec records.txt "
    "ventaro-cli get-records records.txt --csv rea|readings.csv "
    "ventaro-cli get-records records.txt |"
    "ventaro-cli version |"
    "ventaro-cli --quiet --port COM2 --baud=9600 send|send-pgm "
    "ventaro-cli --port COM2 get-pgm p|program.pgm pts "
    "ventaro-cli -- --p|"
    "ventaro-cli coll|collect "
    "ventaro-cli collect --into r|rec "
    "ventaro-cli collect --station |"
    "ventaro-cli --station north --into rec col|collect "
    "ventaro-cli collect --station north --into rec --e|--erase-after "
)
for entry in "${cases[@]}"; do
    line=${entry%%|*}
    want=${entry#*|}
    got=$(complete_line "$line")
    if [ "$got" != "$want" ]; then
        echo "FAIL '$line<TAB>': got [$got], expected [$want]"
        failures=$((failures + 1))
    else
        echo "ok   '$line<TAB>'"
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
