#!/usr/bin/env bash
# Draws the window's images once; the PNG files it writes are committed beside it and embedded into
# the program at build time. Run it again only to change a picture (needs Debian's imagemagick).
set -euo pipefail
cd "$(dirname "$0")"

# Debian's ImageMagick 6 binary, named in full so that no other tool of that name is taken.
im=/usr/bin/convert-im6.q16
font=DejaVu-Sans-Bold

# Status icons: drawn at four times their size on a transparent ground, then reduced to 48 x 48 so the
# edges are smooth. Colour type 6 keeps them 8-bit RGBA.
status_icon() {
  local out=$1
  shift
  "$im" -size 192x192 xc:none "$@" -resize 48x48 -define png:color-type=6 -define png:bit-depth=8 -strip "PNG32:$out"
}

status_icon icon-ok.png \
  -fill '#2e9e3a' -stroke '#1d6b26' -strokewidth 6 -draw 'circle 96,96 96,6' \
  -fill none -stroke white -strokewidth 22 -draw 'stroke-linecap round stroke-linejoin round polyline 50,100 82,132 144,64'

status_icon icon-error.png \
  -fill '#d42a2a' -stroke '#8e1717' -strokewidth 6 -draw 'circle 96,96 96,6' \
  -fill none -stroke white -strokewidth 22 -draw 'stroke-linecap round line 60,60 132,132 line 132,60 60,132'

status_icon icon-warning.png \
  -fill '#f2c200' -stroke '#a88600' -strokewidth 8 -draw 'polygon 96,10 184,176 8,176' \
  -fill black -stroke none -draw 'roundrectangle 86,58 106,130 8,8' -draw 'circle 96,152 96,140'

# Window icon: a blue rounded square with a white Z, in five sizes.
"$im" -size 512x512 xc:none \
  -fill '#1f4e9c' -draw 'roundrectangle 16,16 496,496 96,96' \
  -fill white -draw 'polygon 128,112 392,112 392,168 210,360 392,360 392,408 120,408 120,352 302,160 128,160' \
  -define png:color-type=6 -strip icon-master.miff
for size in 16 32 48 64 128; do
  "$im" icon-master.miff -resize "${size}x${size}" -define png:color-type=6 -define png:bit-depth=8 -strip \
    "PNG32:app-icon-${size}.png"
done
rm -f icon-master.miff

# Logo: 370 x 29, white ground, 8-bit palette without transparency.
"$im" -size 370x29 xc:white \
  -fill '#1f4e9c' -draw 'rectangle 0,0 28,28' \
  -fill white -draw 'polygon 7,6 22,6 22,10 12,22 22,22 22,24 6,24 6,20 16,8 7,8' \
  -font "$font" -pointsize 20 -fill '#1f4e9c' -annotate +36+22 'ZELMORIX' \
  -font DejaVu-Sans -pointsize 13 -fill '#505860' -annotate +164+21 'Scanner Diagnostic Tool' \
  -fill '#d42a2a' -draw 'rectangle 36,26 154,27' \
  -alpha off -dither None -colors 128 -fill white -fuzz 1% -opaque white -strip PNG8:logo.png
