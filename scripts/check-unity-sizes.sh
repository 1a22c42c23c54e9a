#!/usr/bin/env bash
# Compiles every unit of src/ and tests/ at other unity batch sizes, the check
# behind "the tree compiles at any batch size". Semantic analysis only (no code,
# no link), so a size takes a fraction of a build; each size gets its own
# folder under build/unity-<size>.
#
#   scripts/check-unity-sizes.sh [--jobs N] SIZE...      e.g. 7 9 32 0
#
# Size 0 puts all units of a target into one batch. Exits 1 when any unit
# fails to compile at any size, with the errors of that size.
set -euo pipefail

jobs=$(nproc)
sizes=()
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) jobs=$2; shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) sizes+=("$1") ;;
  esac
  shift
done
[ ${#sizes[@]} -gt 0 ] || { echo "check-unity-sizes: name at least one size" >&2; exit 2; }

src=$(cd "$(dirname "$0")/.." && pwd)
# The compiler as the build calls it, told to stop after analysis; the object
# it would have written is left empty so that ninja counts the step done.
launcher="$src/build/unity-syntax-only"
mkdir -p "$src/build"
cat >"$launcher" <<'WRAP'
#!/usr/bin/env bash
out=
prev=
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  prev=$a
done
"$@" -fsyntax-only || exit $?
[ -n "$out" ] && : >"$out"
exit 0
WRAP
chmod +x "$launcher"

status=0
for size in "${sizes[@]}"; do
  dir="$src/build/unity-$size"
  # Executables are only touched (their objects are empty), and the tests in
  # them are not listed at build time.
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
    -DCVBGP_PCH=OFF -DCVBGP_UNITY_BATCH_SIZE="$size" -DCCACHE_PROGRAM="$launcher" \
    "-DCMAKE_CXX_LINK_EXECUTABLE=touch <TARGET>" -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
  objects=$(ninja -C "$dir" -t targets all | grep -c '\.o: CXX_COMPILER' || true)
  log="$dir/compile.log"
  ninja -C "$dir" -j "$jobs" -k 0 >"$log" 2>&1 || true
  failed=$(grep -c '^FAILED: ' "$log" || true)
  if [ "$failed" -eq 0 ]; then
    echo "unity batch size $size: $objects objects compile"
  else
    echo "unity batch size $size: $failed steps of $objects objects FAILED (log: $log)"
    grep -E '^FAILED: |^[^ ]+:[0-9]+:[0-9]+: error:' "$log" | head -40
    status=1
  fi
done
exit $status
