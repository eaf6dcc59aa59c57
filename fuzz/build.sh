#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (installing clang-19 and its
# runtime from Debian when missing) into ${FUZZ_BUILD_DIR:-build/fuzz}.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++-19 >/dev/null || ! dpkg -s libclang-rt-19-dev >/dev/null 2>&1; then
  echo "installing: clang-19 libclang-rt-19-dev"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-19 libclang-rt-19-dev
fi

build_dir="${FUZZ_BUILD_DIR:-build/fuzz}"
cmake -S fuzz -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_CXX_COMPILER=clang++-19
cmake --build "$build_dir" -j2
