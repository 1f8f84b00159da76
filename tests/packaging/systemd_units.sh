#!/usr/bin/env bash
# The collection units: the keys that make them do their job, then
# systemd-analyze verify where systemd is installed (which must also refuse a
# broken copy, or it is not looking).
#
# Usage: systemd_units.sh SERVICE TIMER VENTARO_CLI
set -uo pipefail
service=$1
timer=$2
cli=$3
failures=0

has_line() {  # FILE LINE
    if ! grep -qxF -- "$2" "$1"; then
        echo "FAIL ${1##*/} lacks the line: $2"
        failures=$((failures + 1))
    fi
}

has_line "$service" "Type=oneshot"
has_line "$service" "EnvironmentFile=/etc/ventaro/collect/%i.conf"
has_line "$service" "SupplementaryGroups=dialout"
# The sandbox must still let the run reach its serial device and its archive.
for class in ttyS ttyUSB ttyACM; do
    has_line "$service" "DeviceAllow=char-$class rw"
done
has_line "$service" "StateDirectory=ventaro/collect"
if grep -qE '^PrivateDevices=(yes|true|on|1)$' "$service"; then
    echo "FAIL PrivateDevices= hides the serial adapters from the run"
    failures=$((failures + 1))
fi
exec_start=$(grep '^ExecStart=' "$service")
for word in '--port ${PORT}' '--baud ${BAUD}' '--parity ${PARITY}' '--bits ${BITS}' \
    'collect --station %i --into ${ARCHIVE}'; do
    if [[ $exec_start != *"$word"* ]]; then
        echo "FAIL ExecStart lacks \"$word\": $exec_start"
        failures=$((failures + 1))
    fi
done
# A failed run must fail the unit: nothing may turn the exit code into success.
if grep -qE '^(SuccessExitStatus|ExecStart=-)' "$service"; then
    echo "FAIL the service hides ventaro-cli's exit code"
    failures=$((failures + 1))
fi
has_line "$timer" "OnCalendar=hourly"
has_line "$timer" "WantedBy=timers.target"
if ! grep -qE '^RandomizedDelaySec=[1-9]' "$timer"; then
    echo "FAIL ${timer##*/} has no randomized delay"
    failures=$((failures + 1))
fi

if command -v systemd-analyze >/dev/null; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/good" "$work/broken"
    # The program the unit names must exist for verify: the one just built.
    sed "s|^ExecStart=[^ ]*ventaro-cli|ExecStart=$cli|" "$service" >"$work/good/ventaro-collect@.service"
    cp "$timer" "$work/good/"
    if ! (cd "$work/good" && systemd-analyze verify --man=no ./ventaro-collect@north.service \
        ./ventaro-collect@north.timer); then
        echo "FAIL systemd-analyze verify refuses the units"
        failures=$((failures + 1))
    fi
    sed 's|^ExecStart=[^ ]*|ExecStart=/nonexistent/ventaro-cli|' "$work/good/ventaro-collect@.service" \
        >"$work/broken/ventaro-collect@.service"
    if (cd "$work/broken" && systemd-analyze verify --man=no ./ventaro-collect@north.service) \
        >/dev/null 2>&1; then
        echo "FAIL systemd-analyze verify takes a service whose program does not exist"
        failures=$((failures + 1))
    fi
else
    echo "systemd-analyze is not installed: the keys were checked, the units not verified"
fi

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "ok   the collection units"
