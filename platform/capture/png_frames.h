// Lossless capture of the frames shown: one 8-bit indexed PNG per frame,
// holding the colour indices as they are and the DAC's 256 colours as PLTE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/safe_file.h"
#include "platform/pc/vga.h"

namespace capture {

// A 320x200 indexed PNG of `pixels` with the DAC's colours, in memory.
// Returns false with a message.
bool encode_indexed_png(const uint8_t* pixels, const pc::Dac& dac, std::vector<uint8_t>* png, std::string* error);

// Writes a 320x200 indexed PNG. The file appears whole or not at all.
bool write_indexed_png(const std::string& path, const uint8_t* pixels, const pc::Dac& dac, TempFiles& temps,
                       std::string* error);

class FrameCapture {
 public:
  explicit FrameCapture(TempFiles& temps) : temps_(temps) {}
  // Creates `dir` if needed and checks that files can be made in it. A
  // folder holds the frames of one run: frame files already there are
  // refused, or removed first if `replace` is set.
  bool open(const std::string& dir, bool replace, std::string* error);
  // Removes the folders open() created, for a run that ends before its
  // first frame.
  void remove_created();
  // Writes the next frame, dir/frame-00001.png upward.
  bool write(const uint8_t* pixels, const pc::Dac& dac, std::string* error);

 private:
  TempFiles& temps_;
  std::string dir_;
  std::string created_;   // the outermost folder open() made, if any
  uint64_t count_ = 0;
};

}  // namespace capture
