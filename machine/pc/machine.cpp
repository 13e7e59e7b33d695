// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "machine/pc/machine.h"

#include <cstdlib>

#include "machine/pc/card_device.h"
#include "platform/platform.h"

namespace pc {

namespace {
// Builds one PC from its devices and backs the platform's free functions with it. Those functions
// find their machine through this pointer, which a Scope sets and later restores, so they may be
// called only while a Scope is alive; run() makes one. The pointer is shared by the whole process:
// scopes may nest, but two machines cannot run on different threads at once.
Machine* running = nullptr;
}

Machine::Machine(const MachineConfig& config)
    : config_(config),
      own_clock_(config.clock           ? nullptr
                 : config.virtual_clock ? std::unique_ptr<Clock>(new VirtualClock)
                                        : std::unique_ptr<Clock>(new RealClock)),
      clock_(config.clock ? config.clock : own_clock_.get()),
      vga_(*clock_),
      console_(config.console_out) {
  // Attached before the card, so the VGA keeps any port both would claim.
  bus_.attach(&vga_);
  if (config.card_base) {
    card_ = std::make_unique<CardDevice>(*clock_, *config.card_base);
    bus_.attach(card_.get());
  }
  vga_.on_retrace([this](uint64_t frame) {
    // Pushed before the hook runs, so on_frame_ already finds the key buffered. Frames count from
    // 1, so a key_at_frame of 0 never matches.
    if (frame == config_.key_at_frame) keyboard_.push(scripted_keystroke);
    if (on_frame_) on_frame_(frame);
  });
}

// Defined here because the header only forward-declares CardDevice, and card_ needs the full type
// to delete it.
Machine::~Machine() = default;

Machine& Machine::current() { return *running; }

Machine::Scope::Scope(Machine& m) : previous_(running) { running = &m; }
Machine::Scope::~Scope() {
  running->bus().release();  // a device holding a lock over the intro's accesses lets it go
  running = previous_;
}

int Machine::run(const Program& program) {
  Scope scope(*this);
  // Stays -1 if the program ends without calling exit_process().
  exit_code_ = -1;
  program.load();
  program.main();
  return exit_code_;
}

void Machine::request_stop() {
  // Set before the waits are woken, so that a program resuming from one already finds the stop in
  // console_print().
  stop_.store(true, std::memory_order_release);
  vga_.stop();
  keyboard_.stop();
  clock_->stop_sleeping();
}

}  // namespace pc

// --- The operations the intro calls -------------------------------------------------

using pc::Machine;

void set_video_mode(u8 mode) { Machine::current().vga().set_mode(mode); }
void screen_copy(const u8* source) { Machine::current().vga().screen_copy(source); }
u8 port_in8(u16 port) { return Machine::current().bus().in8(port); }
void port_out8(u16 port, u8 value) { Machine::current().bus().out8(port, value); }
void port_out16(u16 port, u16 value) { Machine::current().bus().out16(port, value); }
u16 interrupts_off() { return Machine::current().bus().interrupts_off(); }
void interrupts_restore(u16 state) { Machine::current().bus().interrupts_restore(state); }
void interrupts_on() { Machine::current().bus().interrupts_on(); }
bool key_waiting() { return Machine::current().keyboard().waiting(); }
void read_key() { Machine::current().keyboard().read(); }
void console_print(const char* message) {
  Machine& m = Machine::current();
  // The stop is tested first, so a message suppressed by it is not noted as a console failure.
  if (!m.stop_requested() && !m.console().print(message)) m.note_console_failure();
}
// Records the code and returns; the run ends when the program's main returns.
void exit_process(u8 code) { Machine::current().exit_process(code); }
