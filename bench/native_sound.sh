#!/usr/bin/env bash
# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# The window's live sound through a PulseAudio server of the script's own
# (a null sink, on an X server of its own): ROUNDS live runs of about
# SECONDS each (the key at 70 frames a second, the fade-out after it), for
# each the machine's load (1-minute average), the program's own sound line
# (--stats: the device, the latency and the underruns it counted) and the
# dropouts the sound server itself saw, from its log: the times the
# program's stream ran dry while it played (the one as the stream closes is
# left out), which tell whether the program's count is right.
#
#   bench/native_sound.sh [-s SECONDS] [-n ROUNDS] [-l LOADERS] [SUNBRIAR]
#
# SECONDS defaults to 10, ROUNDS to 4; LOADERS (default 0) busy loops run
# beside, to load the machine; SUNBRIAR defaults to build/sunbriar (brought
# up to date first). Needs Debian's pulseaudio and xvfb.
set -euo pipefail
. "$(dirname "$0")/bench.sh"
seconds=10 rounds=4 loaders=0
while getopts "s:n:l:h" o; do
  case "$o" in
    s) seconds="$OPTARG" ;;
    n) rounds="$OPTARG" ;;
    l) loaders="$OPTARG" ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
binary="${1:-$top/build/sunbriar}"
install_missing "${BUILD_PACKAGES[@]}" pulseaudio xvfb
need_commands pulseaudio Xvfb
if [ $# -eq 0 ]; then
  cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$top/build" -j"$(nproc)" --target sunbriar >/dev/null
fi
make_work -t sunbriar-native-sound.XXXXXX
start_xvfb 1024x768x24
HOME="$work" XDG_RUNTIME_DIR="$work" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes -vvvv \
  --log-target="file:$work/pulse.log" -L module-null-sink \
  -L "module-native-protocol-unix socket=$work/pulse.socket auth-anonymous=1" >/dev/null 2>&1 &
stop_at_exit $!
for _ in $(seq 100); do [ -S "$work/pulse.socket" ] && break; sleep 0.05; done
[ -S "$work/pulse.socket" ] || fail "PulseAudio did not start"
for _ in $(seq "$loaders"); do
  (while :; do :; done) &
  stop_at_exit $!
done
# The key that ends each run, near enough SECONDS in.
frames=$((seconds * 70))
for round in $(seq "$rounds"); do
  before=$(wc -l <"$work/pulse.log")
  line=$(PULSE_SERVER="unix:$work/pulse.socket" SDL_AUDIODRIVER=pulseaudio \
    "$binary" --window --key-at "$frames" --stats 2>&1 | grep 'sound:' || true)
  sleep 0.3
  dry=$(tail -n +"$((before + 1))" "$work/pulse.log" | grep -c 'underrun of' || true)
  echo "run $round  load $(cut -d' ' -f1 /proc/loadavg)  ${line#sunbriar: }  the server: $((dry > 0 ? dry - 1 : 0)) dropouts"
done
