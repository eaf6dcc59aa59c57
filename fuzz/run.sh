#!/usr/bin/env bash
# Runs every fuzz target for a bounded time: fuzz/run.sh [seconds-per-target]
# (default 60; the planner's target gets four times as long, since a phase
# that breaks it takes several requests that meet on their tiles). Each
# target starts from a copy of its committed corpus, so
# the corpus in the tree does not grow; a crash, a broken invariant or a
# timeout fails the script and leaves the input under the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build_dir="${FUZZ_BUILD_DIR:-build/fuzz}"
artifacts="$build_dir/artifacts"
mkdir -p "$artifacts"

status=0
for target in decoder row_timing patching planners host phase plan_phase phase_file; do
  corpus="$(mktemp -d)"
  cp fuzz/corpus/"$target"/* "$corpus"/
  target_seconds="$seconds"
  [ "$target" = plan_phase ] && target_seconds=$((seconds * 4))
  echo "== ${target}_fuzz for ${target_seconds}s"
  if ! "$build_dir/${target}_fuzz" -max_total_time="$target_seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/${target}-" "$corpus" \
      > "$artifacts/${target}.log" 2>&1; then
    echo "${target}_fuzz failed:"
    tail -n 60 "$artifacts/${target}.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$artifacts/${target}.log" || true
  fi
  rm -rf "$corpus"
done
exit "$status"
