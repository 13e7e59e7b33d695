// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "program/options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "capture/video_formats.h"
#include "host/failure.h"
#include "machine/pc/card_base.h"

namespace program {

namespace {

// A frame number: plain decimal digits, nothing else (no sign, no spaces, no
// base prefix; leading zeros are still decimal).
std::string check_frame_number(const std::string& s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return "not a whole number: '" + s + "'";
  uint64_t v = 0;
  const auto [at, err] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (err != std::errc() || at != s.data() + s.size() || v < 1 || v > (uint64_t(1) << 40))
    return "not in range 1 to " + std::to_string(uint64_t(1) << 40) + ": " + s;
  return "";
}

std::string check_not_empty(const std::string& s) { return s.empty() ? "needs a path, not an empty one" : ""; }

// The refusal of arguments no option takes, listed as they were given. The
// parser gathers them last first; the order that matches the command line is
// the one shown.
std::string extras_message(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> left = app.remaining();
  const auto in_order = [&](const std::vector<std::string>& v) {
    int i = 1;
    for (const std::string& s : v) {
      while (i < argc && s != argv[i]) ++i;
      if (i++ >= argc) return false;
    }
    return true;
  };
  std::vector<std::string> reversed(left.rbegin(), left.rend());
  if (!in_order(left) && in_order(reversed)) left = reversed;
  std::string text =
      left.size() > 1 ? "The following arguments were not expected:" : "The following argument was not expected:";
  for (const std::string& s : left) text += " " + s;
  return text;
}

// What --help and --version print must reach standard output whole.
int flushed(int code) {
  std::cout.flush();
  if (std::cout.fail() || std::fflush(stdout) != 0) {
    host::report("cannot write to standard output");
    return 1;
  }
  return code;
}

}  // namespace

int parse_options(int argc, char** argv, Options* o) {
  CLI::App app{
      "sunbriar: the Pale Tern Productions intro for the Sunbriar board, as it ran on a 386 with a VGA "
      "and a Gravis UltraSound.\nAny key ends it; Alt+Enter switches between full screen and a window.",
      "sunbriar"};
  app.set_version_flag("--version", std::string("sunbriar ") + SUNBRIAR_VERSION);
  app.add_flag("--window", o->window, "Start in a resizable window instead of full screen");
  auto* headless = app.add_flag("--headless", o->headless,
                                "Run with no window and no sound device on a virtual clock, as fast as possible");
  std::string key_at_text;
  auto* key_at = app.add_option("--key-at", key_at_text, "Press a key at the start of frame N (frames count from 1)")
                     ->check(CLI::Validator(check_frame_number, "N", "frame number"));
  auto* capture = app.add_option("--capture", o->capture, "Write every frame shown as DIR/frame-00001.png upward")
                      ->check(CLI::Validator(check_not_empty, "DIR", "path"));
  app.add_flag("--overwrite", o->overwrite, "Let --capture remove the frames an earlier run left in DIR")
      ->needs(capture);
  char factory[8];
  std::snprintf(factory, sizeof factory, "%X", unsigned(gf1::factory_base));
  std::string gus = factory;
  app.add_option("--gus", gus, "Sound card base port (200, 210, ... 260) or none")->capture_default_str();
  app.add_option("--wav", o->wav, "Record the card's output to FILE (16-bit stereo at the card's rate)")
      ->check(CLI::Validator(check_not_empty, "FILE", "path"));
  app.add_option("--video", o->video, "Record what is shown and heard to FILE: " + capture::video_formats_help())
      ->check(CLI::Validator(check_not_empty, "FILE", "path"));
  app.add_flag("--stats", o->stats, "Print timing and sound figures to standard error at the end");
  auto* show_credit =
      app.add_flag("--show-credit", o->show_credit,
                   "After the fade-out, show the credit on the PC's text screen in the window until a "
                   "key is pressed (the menu entry starts it so)");
  headless->needs(key_at);
  app.get_option("--window")->excludes(headless);
  show_credit->excludes(headless);
  try {
    app.parse(argc, argv);
    uint16_t base = 0;
    if (!pc::parse_card_base(gus, &base))
      throw CLI::ValidationError("--gus", std::string(pc::card_base_expected) + ", not " + gus);
    o->card_base = base ? std::optional<uint16_t>(base) : std::nullopt;
    if (!key_at_text.empty()) o->key_at = std::stoull(key_at_text);
  } catch (const CLI::ExtrasError& e) {
    host::report(extras_message(app, argc, argv) + "\nRun with --help for the options.");
    return 2;
  } catch (const CLI::Success& e) {
    return flushed(app.exit(e));
  } catch (const CLI::ParseError& e) {
    host::report(std::string(e.what()) + "\nRun with --help for the options.");
    return 2;
  }
  return -1;
}

}  // namespace program
