// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A live run in SDL: the display, the window, the sound device and the
// intro's thread, and the figures --stats gives of them. The program opens
// its outputs between the display and the window, hands in the machine, and
// finishes its outputs when the run has ended; everything else of a run on
// screen is here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/failure.h"
#include "frontends/sdl/live_sound.h"
#include "frontends/sdl/notifications.h"
#include "frontends/sdl/startup.h"
#include "frontends/sdl/window.h"
#include "machine/pc/machine.h"

namespace sdl {

class LiveRun {
 public:
  // `say` tells what happens as it happens, one line: SDL's own messages, a
  // request the display refused, the sound device failing, going or coming
  // back. It may be called from any of the run's threads.
  explicit LiveRun(host::Say say);
  ~LiveRun();
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  // Starts SDL on a display the user can see; false with the reason.
  bool open_display(host::Failure* error);
  // The window, full screen or not. Should the display go away later,
  // `on_display_lost` runs, and must end the process.
  bool open_window(bool full_screen, std::function<void()> on_display_lost, host::Failure* error);

  // Before run(): the machine's pictures, text screen, console and sound go
  // to the window and the sound device. With `keep_text_screen`, the window
  // shows the text screen the credit is printed on instead of going away.
  void attach(pc::Machine& m, bool keep_text_screen);
  // A picture the display shows, for the window: the hook the outputs pass
  // each picture on to.
  void show(const pc::Scanout& s) { window_.mailbox().post(s); }
  // PrintScreen, with the picture on screen or with the text screen as
  // shown, on the window's thread: what it returns the window's title says
  // for a few seconds, and the desktop's notification tells.
  std::function<ScreenshotNote(const Picture&)> on_print_screen;
  std::function<ScreenshotNote(const view::TextScreen&)> on_print_text_screen;

  // Runs `program` on the machine on a thread of its own and shows it until
  // it ends or the user insists on leaving. The sound starts once the first
  // picture is on screen, and is told to stop once the intro has ended,
  // without waiting for it. `*code` is the intro's exit code. False with the
  // reason if the intro's thread cannot be started.
  bool run(const pc::Program& program, int* code, host::Failure* error);
  // How the run ended, and the machine's clock then.
  Window::End how() const { return how_; }
  uint64_t end_ns() const { return end_ns_; }

  // The figures of the run for --stats, one line each; `cpu_s` is the
  // processor time the process has taken.
  std::vector<std::string> figures(double cpu_s) const;

  // After a run that ended with done: the text screen stays until a key.
  void hold_text_screen() { window_.hold_text_screen(); }

  // Waits, for a short while at most, until the sound server has let go of
  // the device. False if it has not: SDL cannot then be shut down, and the
  // process must end as it is (std::_Exit), its work done.
  bool let_go_of_sound();

 private:
  void tell(const ScreenshotNote& note);

  host::Say say_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  Startup startup_;  // SDL_Quit last, after the window and the sound
  Notifications notifications_;
  Window window_;
  LiveSound sound_{say_};
  pc::Machine* machine_ = nullptr;
  Window::End how_ = Window::End::done;
  uint64_t end_ns_ = 0;
  std::chrono::steady_clock::time_point closing_{};
  bool sound_held_ = false;  // the server has not let go: SDL must not be shut down
};

}  // namespace sdl
