#!/usr/bin/env bash
# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# How late a worker's messages reach an audio worklet, the way the page's
# sound goes (bench/page_messages.html: a message every 4 ms through a
# MessageChannel), in headless Chromium, in Firefox ESR and in WebKit
# (WebKitGTK's MiniBrowser; both playing into a PulseAudio null sink), with
# the page's own thread idle and busy for 10 and 16 ms of every 20 (as the
# page's drawing keeps it): the median, 90th and 99th percentile and the
# most, by the wall clock. In WebKit the messages pass the page's thread.
#
#   bench/page_messages.sh [-s SECONDS] [-b BROWSERS]
#
# SECONDS defaults to 10 for each, BROWSERS (a comma-separated list of
# chromium, firefox and webkit) to all three. Needs what the page's tests
# need (installed here).
set -euo pipefail
. "$(dirname "$0")/bench.sh"
seconds=10 browsers=chromium,firefox,webkit
while getopts "s:b:h" o; do
  case "$o" in
    s) seconds="$OPTARG" ;;
    b) browsers="$OPTARG" ;;
    *) usage ;;
  esac
done
browsers_ready
exec node "$top/bench/page_messages.mjs" "$seconds" ${browsers//,/ }
