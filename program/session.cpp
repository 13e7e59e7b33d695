// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "program/session.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "intro/intro.h"
#include "frontends/sdl/live_run.h"
#include "program/screenshots.h"
#include "program/signals.h"

namespace program {

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}


}  // namespace

Session::Session(const Options& options) : options_(options) {}

void Session::fail(const std::string& message) {
  if (progress_) progress_->clear();  // the message gets a line of its own
  host::report(message);
}

void Session::fail(const host::Failure& failure) { fail(failure.message()); }

void Session::abandon(int code) {
  std::string left;
  // Once the outputs are in place the run has succeeded: it ends so.
  const bool removed = outputs_.abandon_for_good(&left);
  if (!left.empty()) host::report(left);
  std::fflush(stderr);
  std::_Exit(removed ? code : 0);
}

int Session::run() {
  host::Failure error;
  if (!watch_signals([this](int sig) { abandon(128 + sig); }, &error)) {
    fail(error);
    return 1;
  }
  try {
    return options_.headless ? run_headless() : run_live();
  } catch (const std::bad_alloc&) {
    fail("out of memory");
    outputs_.abandon();
    return 1;
  }
}

// The outputs opened: 0, or the exit code for a request refused (a usage
// error) or a failure on the host.
int Session::open_outputs(uint64_t known_frames) {
  const capture::Outputs::Opened opened =
      outputs_.open({options_.wav, options_.capture, options_.overwrite, options_.video, known_frames});
  return opened == capture::Outputs::Opened::ready ? 0 : opened == capture::Outputs::Opened::refused ? 2 : 1;
}

// Every output finished first, and the credit checked; only then are they
// all put in place.
int Session::finish(pc::Machine& m, uint64_t end_ns, int code) {
  if (!outputs_.finish(m, end_ns)) return 1;
  if (m.console_failed()) {
    fail("cannot write to standard output");
    outputs_.abandon();
    return 1;
  }
  if (!outputs_.commit()) return 1;
  return code;
}

int Session::run_headless() {
  pc::MachineConfig config;
  config.virtual_clock = true;
  config.card_base = options_.card_base;
  config.key_at_frame = options_.key_at;
  pc::Machine m(config);
  if (const int code = open_outputs(intro_run_frames(options_.key_at))) return code;
  progress_ = std::make_unique<Progress>(intro_run_frames(options_.key_at));
  // A failed write ends the run: the intro hurries to its end, and the
  // outputs, failed, are removed when it has.
  outputs_.attach(
      m, [this](uint64_t n) { progress_->frame(n); }, nullptr, [&m] { m.request_stop(); });
  m.vga().on_text_mode([this] { progress_->clear(); });

  const int code = m.run(pc::Program{intro_load, intro_main});
  progress_.reset();
  const uint64_t end = pc::Vga::run_end_ns(m.vga().retraces());
  const int result = finish(m, end, code);
  if (result == code && options_.stats)
    host::reportf("%llu frames, %.3f s of intro time, %.3f s of processor time",
                  static_cast<unsigned long long>(m.vga().retraces()), double(end) / 1e9, cpu_seconds());
  return result;
}

int Session::run_live() {
  sdl::LiveRun live([this](const std::string& line) { fail(line); });
  host::Failure error;
  if (!live.open_display(&error)) return fail(error), 1;
  if (const int code = open_outputs(0)) return code;
  const auto display_lost = [this] {
    fail("lost the connection to the display");
    abandon(1);
  };
  if (!live.open_window(!options_.window, display_lost, &error)) return fail(error), outputs_.abandon(), 1;

  // The machine's clock starts now, with the window on screen: the intro's
  // first frame comes one refresh later.
  pc::MachineConfig config;
  config.card_base = options_.card_base;
  config.key_at_frame = options_.key_at;
  pc::Machine m(config);
  outputs_.attach(
      m, nullptr, [&live](const pc::Scanout& s) { live.show(s); }, [&m] { m.request_stop(); });
  live.attach(m, options_.show_credit);
  live.on_print_screen = [this](const sdl::Picture& p) {
    return save_screenshot(options_.screenshots, p);
  };
  live.on_print_text_screen = [this](const view::TextScreen& t) {
    return save_screenshot(options_.screenshots, t);
  };

  int code = 0;
  if (!live.run(pc::Program{intro_load, intro_main}, &code, &error)) return fail(error), outputs_.abandon(), 1;
  const int result = end_live(m, live, code);
  // The outputs are in place and all is said: a sound server that holds on
  // to the device holds nothing more.
  if (!live.let_go_of_sound()) {
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}

// The end of a live run, the intro's with `code`: the outputs finished and
// put in place, the figures, the credit held on screen.
int Session::end_live(pc::Machine& m, sdl::LiveRun& live, int code) {
  const sdl::Window::End how = live.how();
  if (how == sdl::Window::End::interrupted) {
    outputs_.abandon();
    return 128 + SIGINT;
  }
  if (how == sdl::Window::End::closed) {
    // Closed again: what was recorded up to now is kept.
    if (!outputs_.finish(m, live.end_ns()) || !outputs_.commit()) return 1;
    fail("the window was closed again: the run was cut short after " + std::to_string(m.vga().retraces()) +
         " frames" +
         (options_.wav.empty() && options_.video.empty() && options_.capture.empty()
              ? ""
              : "; what was recorded up to then is kept"));
    return 0;
  }
  const int result = finish(m, live.end_ns(), code);
  if (result == code && options_.stats)
    for (const std::string& line : live.figures(cpu_seconds())) host::report(line);
  // Everything is written: the credit stays on screen until the user is done.
  if (options_.show_credit) live.hold_text_screen();
  return result;
}

}  // namespace program
