#!/usr/bin/env bash
# Runs every benchmark binary under bench/ and every bench/*.sh script.
set -euo pipefail
build_dir=$1
found=0
for b in $(find "$build_dir/bench" -maxdepth 3 -type f -executable -name '*_bench' 2>/dev/null | sort); do
  found=1
  echo "== $b"
  "$b"
done
for s in $(ls bench/*.sh 2>/dev/null | sort); do
  found=1
  echo "== $s"
  bash "$s" "$build_dir"
done
[ "$found" = 1 ] || echo "no benchmarks yet"
