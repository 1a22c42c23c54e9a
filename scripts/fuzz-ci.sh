#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# from the committed seed corpus. Exits non-zero when a target crashes; the
# crashing input is left in build/fuzz/artifacts/.
#   FUZZ_SECONDS  seconds per target (default 30)
#   FUZZ_CC, FUZZ_CXX  the clang to build with (default clang-16)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
seconds="${FUZZ_SECONDS:-30}"
cc="${FUZZ_CC:-clang-16}"
cxx="${FUZZ_CXX:-clang++-16}"
targets=(message flowspec config api_json state edge_state roa irrd junos http_request filter_lines)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCVBGP_BUILD_TESTS=OFF -DCVBGP_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz

mkdir -p "$build/artifacts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One target per CPU at a time: each is a single process.
fuzz_one() {
  local target=$1
  # New inputs go to a scratch copy; the committed corpus stays as it is.
  if ! cp -r "$root/fuzz/corpus/$target" "$work/$target"; then
    echo "fuzz_$target: no corpus at $root/fuzz/corpus/$target" >"$work/$target.failed"
    return
  fi
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$work/$target" \
      >"$build/fuzz_$target.log" 2>&1; then
    {
      echo "fuzz_$target failed; see $build/fuzz_$target.log and $build/artifacts/"
      tail -40 "$build/fuzz_$target.log"
    } >"$work/$target.failed"
  fi
}

running=0
cpus=$(nproc)
for target in "${targets[@]}"; do
  if [ "$running" -ge "$cpus" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzz_$target: ${seconds}s"
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

status=0
for target in "${targets[@]}"; do
  if [ -e "$work/$target.failed" ]; then
    cat "$work/$target.failed" >&2
    status=1
  fi
done
exit "$status"
