#!/usr/bin/env bash
# Sets everything up, builds the release programs with the benchmarks and prints the
# performance table: each figure as a ratio to its anchor, medians over several fresh
# processes. Arguments go to the table program: --runs N (5 by default), --rows ID,ID...
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOV_BENCHMARKS=ON >/dev/null
cmake --build build/release
build/release/benchmarks/anchor_table "$@"
