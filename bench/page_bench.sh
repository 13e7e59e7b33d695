#!/usr/bin/env bash
# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# The page's figures in headless Chromium (software rendering, as on a
# machine without a graphics processor), side by side with the floor: a page
# that puts a 320x200 picture into a canvas once a display refresh and lets
# CSS enlarge it (bench/page_floor.html). For the floor and for each page
# given, run in turn in fresh tabs of one browser within each round, it gives
# the median over the rounds of
#   - the processor time of all the browser's processes over the run, in % of
#     one core, and that of the renderer, of the GPU process and of the rest,
#   - the pictures drawn a second,
# and the median of the page's ratio to the floor. A page is measured live
# from its start gesture (a click) and its first frame on, after a second to
# settle.
#
#   bench/page_bench.sh [-s SECONDS] [-n ROUNDS] [-w WIDTHxHEIGHT] [PAGE ...]
#
# SECONDS is the length of each run (default 20), ROUNDS how many times each
# is run (default 5), WIDTHxHEIGHT the browser's viewport (default 1280x800,
# as the page's tests); the pages default to build-web/sunbriar.html (built
# by scripts/web; give an older build beside it to see a change). Needs
# Debian's chromium and the page tests' playwright-core (installed here).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds=20 rounds=5 size=1280x800
while getopts "s:n:w:h" o; do
  case "$o" in
    s) seconds="$OPTARG" ;;
    n) rounds="$OPTARG" ;;
    w) size="$OPTARG" ;;
    *) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
pages=("$@")
[ ${#pages[@]} -gt 0 ] || pages=("$top/build-web/sunbriar.html")
for p in "${pages[@]}"; do
  [ -f "$p" ] || { echo "page_bench: $p is not built (scripts/web builds it)" >&2; exit 1; }
done
. "$top/scripts/deps.sh"
install_missing "${WEB_TEST_PACKAGES[@]}"
install_commands "${WEB_TEST_COMMANDS[@]}"
[ -d "$top/frontends/web/tests/node_modules/playwright-core" ] ||
  (cd "$top/frontends/web/tests" && npm ci --no-audit --no-fund --loglevel=error)
CHROMIUM="$(command -v chromium)" exec node "$top/bench/page_bench.mjs" "$seconds" "$rounds" "$size" \
  "$top/bench/page_floor.html" "${pages[@]}"
