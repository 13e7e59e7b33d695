// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/live_run.h"

#include <pthread.h>

#include <cstdio>
#include <system_error>
#include <thread>

namespace sdl {

namespace {

// How long the exit waits for the sound server to let go of the device once
// the intro has ended: a server that answers does so in milliseconds.
constexpr auto sound_close_bound = std::chrono::seconds(2);

}  // namespace

LiveRun::LiveRun(host::Say say) : say_(std::move(say)) {}

LiveRun::~LiveRun() {
  if (!let_go_of_sound()) startup_.leave_running();
}

bool LiveRun::open_display(host::Failure* error) { return startup_.open_display(say_, error); }

bool LiveRun::open_window(bool full_screen, std::function<void()> on_display_lost, host::Failure* error) {
  return window_.open(full_screen, std::move(on_display_lost), say_, error);
}

void LiveRun::attach(pc::Machine& m, bool keep_text_screen) {
  machine_ = &m;
  FrameMailbox& mailbox = window_.mailbox();
  m.vga().on_text_mode([&mailbox] { mailbox.post_text_mode(); });
  m.console().on_print([&mailbox](const std::string& text) { mailbox.post_text(text); });
  window_.keep_text_screen(keep_text_screen);
  // The VGA writes each frame straight into the mailbox's spare picture.
  m.vga().set_screen_memory([&mailbox] { return mailbox.canvas(); });
  if (pc::CardDevice* card = m.card()) sound_.attach(*card);
  window_.on_sound_device = [this](uint32_t gone) {
    sound_.device_event(gone);
  };
  window_.on_print_screen = [this](const Picture& p) {
    if (on_print_screen) tell(on_print_screen(p));
  };
  window_.on_print_text_screen = [this](const view::TextScreen& t) {
    if (on_print_text_screen) tell(on_print_text_screen(t));
  };
}

// Where the user looks: the window's title, and, where the desktop has a
// notification service, a notification, which full screen is seen by.
void LiveRun::tell(const ScreenshotNote& note) {
  window_.note_in_title(note.title);
  notifications_.tell(note);
}

bool LiveRun::run(const pc::Program& program, int* code, host::Failure* error) {
  pc::Machine& m = *machine_;
  FrameMailbox& mailbox = window_.mailbox();
  std::thread intro;
  try {
    intro = std::thread([&m, &mailbox, program, code] {
      pthread_setname_np(pthread_self(), "intro");  // as the system's tools list it
      *code = m.run(program);
      mailbox.post_done();
    });
  } catch (const std::system_error& e) {
    return error->set("cannot start a thread to run the intro: " + e.code().message());
  }
  // The sound device opens once the first frame is on screen, on a thread
  // of its own, so that a slow device holds up neither the picture nor the
  // window.
  const auto open_sound = [this] {
    host::Failure failure;
    if (!sound_.open(&failure)) say_(failure.message() + "; the intro plays without sound");
  };
  // The user who insists on leaving (a second close, Ctrl+C) has the intro
  // hurry to its end; every way out comes back here.
  how_ = window_.run(m.keyboard(), open_sound);
  if (how_ != Window::End::done) m.request_stop();
  intro.join();
  end_ns_ = m.clock().now_ns();
  sound_.close();
  closing_ = std::chrono::steady_clock::now();
  return true;
}

std::vector<std::string> LiveRun::figures(double cpu_s) const {
  char line[320];
  std::snprintf(line, sizeof line,
                "%llu frames in %.3f s; %llu pictures shown, %.3f a second; first frame shown after "
                "%.1f ms; %.3f s of processor time",
                static_cast<unsigned long long>(machine_->vga().retraces()), double(end_ns_) / 1e9,
                static_cast<unsigned long long>(window_.pictures_drawn()), window_.pictures_per_second(),
                window_.first_frame_ms(started_), cpu_s);
  std::vector<std::string> lines{line};
  if (std::string sound = sound_.figures(); !sound.empty()) lines.push_back(std::move(sound));
  return lines;
}

bool LiveRun::let_go_of_sound() {
  if (sound_held_) return false;
  sound_.close();
  if (closing_ == std::chrono::steady_clock::time_point{}) closing_ = std::chrono::steady_clock::now();
  sound_held_ = !sound_.wait_closed(closing_ + sound_close_bound);
  if (sound_held_) say_("the sound server does not answer: the run ends without waiting for it");
  return !sound_held_;
}

}  // namespace sdl
