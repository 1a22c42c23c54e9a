#!/usr/bin/env bash
# Starts the central daemon from examples/central.yaml with its state under ./var.
set -euo pipefail
binary=$1
top=$(cd "$(dirname "$0")/.." && pwd)
var="$top/var"
mkdir -p "$var/config-history" "$var/keys"
chmod 700 "$var" "$var/config-history" "$var/keys"
export CV_BGP_STATE="$var/state.json"
export CV_BGP_CONFIG_HISTORY="$var/config-history"
export CV_BGP_KEY_DIR="$var/keys"
echo "cv-bgp demo: BGP on port 1179, admin on http://127.0.0.1:8080, state in $var (Ctrl-C stops)"
exec "$binary" -config "$top/examples/central.yaml"
