#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Quick and quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcre2-dev rapidjson-dev libpugixml-dev libtomlplusplus-dev libssl-dev libasio-dev
  bison flex
  # The benchmarks' libprotobuf anchor: a schema of our messages compiled by protoc.
  protobuf-compiler libprotobuf-dev
  # The fuzz targets: clang++, libFuzzer with the sanitizer runtimes, llvm-symbolizer for
  # readable reports.
  clang libclang-rt-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
