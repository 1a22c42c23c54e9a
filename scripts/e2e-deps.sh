#!/usr/bin/env bash
# The node modules of the browser tests (tests/e2e): playwright-core at the
# version of package-lock.json, without install scripts and without any
# browser download (the tests drive the system's chromium). Does nothing
# when the installed modules already match the lock file.
set -euo pipefail

e2e="$(cd "$(dirname "$0")/.." && pwd)/tests/e2e"

if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "e2e-deps: installing npm"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
fi

installed="$e2e/node_modules/.package-lock.json"
if [ -f "$installed" ] && [ "$installed" -nt "$e2e/package-lock.json" ]; then
  exit 0
fi
echo "e2e-deps: npm ci in tests/e2e"
cd "$e2e"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
