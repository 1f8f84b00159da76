#!/usr/bin/env bash
# Fails when groff warns about a manual page (what lintian would report as
# groff-message), printing the warnings.
#
# Usage: man_pages_clean.sh PAGE...
set -uo pipefail
failed=0
for page in "$@"; do
    if [ ! -s "$page" ]; then
        echo "$page: missing or empty"
        failed=1
        continue
    fi
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "$page:"
        echo "$warnings"
        failed=1
    fi
done
exit "$failed"
