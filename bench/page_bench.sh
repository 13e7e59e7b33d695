#!/usr/bin/env bash
# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# The page's figures in headless Chromium, headless Firefox ESR and WebKitGTK's
# MiniBrowser (on an Xvfb of its own), all with software rendering, as on a
# machine without a graphics processor, side by side with two floors
# (bench/page_floor.html): pages that put a 320x200 picture into a canvas
# once a display refresh and let CSS enlarge it, "floor" with every pixel
# changed and enlarged smoothly, "simple" with only the rows the intro's band
# reaches changed and put, enlarged with hard pixel edges (a user's simplest
# page); and beside them "+work", the page itself with the simple floor's
# drawing in place of its own (bench/page_floor_presenter.js): its worker,
# its sound and its frames with the least drawing. For each browser, the
# floors and each page given run in turn, each in a fresh browser, within
# each round; it gives the median over the rounds of
#   - the processor time of all the browser's processes over the run, in % of
#     one core, and that of the page's process, of the one that composes and
#     shows it (Chromium's and Firefox's GPU process, MiniBrowser and its X
#     server) and of the rest,
#   - the pictures drawn a second,
# and the medians of each page's ratio to each of the three. A page is measured live
# from its start gesture (a click) and its first frame on, after a second to
# settle. Firefox and WebKit play on a PulseAudio null sink (not counted),
# Chromium on its own (bench/browsers.mjs opens the three).
#
#   bench/page_bench.sh [-s SECONDS] [-n ROUNDS] [-w WIDTHxHEIGHT] [-b BROWSERS] [PAGE ...]
#
# SECONDS is the length of each run (default 20), ROUNDS how many times each
# is run (default 5), WIDTHxHEIGHT the browser's viewport (default 1280x800,
# as the page's tests), BROWSERS a comma-separated list of chromium, firefox
# and webkit (default all three); the pages default to build-web/sunbriar.html
# (built by scripts/web; give an older build beside it to see a change). Needs
# Debian's chromium, firefox-esr, WebKitGTK's driver, Xvfb and pulseaudio and
# the page tests' node modules (installed here). Other work on the machine
# shows in the figures: the load is printed.
set -euo pipefail
. "$(dirname "$0")/bench.sh"
seconds=20 rounds=5 size=1280x800 browsers=chromium,firefox,webkit
while getopts "s:n:w:b:h" o; do
  case "$o" in
    s) seconds="$OPTARG" ;;
    n) rounds="$OPTARG" ;;
    w) size="$OPTARG" ;;
    b) browsers="$OPTARG" ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
pages=("$@")
[ ${#pages[@]} -gt 0 ] || pages=("$top/build-web/sunbriar.html")
for p in "${pages[@]}"; do need_page "$p"; done
browsers_ready "${WEB_PACKAGES[@]}"
# The page doing its work with the simple floor's drawing: this checkout's
# page scripts, bundled as the page is with bench/page_floor_presenter.js as
# their presenter, over the intro's module that build-web holds.
built="$top/build-web/frontends/web"
[ -f "$built/sunbriar_module.wasm" ] || fail "$built is not built (scripts/web builds it)"
work="$top/build-web/bench/floor-work"
rm -rf "$work" && mkdir -p "$work/src"
cp "$top"/frontends/web/*.js "$top"/frontends/web/bundle.mjs "$top"/frontends/web/page.html "$work/src/"
cp "$top/bench/page_floor_presenter.js" "$work/src/presenter.js"
# The page's icon, as the page's build took it.
icon="$(sed -n 's/^SUNBRIAR_PAGE_ICON:FILEPATH=//p' "$top/build-web/CMakeCache.txt")"
ESBUILD="$(command -v esbuild)" node "$work/src/bundle.mjs" "$work/sunbriar.html" "$work/src/page.html" \
  "$built/sunbriar_module.js" "$built/sunbriar_module.wasm" "$built/sunbriar_page_module.wasm" \
  "$built/sunbriar_sound_player.wasm" "$icon" "$work/parts" >/dev/null
exec node "$top/bench/page_bench.mjs" "$seconds" "$rounds" "$size" "$browsers" "$top/bench/page_floor.html" "$work/sunbriar.html" "${pages[@]}"
