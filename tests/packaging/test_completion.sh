#!/usr/bin/env bash
# The bash completion of ventaro-cli, run as bash runs it: COMP_WORDS and
# COMP_CWORD as bash splits a partial line (at blanks and at "="), then
# COMPREPLY compared with what should be offered.
#
# Usage: test_completion.sh COMPLETION_SCRIPT
set -uo pipefail
export LC_ALL=C
script=$(realpath "$1")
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

commands="checksum erase-records exit-operate get-ascii-pgm get-pgm get-records operate ports send-pgm set-time version "
options="--baud --bits --csv --help --parity --port --quiet --yes "
ports="/dev/serial/by-id/usb-Maker_Adapter_A1-if00-port0 /dev/ttyS0 /dev/ttyUSB0 COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 "
files="program.pgm pts readings.csv rec records.txt "

# partial line | what is offered (sorted, each followed by a blank)
cases=(
    "ventaro-cli get-r|get-records "
    "ventaro-cli |$commands"
    "ventaro-cli e|erase-records exit-operate "
    "ventaro-cli --po|--port "
    "ventaro-cli -|$options"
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
