#!/usr/bin/env bash
# Re-fetches the console's fonts at their pinned versions and lays out the
# files the pages use under src/api/static/vendor/. The packages' SHA-256
# must match scripts/vendor-fonts.sha256; with --check nothing is written and
# the committed files are compared with a fresh layout instead.
# Needs npm and the npm registry; the build and the daemon never do.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sums="$root/scripts/vendor-fonts.sha256"
dest="$root/src/api/static/vendor"
check=false
[ "${1:-}" = "--check" ] && check=true

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
npm pack --silent @fontsource/inter@5.3.0 @fortawesome/fontawesome-free@6.5.0 >/dev/null
sha256sum --quiet -c "$sums"

mkdir inter fa out out/inter out/fontawesome
tar xzf fontsource-inter-5.3.0.tgz -C inter
tar xzf fortawesome-fontawesome-free-6.5.0.tgz -C fa

# Inter, latin subset, weights 300-800, woff2 only.
{
  echo "/* Inter (@fontsource/inter 5.3.0), latin, 300-800; served by the daemon. */"
  for w in 300 400 500 600 700 800; do
    cp "inter/package/files/inter-latin-$w-normal.woff2" out/inter/
    sed -e "s#url(./files/\(inter-latin-$w-normal.woff2\)) format('woff2'), url([^)]*) format('woff')#url(/static/vendor/inter/\1) format('woff2')#" \
      "inter/package/latin-$w.css"
    echo
  done
} > out/inter/inter.css
cp inter/package/LICENSE out/inter/LICENSE

# Font Awesome Free: the core classes, solid and regular, woff2 only.
fa=fa/package
cp "$fa/webfonts/fa-solid-900.woff2" "$fa/webfonts/fa-regular-400.woff2" out/fontawesome/
cp "$fa/LICENSE.txt" out/fontawesome/LICENSE.txt
{
  cat "$fa/css/fontawesome.min.css"
  echo
  for style in solid regular; do
    sed -e 's#url(../webfonts/\([a-z0-9-]*\.woff2\)) format("woff2"),url(../webfonts/[a-z0-9-]*\.ttf) format("truetype")#url(/static/vendor/fontawesome/\1) format("woff2")#' \
      "$fa/css/$style.min.css"
    echo
  done
} > out/fontawesome/fontawesome.css

if grep -q 'url(\.\|\.ttf\|\.woff)' out/inter/inter.css out/fontawesome/fontawesome.css; then
  echo "vendor-fonts: a font URL was not rewritten" >&2
  exit 1
fi

if $check; then
  diff -r out "$dest" && echo "vendor-fonts: $dest matches the pinned packages"
else
  rm -rf "$dest"
  mkdir -p "$dest"
  cp -r out/. "$dest"/
  echo "vendor-fonts: wrote $dest"
fi
