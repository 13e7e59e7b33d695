// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The I/O port bus and the processor's interrupt flag. Devices claim the ports
// they answer; a port nobody claims reads 0xFF, as on an empty ISA bus.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>
#include <cstddef>

namespace pc {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual bool claims(uint16_t port) const = 0;
  virtual uint8_t in8(uint16_t port) = 0;
  virtual void out8(uint16_t port, uint8_t value) = 0;
  // One 16-bit access at `port` and `port` + 1.
  virtual void out16(uint16_t port, uint16_t value) {
    out8(port, uint8_t(value));
    out8(uint16_t(port + 1), uint8_t(value >> 8));
  }
  // Called when the bus turns from this device to another (or to none): a
  // device that keeps something over a run of accesses lets it go.
  virtual void release() {}
};

struct PortAccess {
  enum Kind : uint8_t { in8, out8, out16 };
  Kind kind;
  uint16_t port;
  uint16_t value;           // the byte read or the value written
  bool interrupts_enabled;  // the interrupt flag at the moment of the access
};

class Bus {
 public:
  Bus();
  // Devices claim their ports once, when attached.
  void attach(PortDevice* device);

  uint8_t in8(uint16_t port);
  void out8(uint16_t port, uint8_t value);
  void out16(uint16_t port, uint16_t value);

  // The accesses are over for now (the end of a run): the device accessed
  // last is released.
  void release() { turn_to(nullptr); }

  uint16_t interrupts_off();
  void interrupts_restore(uint16_t state) { interrupts_ = state != 0; }
  void interrupts_on() { interrupts_ = true; }
  bool interrupts_enabled() const { return interrupts_; }

  // Called after every port access, for traces.
  void set_tracer(std::function<void(const PortAccess&)> tracer) { tracer_ = std::move(tracer); }

 private:
  PortDevice* owner(uint16_t port) const;
  // The device an access goes to, the one accessed before released first.
  PortDevice* turn_to(PortDevice* d) {
    if (d != last_) {
      if (last_) last_->release();
      last_ = d;
    }
    return d;
  }
  void trace(PortAccess::Kind kind, uint16_t port, uint16_t value) {
    if (tracer_) tracer_(PortAccess{kind, port, value, interrupts_});
  }

  std::vector<PortDevice*> devices_;
  std::vector<uint8_t> owner_;  // per port: 1 + the index of the device that answers it, or 0
  PortDevice* last_ = nullptr;  // the device accessed last, not yet released
  bool interrupts_ = true;
  std::function<void(const PortAccess&)> tracer_;
};

}  // namespace pc
