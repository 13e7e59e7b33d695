/*
 * Routes port accesses to the first device in devices_ that claims the port, and traces each one
 * whether or not a device took it.
 */
#include "platform/host/bus.h"

namespace host {

PortDevice* Bus::owner(uint16_t port) const {
  for (PortDevice* d : devices_)
    if (d->claims(port)) return d;
  return nullptr;
}

uint8_t Bus::in8(uint16_t port) {
  PortDevice* d = owner(port);
  // A port that no device claims reads as 0xFF.
  const uint8_t v = d ? d->in8(port) : 0xFF;
  trace(PortAccess::in8, port, v);
  return v;
}

void Bus::out8(uint16_t port, uint8_t value) {
  if (PortDevice* d = owner(port)) d->out8(port, value);
  trace(PortAccess::out8, port, value);
}

void Bus::out16(uint16_t port, uint16_t value) {
  if (PortDevice* d = owner(port)) d->out16(port, value);
  trace(PortAccess::out16, port, value);
}

// Returns 1 if interrupts were on before the call, else 0.
uint16_t Bus::interrupts_off() {
  const uint16_t was = interrupts_ ? 1 : 0;
  interrupts_ = false;
  return was;
}

}  // namespace host

