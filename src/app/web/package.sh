#!/usr/bin/env bash
# Puts the web client's files in CLIENT, as brindle-server serves them at /play/: the page
# (index.html), and the script, the module, the manifest and the icons under names that carry
# the first 16 hex digits of their SHA-256, so the server may let browsers keep them for a year
# while a new build is fetched at once. Files of an older build are removed.
#   package.sh BUILT CLIENT   (BUILT holds brindle.js and brindle.wasm)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
built="$1"
client="$2"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

# NAME.EXT as NAME.HASH.EXT in the stage; prints the new name.
hashed() {
  local file="$1" base ext hash
  base="$(basename "$file")"
  ext="${base#*.}"
  hash="$(sha256sum "$file" | cut -c1-16)"
  cp "$file" "$stage/${base%%.*}.$hash.$ext"
  echo "${base%%.*}.$hash.$ext"
}

node "$here/icon.js" 192 >"$stage/icon-192.png"
node "$here/icon.js" 512 >"$stage/icon-512.png"
icon192="$(hashed "$stage/icon-192.png")"
icon512="$(hashed "$stage/icon-512.png")"
rm "$stage/icon-192.png" "$stage/icon-512.png"
sed -e "s/@ICON192@/$icon192/g" -e "s/@ICON512@/$icon512/g" "$here/manifest.webmanifest" \
  >"$stage/manifest.webmanifest"
manifest="$(hashed "$stage/manifest.webmanifest")"
rm "$stage/manifest.webmanifest"
wasm="$(hashed "$built/brindle.wasm")"
script="$(hashed "$built/brindle.js")"
sed -e "s/@ICON192@/$icon192/g" -e "s/@MANIFEST@/$manifest/g" -e "s/@WASM@/$wasm/g" \
  -e "s/@SCRIPT@/$script/g" "$here/index.html" >"$stage/index.html"

# The page goes last, so a server that reads the folder meanwhile never names missing files.
mkdir -p "$client"
find "$client" -maxdepth 1 -type f ! -name index.html -delete
find "$stage" -maxdepth 1 -type f ! -name index.html -exec cp {} "$client"/ \;
cp "$stage/index.html" "$client/.index.html.new"
mv "$client/.index.html.new" "$client/index.html"
