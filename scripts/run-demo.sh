#!/usr/bin/env bash
# Starts the central daemon from a copy of examples/central.yaml with its
# state under ./var, beside the stand-in account service so that the console sign-in
# works at once. Local trial only: the stand-in admits anyone who asks.
set -euo pipefail
binary=$1
standin=${2:-}
top=$(cd "$(dirname "$0")/.." && pwd)
var="$top/var"
mkdir -p "$var/config-history" "$var/keys"
chmod 700 "$var" "$var/config-history" "$var/keys"
export CV_BGP_STATE="$var/state.json"
export CV_BGP_CONFIG_HISTORY="$var/config-history"
export CV_BGP_KEY_DIR="$var/keys"

# The daemon runs from its own copy, made once: a save on the console's
# configuration page rewrites that copy and keeps its backups under ./var,
# never the tracked example.
config="$var/central.yaml"
[ -e "$config" ] || install -m 600 "$top/examples/central.yaml" "$config"

# A fresh client secret each run: nothing to leak, nothing built in. Set even
# without the stand-in, as the daemon refuses to start while
# the configuration's reference to it is unresolved.
CV_BGP_DEMO_OAUTH_SECRET=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export CV_BGP_DEMO_OAUTH_SECRET

# The ROA feed is the stand-in's empty one unless one is named: the demo asks
# nothing outside this machine (rpki.enabled false still keeps the validator).
export RPKI_VALIDATOR_URL=${RPKI_VALIDATOR_URL:-http://127.0.0.1:8089/demo/vrps.json}

if [ -n "$standin" ]; then
  # The secret through the environment: a command line is visible to every local user.
  CVBGP_STANDIN_CLIENT_SECRET=$CV_BGP_DEMO_OAUTH_SECRET \
    "$standin" -listen 127.0.0.1:8089 -client-id cv-bgp-local -roa-feed /demo/vrps.json &
  standin_pid=$!
  trap 'kill "$standin_pid" 2> /dev/null || true; wait "$standin_pid" 2> /dev/null || true' EXIT
  # Listening before the daemon's first ROA fetch.
  for _ in $(seq 50); do
    (exec 3<> /dev/tcp/127.0.0.1/8089) 2> /dev/null && break
    sleep 0.1
  done
fi

echo "cv-bgp demo: BGP on port 1179, console on http://127.0.0.1:8080, state in $var (Ctrl-C stops)"
[ -n "$standin" ] && echo "cv-bgp demo: sign in through the local stand-in account service on 127.0.0.1:8089"
"$binary" -config "$config"
