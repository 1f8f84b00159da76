#!/usr/bin/env bash
# Packs this build as scripts/package does, into a folder of its own, and fails
# unless the two packages share out what an install puts in place, each file
# in exactly one of them, with ventaro-cli depending on nothing of the desktop
# and ventaro on ventaro-cli of the same version. An install rule left out of
# both packages, or a desktop library reaching the command-line tool's
# package, shows here.
#
# Usage: debs_split.sh BUILD_DIR PROJECT_VERSION
set -uo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
desktop='libqt6(gui|widgets|charts|svg|opengl)'

fail() {
    echo "FAIL $*"
    failed=1
}

files_of() {  # DEB: its files (not folders), one a line, sorted
    dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$' | sed 's|^\./||' | sort
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL cpack"
    exit 1
fi
arch=$(dpkg --print-architecture)
cli=$work/debs/ventaro-cli_${version}_$arch.deb
window=$work/debs/ventaro_${version}_$arch.deb
for deb in "$cli" "$window"; do
    if [ ! -f "$deb" ]; then
        echo "FAIL no ${deb##*/}; cpack made: $(cd "$work/debs" && ls ./*.deb 2>/dev/null)"
        exit 1
    fi
done

# Every file of a whole install, in one package or the other.
cmake --install "$build" --prefix "$work/all" >/dev/null || fail "cmake --install"
(cd "$work/all" && find . ! -type d | sed 's|^\./|usr/|' | sort) >"$work/installed"
files_of "$cli" >"$work/cli"
files_of "$window" >"$work/window"
both=$(comm -12 "$work/cli" "$work/window")
[ -z "$both" ] || fail "in both packages: $both"
packed=$(sort -u "$work/cli" "$work/window")
missing=$(comm -23 "$work/installed" - <<<"$packed")
[ -z "$missing" ] || fail "installed, but in neither package (an install rule without a COMPONENT?): $missing"
extra=$(comm -13 "$work/installed" - <<<"$packed")
[ -z "$extra" ] || fail "packed, but not installed: $extra"

for name in ventaro-cli ventaro; do
    deb=$cli
    [ "$name" = ventaro ] && deb=$window
    [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "${deb##*/} is not package $name"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$name is not version $version"
done
grep -qx usr/share/doc/ventaro-cli/copyright "$work/cli" || fail "ventaro-cli has no copyright file"
grep -qx usr/share/doc/ventaro/copyright "$work/window" || fail "ventaro has no copyright file"
for program in ventaro-cli brenvix-sim; do
    grep -qx "usr/bin/$program" "$work/cli" || fail "ventaro-cli lacks usr/bin/$program"
done
grep -qx usr/bin/ventaro "$work/window" || fail "ventaro lacks usr/bin/ventaro"

# The desktop's libraries stay out of ventaro-cli's dependencies; that the window's package
# names them shows that the dependencies were worked out at all.
cli_depends=$(dpkg-deb -f "$cli" Depends)
window_depends=$(dpkg-deb -f "$window" Depends)
if grep -qE "$desktop" <<<"$cli_depends"; then
    fail "ventaro-cli depends on the desktop's libraries: $cli_depends"
fi
grep -q libqt6core6 <<<"$cli_depends" || fail "ventaro-cli does not depend on Qt Core: $cli_depends"
grep -qE "$desktop" <<<"$window_depends" || fail "ventaro does not depend on Qt Widgets: $window_depends"
grep -qF "ventaro-cli (= $version)" <<<"$window_depends" ||
    fail "ventaro does not depend on ventaro-cli (= $version): $window_depends"

[ "$failed" -eq 0 ] && echo "ventaro-cli and ventaro $version share the install; ventaro-cli needs no desktop"
exit "$failed"
