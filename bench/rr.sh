#!/usr/bin/env bash
# The route-reflector benchmark: the cv-bgp daemon, our speaker alone, BIRD 2,
# FRR bgpd and GoBGP as the reflector of one route source and K clients on
# loopback, side by side. Run by `make bench` (scripts/run-bench.sh passes the
# build folder).
#
#   RR_BENCH_N           paths in the table            (1000000; 10000 for a quick run)
#   RR_BENCH_MIX         route mixes, comma-separated  (bench,dense): bench is random
#                        prefixes of real lengths, 1-5 to an attribute set; dense is
#                        /24s (IPv6 /48s) in address order, 4 to an UPDATE
#   RR_BENCH_K           client counts, comma-separated (1,4,16)
#   RR_BENCH_FAMILIES    ipv4,ipv6
#   RR_BENCH_REFLECTORS  cv-bgp-daemon,cv-bgp,bird,frr,gobgp (those not installed or
#                        built are left out)
#   RR_BENCH_ROUNDS      rounds (3): each runs every reflector once per mix, family
#                        and client count, in turn; the table gives medians and ranges
#   RR_BENCH_CPUS        CPUs everything is pinned to   (0,1: the 2-core target)
#   RR_BENCH_CHURN       prefixes withdrawn and announced again with a new AS path
#                        once the table is held (100000, at most N; 0: no churn)
#   RR_BENCH_PORT        first BGP port                 (17900); run i takes port P+i
#                        (its API P+i+1, the daemon's metrics P+i+2) on subnet
#                        127.0.(60 + (P+i) % 100), so runs 20 ports apart can overlap
set -euo pipefail
build_dir=${1:-build/bench}
harness=$build_dir/bench/rr/rr_harness
if [ ! -x "$harness" ]; then
  echo "rr.sh: $harness is missing; build with -DCVBGP_BUILD_BENCH=ON" >&2
  exit 1
fi

n=${RR_BENCH_N:-1000000}
k=${RR_BENCH_K:-1,4,16}
mixes=${RR_BENCH_MIX:-bench,dense}
rounds=${RR_BENCH_ROUNDS:-3}
families=${RR_BENCH_FAMILIES:-ipv4,ipv6}
cpus=${RR_BENCH_CPUS:-0,1}
port=${RR_BENCH_PORT:-17900}
churn=${RR_BENCH_CHURN:-100000}
churn_flag=(--churn "$churn")
if [ "$churn" = 0 ]; then churn_flag=(--no-churn); fi

reflectors=""
for r in $(echo "${RR_BENCH_REFLECTORS:-cv-bgp-daemon,cv-bgp,bird,frr,gobgp}" | tr ',' ' '); do
  case $r in
    cv-bgp-daemon) need="$build_dir/src/cmd/cv-bgp/cv-bgp $build_dir/cvbgp-oauth-standin" ;;
    bird) need=/usr/sbin/bird ;;
    frr) need=/usr/lib/frr/bgpd ;;
    gobgp) need=/usr/bin/gobgpd ;;
    *) need="" ;;
  esac
  missing=""
  for p in $need; do [ -x "$p" ] || missing=$p; done
  if [ -n "$missing" ]; then
    echo "rr.sh: $r left out: $missing is missing" >&2
    continue
  fi
  reflectors=${reflectors:+$reflectors,}$r
done

pin=()
if command -v taskset > /dev/null; then pin=(taskset -c "$cpus"); fi
echo "route reflector benchmark: N=$n mixes=$mixes K=$k families=$families reflectors=$reflectors rounds=$rounds cpus=$cpus churn=$churn"
"${pin[@]}" "$harness" --reflectors "$reflectors" --paths "$n" --clients "$k" --families "$families" \
  --mixes "$mixes" --rounds "$rounds" --port "$port" \
  --daemon "$build_dir/src/cmd/cv-bgp/cv-bgp" --standin "$build_dir/cvbgp-oauth-standin" \
  "${churn_flag[@]}" \
  | tee "$build_dir/rr-bench.txt"
