/*
 * Moves the sound a card has played into a WAV file and an optional tap, and supplies silence
 * where there is no card sound. drain() carries blocks from the card through buffer_ to write(),
 * and has to run often enough that the card's recording space does not overflow; finish() does the
 * last drain, pads with silence if needed and closes the file. Failures while recording go through
 * failed(), and the error_ it sets decides what drain() and finish() return once nothing is
 * active.
 */
#include "platform/capture/recorder.h"

#include <algorithm>

namespace capture {

// Hands the sound to the tap, and writes what still fits the file; at the
// limit the file is finished there.
bool Recorder::write(const int16_t* stereo, size_t frames) {
  if (tap_) {
    std::string why;
    if (!tap_(stereo, frames, &why)) return failed(why);
  }
  // Counts frames past the file's limit too, as finish() measures its padding by this.
  written_ += frames;
  if (!open_) return true;
  const uint64_t room = WavFile::max_frames - wav_.frames_written();
  const bool fits = frames <= room;
  if (!wav_.write(stereo, fits ? frames : size_t(room))) return write_failed();
  if (fits) return true;
  open_ = false;
  std::string why;
  if (!wav_.finish(&why)) return failed(why);
  notice_ = "the recording stopped after " + std::to_string(wav_.frames_written() / intro_mixing_rate) +
            " s, the most a WAV file holds; it was kept";
  return true;
}

bool Recorder::open(const std::string& path) {
  open_ = wav_.open(path, intro_mixing_rate, &error_);
  return open_;
}

void Recorder::attach(pc::CardDevice* card) {
  card_ = card;
  if (card_) card_->enable_recording(intro_mixing_rate * 4);   // four seconds in hand
}

bool Recorder::drain() {
  if (!active()) return error_.empty();
  if (!card_) {
    source_ = Source::silence;
    return true;
  }
  // Decided once, at the first drain that has a card. A matching rate wins even if the card is
  // held in reset; a held card with another rate counts as silent.
  if (source_ == Source::unknown) {
    bool held = false;
    card_->inspect([&](gf1::Card& c) { held = (c.reset_register() & 1) == 0; });
    if (card_->mixing_rate() == intro_mixing_rate)
      source_ = Source::card;
    else if (held)
      source_ = Source::silence;
    else
      return failed("the card plays at " + std::to_string(card_->mixing_rate()) + " Hz, not the recording's " +
                    std::to_string(intro_mixing_rate) + " Hz");
  }
  if (source_ == Source::card && card_->mixing_rate() != intro_mixing_rate)
    return failed("the card changed its mixing rate during the recording");
  for (;;) {
    const size_t n = card_->take_recorded(buffer_.data(), buffer_.size() / 2);
    if (n == 0) break;
    // Blocks that are not wanted are still taken, so that the card's buffer empties and the loop
    // ends.
    if (source_ != Source::card || !active()) continue;
    if (!write(buffer_.data(), n)) return false;
  }
  if (card_->recording_lost() != 0) return failed("the recording could not keep up with the card");
  return true;
}

bool Recorder::finish(uint64_t end_ns) {
  // The card must have played up to the end time before the last drain, or the tail would be
  // missing.
  if (card_) card_->run_until(end_ns);
  if (!active()) return error_.empty();
  if (!drain()) return false;
  if (source_ != Source::card) {
    // Rounded down: 500,000,000 ns gives half of intro_mixing_rate. Frames already written count
    // toward this total.
    const uint64_t frames = end_ns * intro_mixing_rate / 1000000000ull;
    std::fill(buffer_.begin(), buffer_.end(), int16_t(0));
    while (active() && written_ < frames) {
      const size_t n = size_t(std::min<uint64_t>(frames - written_, buffer_.size() / 2));
      if (!write(buffer_.data(), n)) return false;
    }
  }
  tap_ = nullptr;
  if (!open_) return true;   // finished at the limit, or no file
  std::string why;
  open_ = false;
  if (!wav_.finish(&why)) return failed(why);
  return true;
}

bool Recorder::write_failed() {
  std::string why;
  wav_.finish(&why);   // reports the write's failure and removes the file
  return failed(why.empty() ? "cannot write the recording" : why);
}

// Ends file and tap together, so a failing tap also discards the WAV file. Returns false so that
// callers can return its result directly.
bool Recorder::failed(const std::string& why) {
  error_ = why;
  open_ = false;
  tap_ = nullptr;
  wav_.abandon();   // never leaves a half-written file
  return false;
}

}  // namespace capture
