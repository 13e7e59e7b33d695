// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/web/recording.h"

#include "capture/wav_header.h"

namespace web {

// Collects the card's samples behind a header-sized gap at the front of one byte vector. drain()
// may run repeatedly; finish() takes the rest and fills the gap, since only then is the size
// known.
Recording::Recording(pc::CardDevice* card) : bytes_(capture::wav_header_bytes) { card_.attach(card); }

bool Recording::append(const int16_t* stereo, size_t frames) {
  const size_t at = bytes_.size();
  // A stereo frame is two 16-bit samples, so 100 frames add 400 bytes.
  bytes_.resize(at + frames * 4);
  uint8_t* p = bytes_.data() + at;
  for (size_t i = 0; i < frames * 2; ++i, p += 2) capture::put_le16(p, uint16_t(stereo[i]));
  return true;
}

bool Recording::drain() {
  return card_.drain([this](const int16_t* stereo, size_t frames) { return append(stereo, frames); });
}

bool Recording::finish(uint64_t end_ns) {
  if (!card_.finish(end_ns, [this](const int16_t* stereo, size_t frames) { return append(stereo, frames); }))
    return false;
  // Must precede the header, where the byte count is narrowed to 32 bits.
  if ((bytes_.size() - capture::wav_header_bytes) / 4 > capture::wav_max_frames) {
    error_.set("the recording is too long for a WAV file");
    return false;
  }
  capture::make_wav_header(bytes_.data(), pc::CardRecording::rate,
                           uint32_t(bytes_.size() - capture::wav_header_bytes));
  return true;
}

}  // namespace web
