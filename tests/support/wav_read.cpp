// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/wav_read.h"

#include "tests/support/png_read.h"

namespace testing_support {

namespace {

// Parses a WAV file held in memory: read_wav() checks the RIFF header, walks the chunks in file
// order and splits the samples into left and right. The first failed check ends the walk with
// `why` set and `ok` still false. The little-endian helpers check no bounds, so sizes must be
// tested before they are called.
uint32_t le32(const std::string& d, size_t at) {
  return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
         uint32_t(uint8_t(d[at + 3])) << 24;
}
uint16_t le16(const std::string& d, size_t at) { return uint16_t(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8); }

}  // namespace

Wav read_wav(const std::string& path) {
  Wav w;
  const std::string d = read_file(path);
  if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) {
    w.why = "not a RIFF WAVE file";
    return w;
  }
  // The stored size leaves out the first 8 bytes: a file of 1044 bytes must say 1036.
  if (le32(d, 4) != d.size() - 8) {
    w.why = "RIFF size " + std::to_string(le32(d, 4)) + " for a file of " + std::to_string(d.size()) + " bytes";
    return w;
  }
  bool have_fmt = false, have_data = false;
  for (size_t at = 12; at + 8 <= d.size();) {
    const std::string id = d.substr(at, 4);
    const uint32_t size = le32(d, at + 4);
    const size_t body = at + 8;
    if (body + size > d.size()) {
      w.why = "chunk " + id + " runs past the end";
      return w;
    }
    // A longer format chunk is accepted and its extra bytes skipped. The values are recorded, not
    // judged.
    if (id == "fmt " && size >= 16) {
      have_fmt = true;
      w.format = le16(d, body);
      w.channels = le16(d, body + 2);
      w.rate = le32(d, body + 4);
      w.byte_rate = le32(d, body + 8);
      w.block_align = le16(d, body + 12);
      w.bits = le16(d, body + 14);
    } else if (id == "data") {
      if (size % 4 != 0) {
        w.why = "data size " + std::to_string(size) + " is not whole stereo frames";
        return w;
      }
      have_data = true;
      for (size_t i = body; i < body + size; i += 4) {
        w.left.push_back(int16_t(le16(d, i)));
        w.right.push_back(int16_t(le16(d, i + 2)));
      }
    }
    // Chunks are padded to an even length that their size leaves out: a body at 20 of size 5 puts
    // the next chunk at 26.
    at = body + size + (size & 1);
  }
  w.ok = have_fmt && have_data;
  if (!w.ok) w.why = "no fmt or no data chunk";
  return w;
}


}  // namespace testing_support
