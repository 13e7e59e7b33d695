// Lossless capture of the frames shown: one 8-bit indexed PNG per frame,
// holding the colour indices as they are and the DAC's 256 colours as PLTE.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/vga.h"

namespace host {

// Writes a 320x200 indexed PNG. The file appears whole or not at all (it is
// written beside its final name and renamed). Returns false with a message.
bool write_indexed_png(const std::string& path, const uint8_t* pixels, const Dac& dac, std::string* error);

class FrameCapture {
 public:
  // Creates `dir` if needed and checks that files can be made in it.
  bool open(const std::string& dir, std::string* error);
  // Writes the next frame, dir/frame-00001.png upward.
  bool write(const uint8_t* pixels, const Dac& dac, std::string* error);
  uint64_t frames() const { return count_; }

 private:
  std::string dir_;
  uint64_t count_ = 0;
};

}  // namespace host
