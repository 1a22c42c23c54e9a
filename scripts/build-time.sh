#!/usr/bin/env bash
# Cold build time of a fresh clone, as a new 2-core machine sees it: clones the
# tree into a temporary folder, builds the sanitizer build with ccache off on
# two CPUs and prints the wall time, the CPU minutes and the slowest steps.
#
#   scripts/build-time.sh [--tests] [--fuzz] [--cpus 0,1] [--jobs 2] [--rev HEAD] [--top 20] [--keep]
#
# --tests also runs `make test` (every test) and times it; --fuzz then times
# the fuzz step of .ci/run (its clang build and 20 s a target), so --tests
# --fuzz is the whole of a cold CI run; --keep leaves the clone in place (its
# path is printed).
set -euo pipefail

cpus=0,1
jobs=2
rev=HEAD
top=20
tests=0
fuzz=0
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --tests) tests=1 ;;
    --fuzz) fuzz=1 ;;
    --keep) keep=1 ;;
    --cpus) cpus=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --rev) rev=$2; shift ;;
    --top) top=$2; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "build-time: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

src=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$src" rev-parse --verify "$rev^{commit}")
work=$(mktemp -d "${TMPDIR:-/tmp}/cvbgp-build-time.XXXXXX")
if [ "$keep" -eq 0 ]; then
  trap 'rm -rf "$work"' EXIT
fi
git clone --quiet --no-checkout "$src" "$work/tree"
git -C "$work/tree" checkout --quiet "$commit"
cd "$work/tree"

export CCACHE_DISABLE=1
bash scripts/install-deps.sh

# Prints "<wall s> <user+sys s>" of the command, its output going to $log.
timed() {
  local log=$1; shift
  local out
  local TIMEFORMAT='%R %U %S'
  out=$( { time "$@" >"$log" 2>&1; } 2>&1 ) || { tail -30 "$log" >&2; return 1; }
  awk '{ printf "%.1f %.1f\n", $1, $2 + $3 }' <<<"$out"
}

mmss() { awk -v s="$1" 'BEGIN { printf "%dm%02ds", s / 60, s % 60 }'; }

echo "build-time: commit $commit, CPUs $cpus, $jobs jobs, ccache off, in $work/tree"
build=$(timed "$work/build.log" taskset -c "$cpus" make build JOBS="$jobs")
read -r build_wall build_cpu <<<"$build"
echo "build: wall $(mmss "$build_wall"), CPU $(awk -v c="$build_cpu" 'BEGIN { printf "%.1f", c / 60 }') min (user+sys)"

result=passed
if [ "$tests" -eq 1 ]; then
  if run=$(timed "$work/test.log" taskset -c "$cpus" make test JOBS="$jobs"); then
    read -r test_wall _ <<<"$run"
    total=$(awk -v a="$build_wall" -v b="$test_wall" 'BEGIN { print a + b }')
    echo "tests: passed, wall $(mmss "$test_wall"); build + tests: wall $(mmss "$total")"
  else
    result=failed
    echo "tests: FAILED"
    sed -n '/The following tests FAILED/,$p' "$work/test.log"
  fi
  grep -E 'tests passed|tests failed' "$work/test.log" || true
fi

if [ "$fuzz" -eq 1 ] && [ "$result" = passed ]; then
  if run=$(timed "$work/fuzz.log" taskset -c "$cpus" env FUZZ_SECONDS=20 bash scripts/fuzz-ci.sh); then
    read -r fuzz_wall _ <<<"$run"
    echo "fuzz step: passed, wall $(mmss "$fuzz_wall")"
  else
    result=failed
    echo "fuzz step: FAILED"
  fi
fi

# .ninja_log: start and end (ms) of every step, the last line of a path
# winning; a unity batch is shown with the units it holds.
python3 - build/sanitize "$top" <<'PY'
import os, re, sys
build, top = sys.argv[1], int(sys.argv[2])
steps = {}
with open(os.path.join(build, ".ninja_log")) as log:
    for line in log:
        if line.startswith("#"):
            continue
        start, end, _, path, _ = line.rstrip("\n").split("\t")
        steps[path] = (int(end) - int(start)) / 1000
kinds = {}
for path, s in steps.items():
    kind = "pch" if path.endswith(".gch") else "compile" if path.endswith(".o") else "link"
    n, total = kinds.get(kind, (0, 0.0))
    kinds[kind] = (n + 1, total + s)
for kind, (n, total) in sorted(kinds.items()):
    print(f"steps {kind:8} {n:4d}, {total / 60:6.1f} min in all")
print(f"slowest {top} steps (s):")
for path, s in sorted(steps.items(), key=lambda kv: -kv[1])[:top]:
    label = path
    unity = os.path.join(build, path[:-2]) if "/Unity/" in path and path.endswith(".o") else None
    if unity and os.path.exists(unity):
        units = re.findall(r'#include "([^"]+)"', open(unity).read())
        label += " = " + " ".join(os.path.basename(u) for u in units)
    print(f"{s:8.1f}  {label}")
PY
if [ "$keep" -eq 1 ]; then
  echo "build-time: clone kept in $work/tree"
fi
[ "$result" = passed ]
