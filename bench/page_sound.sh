#!/usr/bin/env bash
# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# The page's live sound in headless Chromium, in Firefox ESR and in WebKit
# (WebKitGTK's MiniBrowser on an X server of its own; both playing into a
# PulseAudio null sink), one browser after the other: for each run of
# SECONDS from the moment the sound starts, the machine's load (1-minute
# average), the worklet's underruns and skips (over the run and while each
# sweep of the drone's pulse width was taped), how long after the click the
# first sound played, the device's latency and the sound's (mean and most,
# from the intro making a frame of sound to the worklet putting it out), the
# picture's (from the intro making a frame to the page drawing it) and so the
# sound's behind the picture, the intro's accesses to the card that reached the worklet's player
# after their place and the times it caught up at once, and how far the two
# tones of each sweep that neither ran dry nor skipped lie from the same
# sweep's in the native WAV; then for each browser the runs with neither, the
# worst tone, the latency and the first sound.
#
#   bench/page_sound.sh [-s SECONDS] [-n ROUNDS] [-b BROWSERS] [-w MS] [-v] [PAGE]
#
# -w has the click wait MS milliseconds after the page's start line (0, the
# default: at once, in a browser just started, whose own sound may still be
# starting). -v also prints when the page's thread was held up. SECONDS defaults to 40 (three sweeps),
# ROUNDS to 5, BROWSERS (a comma-separated list of chromium, firefox,
# webkit and chromium-pulse, Chromium playing into the null sink too) to
# the first three, PAGE to build-web/sunbriar.html (built by
# scripts/web). The native build
# (build/sunbriar) is brought up to date first. Needs Debian's chromium,
# firefox-esr, webkit2gtk-driver, xvfb, xdotool and pulseaudio and the page
# tests' node modules (installed here). Other work on the machine shows in
# the figures: note the load.
set -euo pipefail
. "$(dirname "$0")/bench.sh"
seconds=40 rounds=5 browsers=chromium,firefox,webkit click_after=0
stumbles=0
while getopts "s:n:b:w:vh" o; do
  case "$o" in
    s) seconds="$OPTARG" ;;
    n) rounds="$OPTARG" ;;
    b) browsers="$OPTARG" ;;
    w) click_after="$OPTARG" ;;
    v) stumbles=1 ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
page="${1:-$top/build-web/sunbriar.html}"
need_page "$page"
browsers_ready "${BUILD_PACKAGES[@]}"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target sunbriar >/dev/null
SUNBRIAR_STUMBLES=$stumbles SUNBRIAR_CLICK_AFTER_MS=$click_after SUNBRIAR_BINARY="$top/build/sunbriar" \
  exec node "$top/bench/page_sound.mjs" "$seconds" "$rounds" "$page" ${browsers//,/ }
