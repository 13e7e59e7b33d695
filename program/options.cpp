// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "program/options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <sstream>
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


// The options as --help shows them, in its order: what each takes and what
// it does. The manual page and the README describe the same options with
// the same values (a test holds them to it).
struct Help {
  const char* option;  // as the user types it, with what it takes
  std::string text;
};
std::vector<Help> help_rows() {
  char factory[8];
  std::snprintf(factory, sizeof factory, "%X", unsigned(gf1::factory_base));
  return {
      {"--window", "start in a resizable window instead of full screen"},
      {"--show-credit",
       "after the fade-out, show the credit on the PC's text screen in the window until a key is pressed (as the "
       "menu entry starts it); the credit still goes to standard output"},
      {"--headless", "no window and no sound device: a virtual clock, as fast as the machine goes (needs --key-at)"},
      {"--key-at N", "a keystroke waits from the start of frame N (frames count from 1)"},
      {"--capture DIR", "write every frame shown as DIR/frame-00001.png upward (indexed PNGs)"},
      {"--overwrite", "let --capture replace the frames an earlier run left in DIR"},
      {"--wav FILE", "record the sound card's output (16-bit stereo PCM at the card's own rate)"},
      {"--video FILE", "record what is shown and heard: " + capture::video_formats_help()},
      {"--gus BASE",
       std::string("the sound card's base port: 200, 210, ..., 260 (hex), or none; default ") + factory},
      {"--screenshots DIR",
       "save PrintScreen's screenshots in DIR (default: the pictures folder, XDG_PICTURES_DIR, else ~/Pictures)"},
      {"--stats", "figures on standard error at the end: frames, rate, processor time, sound"},
      {"-h, --help", "print this help and exit"},
      {"--version", "print the version and exit"},
  };
}

// --help in the layout of a Debian program's: usage, options in two
// columns, the text wrapped at 80 columns.
std::string help_text() {
  std::string t =
      "Usage: sunbriar [--window] [--show-credit] [OPTION]...\n"
      "       sunbriar --headless --key-at N [OPTION]...\n"
      "The Pale Tern Productions intro for the Sunbriar board, as it ran on a 386 with\n"
      "a VGA and a Gravis UltraSound. Any key ends it; Alt+Enter switches between full\n"
      "screen and a window; PrintScreen saves the frame on screen.\n\nOptions:\n";
  constexpr size_t column = 22, width = 80;
  for (const Help& h : help_rows()) {
    std::string line = std::string(h.option[0] == '-' && h.option[1] != '-' ? "  " : "      ") + h.option;
    if (line.size() + 2 > column) {
      t += line + "\n";
      line.clear();
    }
    line.resize(column, ' ');
    std::istringstream words(h.text);
    bool first = true;
    for (std::string w; words >> w; first = false) {
      if (!first && line.size() + 1 + w.size() > width) {
        t += line + "\n";
        line = std::string(column, ' ');
        first = true;
      }
      line += (first ? "" : " ") + w;
    }
    t += line + "\n";
  }
  t += "\nExit status: 0 when the intro ends, 1 when something on the host fails,\n"
       "2 for a bad option or an output that cannot work. See sunbriar(6) for more.\n";
  return t;
}

}  // namespace

int parse_options(int argc, char** argv, Options* o) {
  CLI::App app{"", "sunbriar"};
  // What each option does is told by help_text(), from help_rows().
  app.set_version_flag("--version", std::string("sunbriar ") + SUNBRIAR_VERSION);
  app.add_flag("--window", o->window);
  auto* headless = app.add_flag("--headless", o->headless);
  std::string key_at_text;
  auto* key_at =
      app.add_option("--key-at", key_at_text)->check(CLI::Validator(check_frame_number, "N", "frame number"));
  auto* capture = app.add_option("--capture", o->capture)->check(CLI::Validator(check_not_empty, "DIR", "path"));
  app.add_flag("--overwrite", o->overwrite)->needs(capture);
  char factory[8];
  std::snprintf(factory, sizeof factory, "%X", unsigned(gf1::factory_base));
  std::string gus = factory;
  app.add_option("--gus", gus);
  app.add_option("--wav", o->wav)->check(CLI::Validator(check_not_empty, "FILE", "path"));
  app.add_option("--video", o->video)->check(CLI::Validator(check_not_empty, "FILE", "path"));
  app.add_option("--screenshots", o->screenshots)->check(CLI::Validator(check_not_empty, "DIR", "path"));
  app.add_flag("--stats", o->stats);
  auto* show_credit = app.add_flag("--show-credit", o->show_credit);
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
  } catch (const CLI::CallForHelp&) {
    std::fputs(help_text().c_str(), stdout);
    return flushed(0);
  } catch (const CLI::Success& e) {
    return flushed(app.exit(e));
  } catch (const CLI::ParseError& e) {
    host::report(std::string(e.what()) + "\nRun with --help for the options.");
    return 2;
  }
  return -1;
}

}  // namespace program
