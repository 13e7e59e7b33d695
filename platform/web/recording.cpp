/*
 * Builds the WAV file from what the card renders. Room for the header is kept at the front from
 * construction; drain() appends samples behind it, and finish() runs the card to the end, drains
 * once more and writes the header last, when the data size is known. The first drain() that
 * succeeds settles the source, card or silence, and an error once set makes every later drain()
 * fail.
 */
#include "platform/web/recording.h"

#include <algorithm>
#include <cstring>

namespace web {

namespace {

constexpr size_t header_bytes = 44;

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// RIFF/WAVE, a 16-byte PCM "fmt " chunk and the "data" chunk's header.
void make_header(uint8_t* h, unsigned rate, uint32_t data_bytes) {
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 on top of the samples.
  put32(h + 4, data_bytes + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);         // PCM
  put16(h + 22, 2);         // channels
  put32(h + 24, rate);
  put32(h + 28, rate * 4);  // bytes per second
  put16(h + 32, 4);         // bytes per frame
  put16(h + 34, 16);        // bits per sample
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data_bytes);
}

}  // namespace

Recording::Recording(pc::CardDevice* card) : card_(card), buffer_(16384 * 2), bytes_(header_bytes) {
  if (card_) card_->enable_recording(rate * 4);   // four seconds in hand
}

void Recording::append(const int16_t* stereo, size_t frames) {
  const size_t at = bytes_.size();
  bytes_.resize(at + frames * 4);
  uint8_t* p = bytes_.data() + at;
  for (size_t i = 0; i < frames * 2; ++i, p += 2) put16(p, uint16_t(stereo[i]));
  frames_ += frames;
}

bool Recording::failed(const std::string& why) {
  if (error_.empty()) error_ = why;
  return false;
}

bool Recording::drain() {
  if (!error_.empty()) return false;
  if (!card_) {
    source_ = Source::silence;
    return true;
  }
  if (source_ == Source::unknown) {
    // The first look, at the first retrace, when the intro has set the card
    // up if it found it.
    bool held = false;
    card_->inspect([&](gf1::Card& c) { held = (c.reset_register() & 1) == 0; });
    // Another rate passes as silence only while bit 0 of the reset register is clear; with it set,
    // the card's samples would not fit the header's rate.
    if (card_->mixing_rate() == rate)
      source_ = Source::card;
    else if (held)
      source_ = Source::silence;
    else
      return failed("the card plays at " + std::to_string(card_->mixing_rate()) + " Hz, not the recording's " +
                    std::to_string(rate) + " Hz");
  }
  if (source_ == Source::card && card_->mixing_rate() != rate)
    return failed("the card changed its mixing rate during the recording");
  // Frames are taken for silence too, but dropped: finish() writes the zeros.
  for (;;) {
    const size_t n = card_->take_recorded(buffer_.data(), buffer_.size() / 2);
    if (n == 0) break;
    if (source_ == Source::card) append(buffer_.data(), n);
  }
  if (card_->recording_lost() != 0) return failed("the recording could not keep up with the card");
  return true;
}

bool Recording::finish(uint64_t end_ns) {
  if (card_) card_->run_until(end_ns);
  if (!drain()) return false;
  if (source_ != Source::card) {
    // Rounded down to whole frames: 1500000000 ns gives one and a half times `rate`.
    const uint64_t frames = end_ns * rate / 1000000000ull;
    std::fill(buffer_.begin(), buffer_.end(), int16_t(0));
    while (frames_ < frames) {
      const size_t n = size_t(std::min<uint64_t>(frames - frames_, buffer_.size() / 2));
      append(buffer_.data(), n);
    }
  }
  // The samples plus 36 must fit the 32-bit RIFF size, so at most 4294967259 bytes pass, which
  // also keeps the cast below exact.
  if (bytes_.size() - header_bytes > 0xFFFFFFFFu - 36) return failed("the recording is too long for a WAV file");
  make_header(bytes_.data(), rate, uint32_t(bytes_.size() - header_bytes));
  return true;
}

}  // namespace web
