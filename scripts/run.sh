#!/usr/bin/env bash
# Sets everything up and builds the release programs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release
echo "Built the libraries, tovconfd, the clients tovcli, tovconf_cli (with its links tov_set, tov_delete, tov_discard) and tovconf_cli_compat, build_reftree_cache and the benchmarks in build/release; tovconfd starts up but does not serve clients yet."
