#!/usr/bin/env bash
# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# Lighthouse (12.2.3, from npm, installed into bench/lighthouse) on the page
# served over HTTP with gzip, in Debian's Chromium, with Lighthouse's
# defaults (a phone and its simulated throttling): the four categories'
# scores, the total blocking time and what fell short, ROUNDS times (3
# unless told); exit code 1 if any score is below 100.
#
#   bench/page_lighthouse.sh [-n ROUNDS] [PAGE]
#
# PAGE defaults to build-web/sunbriar.html (built by scripts/web). Other work
# on the machine shows in the performance score: note the load.
set -euo pipefail
. "$(dirname "$0")/bench.sh"
rounds=3
while getopts "n:h" o; do
  case "$o" in
    n) rounds="$OPTARG" ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
page="${1:-$top/build-web/sunbriar.html}"
[ -f "$page" ] || { echo "sunbriar: no page at $page (scripts/web builds it)" >&2; exit 2; }
install_missing chromium
install_commands "${WEB_COMMANDS[@]}"
(cd "$top/bench/lighthouse" && npm ci --no-audit --no-fund --loglevel=error)
echo "load: $(cut -d' ' -f1 /proc/loadavg)"
LIGHTHOUSE="$top/bench/lighthouse/node_modules/.bin/lighthouse" CHROMIUM="$(command -v chromium)" \
  node "$top/bench/page_lighthouse.mjs" "$page" "$rounds"
