// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A model of the VGA as the intro uses it in mode 0x13: the DAC behind ports
// 0x3C7-0x3C9, the input status register 0x3DA with the vertical retrace of a
// 70.086 Hz frame, the screen memory, and the video BIOS's set-mode call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "machine/pc/bus.h"
#include "machine/pc/clock.h"
#include "platform/platform.h"

namespace pc {

// Timing of mode 0x13: 25.175 MHz dot clock, 800 dots a line, 449 lines a
// frame; the vertical retrace takes lines 412 and 413.
namespace vga_timing {
constexpr uint64_t dots_per_line = 800;
constexpr uint64_t lines_per_frame = 449;
constexpr uint64_t dots_per_frame = dots_per_line * lines_per_frame;
constexpr uint64_t retrace_start_line = 412;
constexpr uint64_t retrace_lines = 2;
// A frame's retrace begins this many dots after its first dot; the clock
// starts at the first dot of frame 1, so this is also when the first
// retrace begins.
constexpr uint64_t retrace_first_dot = retrace_start_line * dots_per_line;
// One dot lasts 1e9 / 25,175,000 ns = 40000 / 1007 ns.
constexpr uint64_t ns_num = 40000, ns_den = 1007;
constexpr uint64_t dot_to_ns(uint64_t dot) { return (dot * ns_num + ns_den - 1) / ns_den; }  // first ns at or after
constexpr uint64_t ns_to_dot(uint64_t ns) { return ns * ns_den / ns_num; }
constexpr uint64_t dots_per_second = 1000000000ull * ns_den / ns_num;  // the 25.175 MHz dot clock
static_assert(dots_per_second * ns_num == 1000000000ull * ns_den);
}  // namespace vga_timing

// Timing of mode 3, the text screen: 720x400 from the 28.322 MHz dot clock,
// 900 dots a line, 449 lines a frame (70.087 frames a second). The VGA blinks
// the text cursor by counting frames: it is on for 16 and off for 16.
namespace text_timing {
constexpr uint64_t dots_per_second = 28322000;
constexpr uint64_t dots_per_frame = 900 * 449;
constexpr uint64_t cursor_blink_frames = 16;
}  // namespace text_timing

using Dac = std::array<uint8_t, dac_bytes>;  // 256 colours, red, green, blue, 6 bits each

// What the video BIOS loads into the DAC when it sets mode 0x13; a program
// that sets only some colours keeps the rest of these.
extern const Dac vga_bios_palette;

// A DAC component (6 bits) as an 8-bit channel.
constexpr uint8_t expand6(uint8_t v) { return uint8_t((v << 2) | (v >> 4)); }

// What the display shows: the screen memory and the DAC at one moment.
struct Scanout {
  const uint8_t* pixels;  // screen_width x screen_height colour indices
  const Dac* dac;
  bool presented;     // a whole new frame was copied to the screen (not just a palette or mode change)
  uint64_t retraces;  // vertical retraces reported so far
};

class Vga final : public PortDevice {
 public:
  static constexpr uint16_t dac_read_index = vga_dac_read_index, dac_write_index = vga_dac_write_index,
                            dac_data = vga_dac_data, input_status = vga_input_status;
  static constexpr uint8_t retrace_bit = vga_vertical_retrace;

  explicit Vga(Clock& clock) : clock_(clock) {}

  bool claims(uint16_t port) const override;
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;

  void set_mode(uint8_t mode);
  void screen_copy(const uint8_t* source);

  uint8_t mode() const { return mode_; }
  const Dac& dac() const { return dac_; }
  const uint8_t* screen() const { return screen_; }

  // Where each new picture of the screen memory goes (a copied frame, the
  // screen cleared by a mode change): `place` gives screen_bytes to write
  // it into, in place of the VGA's own memory, and the VGA keeps what it
  // wrote there as its screen until the next. A host that hands each
  // picture on (in a Scanout) can so have it written straight where it
  // wants it, and need not copy it again. What `place` gives must stay
  // unwritten by anyone else while it is the screen.
  void set_screen_memory(std::function<uint8_t*()> place) { place_ = std::move(place); }
  uint64_t retraces() const { return retraces_; }

  // Called whenever what the display shows changes: a frame copied to the
  // screen, a mode change, or a palette change seen at a retrace.
  void on_scanout(std::function<void(const Scanout&)> f) { scanout_ = std::move(f); }
  // Called when a read of the status register first reports retrace number n
  // (counted from 1): the moment wait_retrace returns, the start of frame n.
  void on_retrace(std::function<void(uint64_t n)> f) { retrace_ = std::move(f); }
  // Called after a change to text mode.
  void on_text_mode(std::function<void()> f) { text_mode_ = std::move(f); }

  // From now on (callable from any thread) a read of the status register
  // returns at once with the retrace bit changed, so that a wait for the
  // retrace ends without time passing or a retrace being counted, and
  // nothing more reaches the hooks above.
  void stop() { stopped_.store(true, std::memory_order_release); }

  // Time of the next change of the retrace bit after `ns`.
  static uint64_t next_retrace_edge(uint64_t ns);
  static bool in_retrace(uint64_t ns);
  // Time at which vertical retrace number n (from 1) begins.
  static uint64_t retrace_start_ns(uint64_t n);
  // The end of a run of `frames` frames: where the next retrace would begin.
  static uint64_t run_end_ns(uint64_t frames) { return retrace_start_ns(frames + 1); }

 private:
  uint8_t read_status();
  void publish(bool presented);
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

  Clock& clock_;
  uint8_t mode_ = vga_text_mode;
  Dac dac_{};
  bool dac_changed_ = false;
  unsigned write_index_ = 0, read_index_ = 0, write_component_ = 0, read_component_ = 0;
  uint8_t* next_screen() { return place_ ? place_() : own_screen_.data(); }

  std::array<uint8_t, screen_bytes> own_screen_{};
  uint8_t* screen_ = own_screen_.data();  // what the display shows
  std::function<uint8_t*()> place_;
  uint8_t last_status_ = 0xFF;  // nothing read yet
  uint64_t retraces_ = 0;
  std::atomic<bool> stopped_{false};
  std::function<void(const Scanout&)> scanout_;
  std::function<void(uint64_t)> retrace_;
  std::function<void()> text_mode_;
};

}  // namespace pc
