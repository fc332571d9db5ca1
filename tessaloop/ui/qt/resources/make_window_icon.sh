#!/usr/bin/env bash
# Makes window_icon.jpg, the program's monogram "T6" in white on a black square, from shapes
# alone (no font). Run it again only to change the icon; the JPEG is kept in the repository.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 256x256 xc:black \
    -fill white -stroke none \
    -draw "rectangle 34,58 122,82" \
    -draw "rectangle 66,58 90,198" \
    -fill none -stroke white -strokewidth 24 \
    -draw "circle 180,160 180,196" \
    -draw "ellipse 226,160 82,96 180,252" \
    -strip -type TrueColor -quality 92 -interlace none window_icon.jpg
