// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "machine/pc/vga.h"

#include <cstring>

namespace pc {

using namespace vga_timing;

namespace {
constexpr uint64_t retrace_last_dot = retrace_first_dot + retrace_lines * dots_per_line;  // exclusive
}  // namespace

bool Vga::in_retrace(uint64_t ns) {
  const uint64_t d = ns_to_dot(ns) % dots_per_frame;
  return d >= retrace_first_dot && d < retrace_last_dot;
}

uint64_t Vga::next_retrace_edge(uint64_t ns) {
  const uint64_t dot = ns_to_dot(ns);
  const uint64_t frame_dot = dot - dot % dots_per_frame;
  const uint64_t d = dot % dots_per_frame;
  uint64_t edge;
  if (d < retrace_first_dot)
    edge = frame_dot + retrace_first_dot;
  else if (d < retrace_last_dot)
    edge = frame_dot + retrace_last_dot;
  else
    edge = frame_dot + dots_per_frame + retrace_first_dot;
  return dot_to_ns(edge);
}

uint64_t Vga::retrace_start_ns(uint64_t n) { return dot_to_ns((n - 1) * dots_per_frame + retrace_first_dot); }

bool Vga::claims(uint16_t port) const {
  return port == dac_read_index || port == dac_write_index || port == dac_data || port == input_status;
}

uint8_t Vga::read_status() {
  // A read that would return what the previous one did sleeps until the
  // retrace bit changes, so a polling loop costs no processor time. The value
  // returned is the one just after the change, even if the sleep overran it:
  // a late wake-up must not miss a 64 us retrace.
  // Once stopped, every read reports a change at once.
  const auto hurried = [this] {
    return last_status_ = (last_status_ == 0x00) ? retrace_bit | 0x01 : 0x00;
  };
  if (stopped()) return hurried();
  const uint64_t now = clock_.now_ns();
  uint8_t status = in_retrace(now) ? retrace_bit | 0x01 : 0x00;
  if (status == last_status_) {
    const uint64_t edge = next_retrace_edge(now);
    clock_.sleep_until(edge);
    if (stopped()) return hurried();  // woken by the stop
    status = in_retrace(edge) ? retrace_bit | 0x01 : 0x00;
  }
  // A retrace counts once a read has seen the display before it.
  const bool retrace_began = (status & retrace_bit) && last_status_ == 0x00;
  last_status_ = status;
  if (retrace_began) {
    ++retraces_;
    if (retrace_ && !stopped()) retrace_(retraces_);
    if (dac_changed_ && mode_ == vga_graphics_mode) publish(false);
  }
  return status;
}

uint8_t Vga::in8(uint16_t port) {
  switch (port) {
    case input_status:
      return read_status();
    case dac_data: {
      const uint8_t v = dac_[read_index_ * 3 + read_component_];
      if (++read_component_ == 3) {
        read_component_ = 0;
        read_index_ = (read_index_ + 1) & 0xFF;
      }
      return v;
    }
    case dac_write_index:
      return uint8_t(write_index_);
    default:
      return 0xFF;
  }
}

void Vga::out8(uint16_t port, uint8_t value) {
  switch (port) {
    case dac_write_index:
      write_index_ = value;
      write_component_ = 0;
      break;
    case dac_read_index:
      read_index_ = value;
      read_component_ = 0;
      break;
    case dac_data: {
      uint8_t& c = dac_[write_index_ * 3 + write_component_];
      const uint8_t v = value & 0x3F;  // the DAC keeps 6 bits
      if (c != v) dac_changed_ = true;
      c = v;
      if (++write_component_ == 3) {
        write_component_ = 0;
        write_index_ = (write_index_ + 1) & 0xFF;
      }
      break;
    }
    default:
      break;
  }
}

void Vga::set_mode(uint8_t mode) {
  mode_ = mode;
  screen_ = next_screen();
  std::memset(screen_, 0, screen_bytes);
  if (mode == vga_graphics_mode) {
    dac_ = vga_bios_palette;
    publish(false);
  } else if (text_mode_ && !stopped()) {
    text_mode_();
  }
}

void Vga::screen_copy(const uint8_t* source) {
  uint8_t* to = next_screen();
  std::memcpy(to, source, screen_bytes);
  screen_ = to;
  publish(true);
}

void Vga::publish(bool presented) {
  dac_changed_ = false;
  if (scanout_ && !stopped()) scanout_(Scanout{screen_, &dac_, presented, retraces_});
}

}  // namespace pc
