# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash

# The start-up the bench scripts share, sourced by each after its
# `set -euo pipefail`:
#   . "$(dirname "$0")/bench.sh"
# sets $top (the checkout) and $bench (the script's name, for its messages),
# and takes scripts/deps.sh's lists of packages and its installers.

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench="$(basename "$0" .sh)"
. "$top/scripts/deps.sh"

# Prints the script's use, its opening comment down to its
# `set -euo pipefail`, and exits with 2.
usage() {
  sed -n '4,/^set -euo/p' "$0" | sed '1{/^$/d}; $d; s/^# \{0,1\}//'
  exit 2
}

# Says "$bench: MESSAGE" on standard error and exits with 1.
fail() {
  echo "$bench: $*" >&2
  exit 1
}

# Fails unless each COMMAND is on the PATH.
need_commands() {
  local c
  for c in "$@"; do command -v "$c" >/dev/null || fail "$c is needed"; done
}

# A scratch folder of the script's own, $work (made by mktemp with the
# arguments given), removed at exit with every server given to stop_at_exit.
servers=()
make_work() {
  work="$(mktemp -d "$@")"
  trap clean_up EXIT
}
stop_at_exit() { servers+=("$@"); }
clean_up() {
  local pid
  # A server stopped by the kill ends with a failure: under set -e the wait
  # must not end the clean-up before the servers after it are stopped.
  for pid in "${servers[@]}"; do
    kill "$pid" 2>/dev/null || continue
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}

# Starts an X server of the script's own, Xvfb with one screen of SCREEN
# (WIDTHxHEIGHTxDEPTH) on a display number it picks itself, into $work;
# sets xpid to its process and exports DISPLAY.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xpid=$!
  stop_at_exit "$xpid"
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || { echo "$bench: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
}

# Installs what the page's tests need to drive the browsers (and the Debian
# packages given), where it is missing, as scripts/web does, and exports
# CHROMIUM and FIREFOX, the browsers the page's drivers start.
browsers_ready() {
  install_missing "$@" "${WEB_TEST_PACKAGES[@]}"
  install_commands "${WEB_TEST_COMMANDS[@]}"
  [ -d "$top/frontends/web/tests/node_modules/selenium-webdriver" ] ||
    (cd "$top/frontends/web/tests" && npm ci --no-audit --no-fund --loglevel=error)
  CHROMIUM="$(command -v chromium)" FIREFOX="$(command -v firefox-esr)"
  export CHROMIUM FIREFOX
}

# Fails unless the page PAGE is built.
need_page() {
  [ -f "$1" ] || fail "$1 is not built (scripts/web builds it)"
}
