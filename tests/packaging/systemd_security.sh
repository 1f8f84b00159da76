#!/usr/bin/env bash
# The collection service's exposure as systemd-analyze scores it: 3.0 or
# lower. Skips (exit 77) where systemd-analyze is missing or cannot review a
# unit file offline.
#
# Usage: systemd_security.sh SERVICE
set -uo pipefail
service=$1
limit=3.0

if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed"
    exit 77
fi
if ! systemd-analyze --help 2>/dev/null | grep -q -- '--offline'; then
    echo "this systemd-analyze cannot review a unit file offline"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An instance, as the timer starts it: the unit's %i must have a name.
cp "$service" "$work/ventaro-collect@.service"
report=$(cd "$work" && systemd-analyze security --offline=true --no-pager \
    ./ventaro-collect@north.service 2>&1)
score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$report")
if [ -z "$score" ]; then
    echo "FAIL systemd-analyze gave no score:"
    echo "$report"
    exit 1
fi
if awk -v s="$score" -v l="$limit" 'BEGIN { exit !(s > l) }'; then
    echo "FAIL the collection service scores $score, above $limit:"
    grep '✗' <<<"$report"
    exit 1
fi
echo "ok   the collection service scores $score (at most $limit)"
