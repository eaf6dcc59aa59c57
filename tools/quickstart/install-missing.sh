#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages a build of calden needs that
# this machine lacks: the compiler, CMake, Ninja, GoogleTest, Google
# Benchmark, CLI11 and nlohmann-json. Installs nothing when all are there;
# uses sudo when not run as root. Sourced by the quick-start scripts.
set -euo pipefail

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
command -v g++ >/dev/null || missing+=(g++)
for package in libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing with apt-get: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq || echo "apt-get update failed: installing from the package lists at hand"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi
