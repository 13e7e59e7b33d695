// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// One PC for the intro to run on: the clock, the port bus with the VGA and
// (optionally) the sound card, the keyboard BIOS and the console. The free
// functions of platform/platform.h act on the machine that is running.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "machine/pc/bus.h"
#include "machine/pc/clock.h"
#include "machine/pc/console.h"
#include "machine/pc/keyboard.h"
#include "machine/pc/vga.h"

namespace pc {

class CardDevice;

// What a machine runs: a program's two entry points. `load` puts its
// variables at their start values (as DOS does when it loads a program);
// `main` runs it to its end.
struct Program {
  void (*load)();
  void (*main)();
};

struct MachineConfig {
  bool virtual_clock = false;         // headless: time moves only when the intro waits
  std::optional<uint16_t> card_base;  // the sound card's base port, or none
  uint64_t key_at_frame = 0;          // a scripted keystroke from the start of this frame (0: none)
  std::FILE* console_out = stdout;
  Clock* clock = nullptr;  // a clock of the host's own, in place of either (not owned)
};

class Machine {
 public:
  explicit Machine(const MachineConfig& config);
  ~Machine();

  Clock& clock() { return *clock_; }
  Bus& bus() { return bus_; }
  Vga& vga() { return vga_; }
  Keyboard& keyboard() { return keyboard_; }
  Console& console() { return console_; }
  CardDevice* card() { return card_.get(); }

  // Loads the program afresh and runs it to its end on the calling thread.
  // Returns the exit code it ended with.
  int run(const Program& program);

  // Asks the run to end, from any thread (or from a hook on the program's
  // own): from now on the retrace and key waits return at once, a key seen
  // waiting, and a sleep under way is woken, so the program hurries through
  // what is left of it to its end and run() returns. Nothing it does after
  // the request is shown or printed: no frame reaches on_frame or
  // on_scanout, no text mode on_text_mode, and the console takes nothing;
  // the retrace count and a virtual clock stay where they were.
  void request_stop();
  bool stop_requested() const { return stop_.load(std::memory_order_acquire); }

  // For the platform functions while run() is under way.
  static Machine& current();

  // Makes this machine the one the intro's calls act on, for as long as the
  // scope lasts: for calling single routines of the intro, as tests do.
  class Scope {
   public:
    explicit Scope(Machine& m);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Machine* previous_;
  };
  void exit_process(int code) { exit_code_ = code; }
  bool console_failed() const { return console_failed_; }
  void note_console_failure() { console_failed_ = true; }

  // Called at the start of every frame, with its number (from 1).
  void on_frame(std::function<void(uint64_t)> f) { on_frame_ = std::move(f); }

  // The keystroke a scripted key press puts in the buffer: the space bar.
  static constexpr uint16_t scripted_keystroke = 0x3920;

 private:
  MachineConfig config_;
  std::unique_ptr<Clock> own_clock_;
  Clock* clock_;
  Bus bus_;
  Vga vga_;
  Keyboard keyboard_;
  Console console_;
  std::unique_ptr<CardDevice> card_;
  std::function<void(uint64_t)> on_frame_;
  int exit_code_ = -1;
  bool console_failed_ = false;
  std::atomic<bool> stop_{false};
};

}  // namespace pc
