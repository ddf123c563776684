#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs every one for SECONDS, JOBS at a time (default: 4, or fewer processors).
#
# Each target starts from its seeds in fuzz/corpus/<target> (with the dictionary
# fuzz/<target>.dict where there is one); the inputs a run adds are kept in
# build/fuzz/corpus/<target> for the next run, and an input that crashes, leaks, hangs or breaks
# a checked property is written to build/fuzz/findings/<target>/ (replay it by running the
# target with the file as its argument). Exits 1 when any target found something.
#
# Usage: scripts/fuzz.sh SECONDS [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS [JOBS]}
processors=$(nproc)
jobs=${2:-$((processors < 4 ? processors : 4))}

scripts/setup.sh
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DTOV_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$processors"

out=$PWD/build/fuzz
targets=()
for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
mkdir -p "$out/logs"

run_target() {
  local name=$1
  mkdir -p "$out/corpus/$name" "$out/findings/$name" "$out/tmp/$name"
  local status=0
  local options=(-max_total_time="$seconds" -timeout=25 -print_final_stats=1
    -artifact_prefix="$out/findings/$name/")
  if [ -f "fuzz/$name.dict" ]; then options+=(-dict="fuzz/$name.dict"); fi
  # Scratch files of the target go to a directory of its own, removed afterwards.
  TMPDIR="$out/tmp/$name" UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/fuzz/$name" "${options[@]}" "$out/corpus/$name" "fuzz/corpus/$name" \
    >"$out/logs/$name.log" 2>&1 || status=$?
  rm -rf "$out/tmp/$name"
  echo "$status" >"$out/logs/$name.status"
}

for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" &
done
wait

# One line per target: executions, coverage (edges, features), corpus size, result.
failed=0
printf '%-28s %12s %8s %8s %8s  %s\n' target executions edges features corpus result
for name in "${targets[@]}"; do
  log="$out/logs/$name.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  edges=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  result=ok
  if [ "$(cat "$out/logs/$name.status")" != 0 ]; then
    result="FOUND: see $log"
    failed=1
  fi
  printf '%-28s %12s %8s %8s %8s  %s\n' "$name" "${runs:-?}" "${edges:-?}" "${features:-?}" \
    "${corpus:-?}" "$result"
done
exit "$failed"
