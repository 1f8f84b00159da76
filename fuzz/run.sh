#!/usr/bin/env bash
# Builds fuzz_records, fuzz_records_text and fuzz_telnet with clang and runs them side by side for
# the same number of seconds, starting from the committed seeds. New inputs go to a working corpus
# in the build directory, so the committed one stays small. Exits non-zero when any fuzzer fails or
# finds a crash (the input is left in BUILD_DIR, each target's output in BUILD_DIR/NAME.log).
# VENTARO_WERROR=ON makes warnings errors; ccache is used when it is there.
# Usage: fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=${2:-60}

generator=()
if command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$here")}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" "${generator[@]}" "${launcher[@]}" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENTARO_WERROR="${VENTARO_WERROR:-OFF}"
cmake --build "$build" -j2 --target fuzz_records fuzz_records_text fuzz_telnet

# Starts one target in the background on a working copy of its seeds.
# A seed is a whole demo download (about 7 KB); leave room for longer ones.
start_fuzzer() {
  local target=$1 seeds=$2
  local corpus="$build/corpus/$seeds"
  mkdir -p "$corpus"
  cp -n "$here/corpus/$seeds"/* "$corpus"/
  "$build/$target" -max_total_time="$seconds" -max_len=32768 -timeout=10 \
    -artifact_prefix="$build/" -print_final_stats=1 "$corpus" >"$build/$target.log" 2>&1 &
}

# The records text reader's seeds are records files, which as payloads make downloads too.
start_fuzzer fuzz_records records
records_pid=$!
start_fuzzer fuzz_records_text records_text
text_pid=$!
start_fuzzer fuzz_telnet telnet
telnet_pid=$!

failed=0
for run in "fuzz_records:$records_pid" "fuzz_records_text:$text_pid" "fuzz_telnet:$telnet_pid"; do
  target=${run%%:*}
  if wait "${run##*:}"; then
    echo "== $target: no crash in ${seconds}s"
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/$target.log" || true
  else
    failed=1
    echo "== $target failed; its output ($build/$target.log):" >&2
    tail -n 60 "$build/$target.log" >&2
  fi
done
exit "$failed"
