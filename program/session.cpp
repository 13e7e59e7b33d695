// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "program/session.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>

#include "intro/intro.h"
#include "capture/screenshot.h"
#include "machine/pc/card_device.h"
#include "frontends/sdl/audio_out.h"
#include "frontends/sdl/startup.h"
#include "frontends/sdl/window.h"
#include "program/pictures.h"
#include "program/signals.h"

namespace program {

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

capture::OutputRequest request(const Options& o, uint64_t known_frames) {
  return capture::OutputRequest{o.wav, o.capture, o.overwrite, o.video, known_frames};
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
  if (const int code = outputs_.open(request(options_, intro_run_frames(options_.key_at)))) return code;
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

// PrintScreen: the frame on screen into the screenshots' folder (made if it
// is not there), said in the window's title, where the user looks, and on
// standard error with the whole path.
void Session::save_screenshot(sdl::Window& window, const sdl::Picture& p) {
  const std::string dir = options_.screenshots.empty() ? pictures_folder() : options_.screenshots;
  std::string name;
  host::Failure why;
  std::error_code ec;
  if (dir.empty()) {
    why.set("there is no pictures folder without a home folder (HOME); --screenshots names one");
  } else if (std::filesystem::create_directories(dir, ec), ec) {
    why.set(dir + ": " + ec.message());
  } else if (capture::save_screenshot(dir, screenshot_stem(std::time(nullptr), p.number), p.pixels, p.dac, &name,
                                      &why)) {
    const std::string path = dir + (dir.back() == '/' ? "" : "/") + name;
    host::report("saved the frame on screen as " + path);
    window.note_in_title("sunbriar: saved " + with_tilde(path));
    return;
  }
  fail("the screenshot was not saved: " + why.message());
  const std::string& m = why.message();
  const size_t reason = m.rfind(": ");
  window.note_in_title("sunbriar: no screenshot in " +
                       (dir.empty() ? std::string("the pictures folder") : with_tilde(dir)) + ": " +
                       (reason == std::string::npos ? m : m.substr(reason + 2)));
}

int Session::run_live() {
  const auto started = std::chrono::steady_clock::now();
  sdl::Startup sdl;
  host::Failure error;
  if (!sdl.open_display(&error)) {
    fail(error);
    return 1;
  }
  if (const int code = outputs_.open(request(options_, 0))) return code;
  sdl::Window window;
  if (!window.open(
          !options_.window, [this] { abandon(1); }, &error)) {
    fail(error);
    outputs_.abandon();
    return 1;
  }

  // The machine's clock starts now, with the window on screen: the intro's
  // first frame comes one refresh later.
  pc::MachineConfig config;
  config.card_base = options_.card_base;
  config.key_at_frame = options_.key_at;
  pc::Machine m(config);
  sdl::FrameMailbox& mailbox = window.mailbox();
  outputs_.attach(
      m, nullptr, [&mailbox](const pc::Scanout& s) { mailbox.post(s); }, [&m] { m.request_stop(); });
  m.vga().on_text_mode([&mailbox] { mailbox.post_text_mode(); });
  m.console().on_print([&mailbox](const std::string& text) { mailbox.post_text(text); });
  window.keep_text_screen(options_.show_credit);
  // The VGA writes each frame straight into the mailbox's spare picture.
  m.vga().set_screen_memory([&mailbox] { return mailbox.canvas(); });
  sdl::AudioOut audio;
  pc::CardDevice* card = m.card();
  if (card) audio.attach(*card);
  window.on_print_screen = [this, &window](const sdl::Picture& p) {
    save_screenshot(window, p);
  };

  int code = 0;
  std::thread intro;
  try {
    intro = std::thread([&] {
      pthread_setname_np(pthread_self(), "intro");  // as the system's tools list it
      code = m.run(pc::Program{intro_load, intro_main});
      mailbox.post_done();
    });
  } catch (const std::system_error& e) {
    fail("cannot start a thread to run the intro: " + e.code().message());
    outputs_.abandon();
    return 1;
  }
  // The sound device opens on the window's thread once the first frame is on
  // screen, so that a slow device does not hold up the picture.
  bool sound = false, had_sound = false;
  const auto open_sound = [&] {
    if (!card) return;
    host::Failure why;
    had_sound = sound = audio.open(&why);
    if (!sound) fail(why.message() + "; the intro plays without sound");
  };
  // A device that goes away mid-run (the sound server ended, say) is said
  // once; the intro goes on, and a device is looked for every second, and
  // at once when SDL finds a new one, until the sound plays again.
  using Clock = std::chrono::steady_clock;
  struct {
    bool gone = false;
    int times = 0;
    Clock::time_point since{}, tried{};
    double silent_s = 0;
  } lost;
  const auto open_again = [&] {
    lost.tried = Clock::now();
    if (!audio.open(nullptr)) return;
    sound = true;
    lost.gone = false;
    lost.silent_s += std::chrono::duration<double>(Clock::now() - lost.since).count();
    host::report("a sound device is back: the sound plays again");
  };
  window.on_sound_device = [&](uint32_t gone) {
    if (gone == 0) {
      if (lost.gone) open_again();
      return;
    }
    if (!sound || gone != audio.device_id()) return;
    audio.close();
    sound = false;
    lost.gone = true;
    ++lost.times;
    lost.since = lost.tried = Clock::now();
    fail("the sound device went away: the intro goes on without sound until one is back");
  };
  window.on_tick = [&] {
    if (lost.gone && Clock::now() - lost.tried >= std::chrono::seconds(1)) open_again();
  };
  // The user who insists on leaving (a second close, Ctrl+C) has the intro
  // hurry to its end; every way out comes back here.
  const sdl::Window::End how = window.run(m.keyboard(), open_sound);
  if (how != sdl::Window::End::done) m.request_stop();
  intro.join();
  const uint64_t end = m.clock().now_ns();
  const sdl::AudioOut::Stats as = audio.stats();
  audio.close();
  if (lost.gone) lost.silent_s += std::chrono::duration<double>(Clock::now() - lost.since).count();
  if (how == sdl::Window::End::interrupted) {
    outputs_.abandon();
    return 128 + SIGINT;
  }
  if (how == sdl::Window::End::closed) {
    // Closed again: what was recorded up to now is kept.
    if (!outputs_.finish(m, end) || !outputs_.commit()) return 1;
    fail("the window was closed again: the run was cut short after " + std::to_string(m.vga().retraces()) +
         " frames" +
         (options_.wav.empty() && options_.video.empty() && options_.capture.empty()
              ? ""
              : "; what was recorded up to then is kept"));
    return 0;
  }
  const int result = finish(m, end, code);
  if (result == code && options_.stats) {
    host::reportf(
        "%llu frames in %.3f s; %llu pictures shown, %.3f a second; first frame shown after "
        "%.1f ms; %.3f s of processor time",
        static_cast<unsigned long long>(m.vga().retraces()), double(end) / 1e9,
        static_cast<unsigned long long>(window.pictures_drawn()), window.pictures_per_second(),
        window.first_frame_ms(started), cpu_seconds());
    std::string away;
    if (lost.times > 0) {
      char text[160];
      std::snprintf(text, sizeof text, "; the device went away %s, %.1f s without sound%s",
                    lost.times == 1 ? "once" : (std::to_string(lost.times) + " times").c_str(), lost.silent_s,
                    lost.gone ? ", and none came back" : "");
      away = text;
    }
    if (had_sound)
      host::reportf("sound: %u Hz, %u-frame buffer, latency %.1f ms, %llu underruns in %llu callbacks%s",
                    as.device_rate, as.device_buffer_frames, as.latency_ms,
                    static_cast<unsigned long long>(as.underruns), static_cast<unsigned long long>(as.callbacks),
                    away.c_str());
  }
  // Everything is written: the credit stays on screen until the user is done.
  if (options_.show_credit) window.hold_text_screen();
  return result;
}

}  // namespace program
