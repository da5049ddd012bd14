#!/usr/bin/env bash
# Renders res/pellora-mark.svg at the nine icon sizes and packs them, as PNG images, into res/pellora.ico.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
sizes=(256 128 64 48 40 32 24 20 16)
for s in "${sizes[@]}"; do
  convert -background none -density 384 res/pellora-mark.svg -resize "${s}x${s}" -strip "PNG32:$tmp/$s.png"
done
node tools/pack-ico.js res/pellora.ico $(for s in "${sizes[@]}"; do printf "%s " "$tmp/$s.png"; done)
