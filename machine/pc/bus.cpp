// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "machine/pc/bus.h"

namespace pc {

// Routes each port access through a table with one entry per port to the device that claimed it,
// then reports the access to the tracer. When the target changes, the device accessed before is
// released first.
Bus::Bus() : owner_(65536, 0) {}

void Bus::attach(PortDevice* device) {
  devices_.push_back(device);
  // The counter is 32 bits wide because a 16-bit one could never reach 65536. On a contested port
  // the device attached first wins.
  for (uint32_t p = 0; p < 65536; ++p)
    if (!owner_[p] && device->claims(uint16_t(p))) owner_[p] = uint8_t(devices_.size());
}

PortDevice* Bus::owner(uint16_t port) const {
  const uint8_t i = owner_[port];
  return i ? devices_[i - 1] : nullptr;
}

uint8_t Bus::in8(uint16_t port) {
  PortDevice* d = turn_to(owner(port));
  const uint8_t v = d ? d->in8(port) : 0xFF;
  trace(PortAccess::in8, port, v);
  return v;
}

void Bus::out8(uint16_t port, uint8_t value) {
  if (PortDevice* d = turn_to(owner(port))) d->out8(port, value);
  trace(PortAccess::out8, port, value);
}

void Bus::out16(uint16_t port, uint16_t value) {
  if (PortDevice* d = turn_to(owner(port))) d->out16(port, value);
  trace(PortAccess::out16, port, value);
}

uint16_t Bus::interrupts_off() {
  const uint16_t was = interrupts_ ? 1 : 0;
  interrupts_ = false;
  return was;
}

}  // namespace pc
