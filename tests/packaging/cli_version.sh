#!/usr/bin/env bash
# Fails unless `ventaro-cli --version` prints the program's name and the
# package's version on standard output, alone, and exits 0, wherever the
# option stands on the command line.
#
# Usage: cli_version.sh PROJECT_VERSION VENTARO_CLI
set -uo pipefail
version=$1
cli=$2
failed=0

for args in "--version" "monitor --version" "--port /dev/null --version get-pgm x"; do
    # shellcheck disable=SC2086
    out=$("$cli" $args 2>"${TMPDIR:-/tmp}/cli_version_err.$$")
    code=$?
    err=$(cat "${TMPDIR:-/tmp}/cli_version_err.$$")
    rm -f "${TMPDIR:-/tmp}/cli_version_err.$$"
    if [ "$code" -ne 0 ] || [ "$out" != "ventaro-cli $version" ] || [ -n "$err" ]; then
        echo "FAIL ventaro-cli $args: exit $code, output [$out], errors [$err]; wanted exit 0 and [ventaro-cli $version]"
        failed=1
    else
        echo "ok   ventaro-cli $args"
    fi
done
exit "$failed"
