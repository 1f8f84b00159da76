#!/usr/bin/env bash
# Fails if a program meant for machines without a desktop loads any of the
# desktop's Qt libraries, directly or through another library: a collecting
# server installs ventaro-cli's package and nothing of the window's. The
# windowed program is checked the other way round, so that a check that reads
# nothing (ldd missing, its output changed) cannot pass unnoticed.
#
# Usage: headless_links.sh WINDOWED_PROGRAM HEADLESS_PROGRAM...
set -uo pipefail
desktop='libQt6(Gui|Widgets|Charts|Svg|OpenGL)[A-Za-z]*\.so'
failed=0

libraries() {  # PROGRAM: the shared libraries it loads, one a line; fails if there are none
    local list
    list=$(ldd "$1" | awk '$2 == "=>" { print $1 }') || return 1
    [ -n "$list" ] && printf '%s\n' "$list"
}

windowed=$1
shift
if ! loaded=$(libraries "$windowed") || ! grep -qE "$desktop" <<<"$loaded"; then
    echo "FAIL $windowed: no desktop library found in its ldd output; the check is blind"
    failed=1
fi

for program in "$@"; do
    if ! loaded=$(libraries "$program"); then
        echo "FAIL $program: ldd listed no libraries"
        failed=1
    elif found=$(grep -E "$desktop" <<<"$loaded"); then
        echo "FAIL $program loads the desktop's libraries: $(tr '\n' ' ' <<<"$found")"
        failed=1
    else
        echo "ok   $program"
    fi
done
exit "$failed"
