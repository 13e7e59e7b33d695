// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The 44-byte header of a 16-bit stereo PCM WAV file: RIFF/WAVE, a 16-byte
// "fmt " chunk and the "data" chunk's header. Shared by the file writer and
// the web page's in-memory recording; standard library only.
#pragma once

#include <cstdint>
#include <cstring>

namespace capture {

constexpr size_t wav_header_bytes = 44;

// The most frames a WAV file can hold: the RIFF chunk size (data plus 36
// header bytes) is 32 bits.
constexpr uint64_t wav_max_frames = (0xFFFFFFFFull - 36) / 4;

inline void put_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// `data_bytes` 0xFFFFFFFF is the "length unknown" of a streamed file, and
// the RIFF size says the same.
inline void make_wav_header(uint8_t* h, unsigned rate, uint32_t data_bytes) {
  const uint32_t riff_bytes = data_bytes == 0xFFFFFFFFu ? data_bytes : data_bytes + 36;
  std::memcpy(h, "RIFF", 4);
  put_le32(h + 4, riff_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_le32(h + 16, 16);  // fmt chunk size
  put_le16(h + 20, 1);   // PCM
  put_le16(h + 22, 2);   // channels
  put_le32(h + 24, rate);
  put_le32(h + 28, rate * 4);  // bytes per second
  put_le16(h + 32, 4);         // bytes per frame
  put_le16(h + 34, 16);        // bits per sample
  std::memcpy(h + 36, "data", 4);
  put_le32(h + 40, data_bytes);
}

}  // namespace capture
