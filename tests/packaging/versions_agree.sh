#!/usr/bin/env bash
# Fails unless every place that states the version states the one of the top
# CMakeLists.txt, the version the package gets: the file version in
# app/version.h, the newest release in the AppStream metainfo and the top
# entry of the package changelog.
#
# Usage: versions_agree.sh PROJECT_VERSION SOURCE_DIR
set -uo pipefail
version=$1
source_dir=$2
failed=0

expect() {  # WHAT FOUND WANTED HOW_TO_FIX
    if [ "$2" != "$3" ]; then
        echo "$1 says \"$2\", but the project version is $version: $4"
        failed=1
    fi
}

# The file version has a fourth number, the build.
file_version=$(sed -n 's/.*kFileVersion\[\] = "\([^"]*\)".*/\1/p' "$source_dir/app/version.h")
if [ "${file_version%.*}" != "$version" ]; then
    echo "app/version.h kFileVersion says \"$file_version\", but the project version is $version: make it $version.N, or change project(VERSION) in CMakeLists.txt"
    failed=1
fi

metainfo=$source_dir/resources/example.quillmoor.Ventaro.metainfo.xml
release=$(grep -o '<release [^>]*version="[^"]*"' "$metainfo" | head -n 1 | sed 's/.*version="\([^"]*\)"/\1/')
expect "the newest <release> in ${metainfo#"$source_dir/"}" "$release" "$version" \
    "add a <release version=\"$version\" date=\"YYYY-MM-DD\"/> at the top of <releases>"

changelog=$(sed -n '1s/^ventaro (\([^)]*\)).*/\1/p' "$source_dir/packaging/changelog")
expect "the top entry of packaging/changelog" "$changelog" "$version" \
    "add an entry for $version at the top"

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "app/version.h, the metainfo and the changelog all state version $version"
