#!/usr/bin/env bash
# The quick start's first command: installs what the build lacks (with
# apt-get, only when missing), then builds in Release, plans and draws a
# shipped phase with calden-phase and runs calden-example.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/quickstart/install-missing.sh
cmake --workflow --preset example
