#!/usr/bin/env bash
# The quick start's second command: installs what the build lacks (with
# apt-get, only when missing), then builds with warnings as errors and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/quickstart/install-missing.sh
cmake --workflow --preset test
