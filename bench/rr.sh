#!/usr/bin/env bash
# The route-reflector benchmark: our speaker, BIRD 2, FRR bgpd and GoBGP as
# the reflector of one route source and K clients on loopback, side by side.
# Run by `make bench` (scripts/run-bench.sh passes the build folder).
#
#   RR_BENCH_N           paths in the table            (1000000; 10000 for a quick run)
#   RR_BENCH_K           client counts, comma-separated (1,4)
#   RR_BENCH_FAMILIES    ipv4,ipv6
#   RR_BENCH_REFLECTORS  cv-bgp,bird,frr,gobgp (those not installed are left out)
#   RR_BENCH_CPUS        CPUs everything is pinned to   (0,1: the 2-core target)
#   RR_BENCH_CHURN       prefixes withdrawn and announced again with a new AS path
#                        once the table is held (100000, at most N; 0: no churn)
#   RR_BENCH_PORT        first BGP port                 (17900); run i takes port P+i on
#                        subnet 127.0.(60 + (P+i) % 100), so runs 20 ports apart can overlap
set -euo pipefail
build_dir=${1:-build/bench}
harness=$build_dir/bench/rr/rr_harness
if [ ! -x "$harness" ]; then
  echo "rr.sh: $harness is missing; build with -DCVBGP_BUILD_BENCH=ON" >&2
  exit 1
fi

n=${RR_BENCH_N:-1000000}
k=${RR_BENCH_K:-1,4}
families=${RR_BENCH_FAMILIES:-ipv4,ipv6}
cpus=${RR_BENCH_CPUS:-0,1}
port=${RR_BENCH_PORT:-17900}
churn=${RR_BENCH_CHURN:-100000}
churn_flag=(--churn "$churn")
if [ "$churn" = 0 ]; then churn_flag=(--no-churn); fi

reflectors=""
for r in $(echo "${RR_BENCH_REFLECTORS:-cv-bgp,bird,frr,gobgp}" | tr ',' ' '); do
  case $r in
    bird) need=/usr/sbin/bird ;;
    frr) need=/usr/lib/frr/bgpd ;;
    gobgp) need=/usr/bin/gobgpd ;;
    *) need="" ;;
  esac
  if [ -n "$need" ] && [ ! -x "$need" ]; then
    echo "rr.sh: $r left out: $need is not installed" >&2
    continue
  fi
  reflectors=${reflectors:+$reflectors,}$r
done

pin=()
if command -v taskset > /dev/null; then pin=(taskset -c "$cpus"); fi
echo "route reflector benchmark: N=$n K=$k families=$families reflectors=$reflectors cpus=$cpus churn=$churn"
"${pin[@]}" "$harness" --reflectors "$reflectors" --paths "$n" --clients "$k" --families "$families" --port "$port" \
  "${churn_flag[@]}" \
  | tee "$build_dir/rr-bench.txt"
