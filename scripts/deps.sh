# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# Installs the Debian packages the build needs, when they are missing.
# Sourced by scripts/run, scripts/test, scripts/web and bench/bench.sh; takes the package lists
# as arguments.
install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "sunbriar: installing ${missing[*]}" >&2
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then sudo="sudo"; else
      echo "sunbriar: these packages are missing and I am not root: ${missing[*]}" >&2
      return 1
    fi
  fi
  $sudo apt-get update -qq >&2 || return 1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# console-setup-linux: the console fonts the text screen's glyphs are taken from at build time.
# libacl1-dev: a replaced output file's access list goes to the new file.
# libsystemd-dev: sd-bus, for the desktop's notifications over D-Bus.
# dpkg-dev: dpkg-buildflags, for Debian's hardening flags, which every build takes.
# libwayland-dev and wayland-protocols: the window's framebuffer on Wayland (wayland-scanner is in
# libwayland-bin, which libwayland-dev brings).
BUILD_PACKAGES=(g++ make cmake pkg-config dpkg-dev libsdl2-dev libpng-dev libcli11-dev libx11-dev libx11-xcb-dev
  libxcb-shm0-dev libwayland-dev wayland-protocols libavformat-dev libavcodec-dev libswscale-dev libswresample-dev
  libavutil-dev libzita-resampler-dev console-setup-linux libacl1-dev libsystemd-dev)
# The DOS program in the emulators: nasm builds the test loader's floppies,
# Bochs (with its X display, BIOS and VGA BIOS) and DOSBox run them.
DOS_TEST_PACKAGES=(nasm dosbox bochs bochs-x bochsbios vgabios)
# scripts/format: the layout of the C++ sources, with one version of the tool;
# the JavaScript's tools come from npm.
FORMAT_PACKAGES=(clang-format-14)
FORMAT_COMMANDS=(node:nodejs npm:npm)
# reuse lint: every file states its licence and copyright.
LICENCE_PACKAGES=(reuse)
# libsamplerate and speexdsp: only the resampler benchmark, beside the live sound's. groff,
# desktop-file-validate and appstreamcli check the manual page, the menu entry
# and the metainfo. acl (setfacl), e2fsprogs (chattr), exfatprogs, exfat-fuse and bindfs: the output files' cases
# on file systems of other kinds. dbus-daemon: a session bus of the tests' own for the
# screenshots' notifications. sway (headless, with Xwayland), grim, jq and libxkbcommon-dev: the
# window under a Wayland compositor, its screenshots, its windows as swaymsg lists them, and the
# tests' keyboard with the standard keymap; mutter and libdecor's plugin: under GNOME's compositor,
# with the decorations the client draws there. GStreamer's demuxers read the videos back as its players do.
TEST_PACKAGES=(acl e2fsprogs exfatprogs exfat-fuse bindfs libgtest-dev libbenchmark-dev libsamplerate0-dev libspeexdsp-dev xvfb xauth xdotool imagemagick openbox wmctrl ffmpeg pulseaudio dbus-daemon
  sway xwayland grim jq libxkbcommon-dev mutter libdecor-0-plugin-1-cairo gstreamer1.0-tools gstreamer1.0-plugins-good
  groff-base desktop-file-utils appstream "${DOS_TEST_PACKAGES[@]}" "${FORMAT_PACKAGES[@]}" "${LICENCE_PACKAGES[@]}")
# scripts/package: CPack's Debian package takes its dependencies from
# dpkg-shlibdeps, which needs file; lintian checks the package.
# scripts/analyse: the static analysis of the C++.
ANALYSIS_PACKAGES=(clang-tidy-14)
PACKAGE_PACKAGES=(dpkg-dev file)
PACKAGE_TEST_PACKAGES=(lintian)
# scripts/run --dos
DOS_RUN_PACKAGES=(dosbox)

# Installs, for each COMMAND:PACKAGE, the package when the command is missing:
# for node and npm, which may come from a package other than Debian's.
install_commands() {
  local packages=()
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null || packages+=("${pair#*:}")
  done
  [ ${#packages[@]} -eq 0 ] || install_missing "${packages[@]}"
}

# The web page: Debian's Emscripten, esbuild to bundle the page's modules, and
# for its tests Chromium, driven from node with playwright-core (npm).
WEB_PACKAGES=(emscripten esbuild)
WEB_COMMANDS=(node:nodejs)
# Firefox ESR beside it, driven with puppeteer-core over WebDriver BiDi, with a
# PulseAudio server whose null sink gives it a sound device to play on; and
# WebKit: WebKitGTK's MiniBrowser (in libwebkit2gtk-4.1-0, which the driver
# brings) driven through WebKitWebDriver by selenium-webdriver (npm), on an
# X server of its own (Xvfb), xdotool typing the keys WebDriver has no code
# for.
WEB_TEST_PACKAGES=(chromium firefox-esr pulseaudio webkit2gtk-driver xvfb xauth xdotool)
WEB_TEST_COMMANDS=(npm:npm)
