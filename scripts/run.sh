#!/usr/bin/env bash
# Sets everything up and builds the release programs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release
echo "Built the libraries, build_reftree_cache, the benchmarks and tovconfd in build/release; tovconfd starts up but does not serve clients yet, and the command-line programs are not built yet."
