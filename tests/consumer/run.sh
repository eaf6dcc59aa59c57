#!/usr/bin/env bash
# Install-and-consume check: builds calden (Release, no tests), installs it
# into a temporary prefix, then builds and runs a separate project that finds
# it with find_package, and runs the installed calden-dis and calden-phase.
# With a build folder as argument (a Release build with the tools, such as
# build/release) it installs from that build instead of building again.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
consumer_dir="$source_dir/tests/consumer"
work=$(mktemp -d "${TMPDIR:-/tmp}/calden-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi

build="${1:-}"
if [ -z "$build" ]; then
  echo "== building calden"
  build="$work/calden"
  cmake -S "$source_dir" -B "$build" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCALDEN_BUILD_TESTS=OFF -DCALDEN_BUILD_EXAMPLES=OFF -DCALDEN_BUILD_BENCHMARKS=OFF \
    -DCALDEN_BUILD_TOOLS=ON
  cmake --build "$build" -j2
else
  cmake --build "$build" -j2 --target calden calden-dis calden-phase
fi
echo "== installing calden from $build into $prefix"
cmake --install "$build" --prefix "$prefix"

echo "== building the consumer against the installed package"
cmake -S "$consumer_dir" -B "$work/consumer" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix"
found=$(sed -n 's/^calden_DIR:PATH=//p' "$work/consumer/CMakeCache.txt")
if [ "$found" != "$prefix/lib/cmake/calden" ] && [ "$found" != "$prefix/lib64/cmake/calden" ]; then
  echo "consumer found calden at '$found', not in the installed prefix" >&2
  exit 1
fi
cmake --build "$work/consumer" -j2

echo "== running the consumer"
"$work/consumer/calden-consumer"

echo "== running the installed calden-dis"
dis="$prefix/bin/calden-dis"
if [ ! -x "$dis" ]; then
  echo "calden-dis is not installed at $dis" >&2
  exit 1
fi
"$dis" --help >/dev/null
listing=$(printf '0x41800003 0x40a0001e 0x7fe50005 0x43a00000\n' | "$dis")
echo "$listing"
if [ "$(printf '%s\n' "$listing" | tail -n 1)" != "total: 95 cycles, 4 words" ]; then
  echo "calden-dis printed an unexpected listing" >&2
  exit 1
fi

echo "== running the installed calden-phase"
phase="$prefix/bin/calden-phase"
if [ ! -x "$phase" ]; then
  echo "calden-phase is not installed at $phase" >&2
  exit 1
fi
"$phase" "$source_dir/examples/phases/ring.json"

echo "consumer check passed"
