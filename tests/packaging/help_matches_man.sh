#!/usr/bin/env bash
# Fails unless a program's --help text and its man page name the same
# commands and the same long options, and says which name is missing where.
#
# Usage: help_matches_man.sh MAN_SOURCE PROGRAM [ARG...]
#   MAN_SOURCE  the roff source: commands are the tags of the .TP items under
#               .SH COMMANDS, long options those of the items under .SH OPTIONS
#   PROGRAM ARG...  prints the help text: commands are the two-space-indented
#               first words under "Commands:", long options every --name in it
set -euo pipefail

man_source=$1
shift
help_command="$*"
help_text=$("$@")

# Roff escapes out: \- is the hyphen, \fB and friends are font changes.
plain_man=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f(..//g' "$man_source")

man_tags() {
    awk -v section="$1" '
        /^\.SH / { inside = ($0 == ".SH " section); next }
        inside && /^\.TP/ { tag = 1; next }
        inside && tag { print; tag = 0 }
    ' <<<"$plain_man"
}

long_options() {
    { grep -oE -- '--[a-z][a-z0-9-]*' || true; } | sort -u
}

man_commands=$(man_tags COMMANDS | sed -E 's/^\.[A-Z]+ +//; s/^"//; s/[ "].*//' | sort -u)
man_options=$(man_tags OPTIONS | long_options)

help_commands=$(awk '
    /^Commands:/ { inside = 1; next }
    inside && /^$/ { inside = 0 }
    inside && /^  [a-z]/ { print $1 }
' <<<"$help_text" | sort -u)
help_options=$(
    {
        long_options <<<"$help_text"
        # The option that printed the text names itself by being asked for.
        printf '%s\n' "${@:2}" | long_options
    } | sort -u
)

failed=0
# A program may have no commands, but every one has options: finding none
# means this check no longer reads the text right, not that both agree.
for what in man_options help_options; do
    if [ -z "${!what}" ]; then
        echo "found no ${what#*_} in ${what%%_*} (${man_source} / ${help_command}): is the format still the one this check reads?"
        failed=1
    fi
done

report() {  # KIND NAMES HAS HAS_NOT WHERE
    local name
    for name in $2; do
        echo "$3 names the $1 $name, but $4 does not${5:+: add it $5}"
        failed=1
    done
}
report command "$(comm -23 <(echo "$help_commands") <(echo "$man_commands"))" \
    "'$help_command'" "$man_source" "under .SH COMMANDS"
report command "$(comm -13 <(echo "$help_commands") <(echo "$man_commands"))" \
    "$man_source (.SH COMMANDS)" "'$help_command'"
report option "$(comm -23 <(echo "$help_options") <(echo "$man_options"))" \
    "'$help_command'" "$man_source" "under .SH OPTIONS"
report option "$(comm -13 <(echo "$help_options") <(echo "$man_options"))" \
    "$man_source (.SH OPTIONS)" "'$help_command'"

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "$(wc -w <<<"$help_commands") commands and $(wc -w <<<"$help_options") long options named alike in '$help_command' and $man_source"
