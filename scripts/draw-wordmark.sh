#!/usr/bin/env bash
# Redraws the four wordmark PNGs in halvo_desktop/assets/brand/ from the CJK
# font that set-up installs. The PNGs are kept in the repository; run this
# only to change them.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -fPIC -O1 -o "$work/draw_wordmark" scripts/draw_wordmark.cpp \
  $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$work/draw_wordmark" halvo_desktop/assets/brand
ls -l halvo_desktop/assets/brand/*.png
