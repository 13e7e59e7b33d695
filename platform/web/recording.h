// The card's output over a whole run as the bytes of a WAV file in memory:
// 16-bit stereo PCM at the rate the intro sets the card to, taken from the
// card at every retrace, on the same terms as the native headless recording.
// A card that is absent, or that the intro never found and so never set
// running, gives silence at that rate for as long as the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gf1/gf1.h"
#include "platform/pc/card_device.h"

namespace web {

class Recording {
 public:
  // The rate the intro sets the card to (15 active voices).
  static constexpr unsigned rate = gf1::mixing_rate_for(15);

  // Records `card` (none: silence) from now on.
  explicit Recording(pc::CardDevice* card);

  // Takes what the card has rendered so far. False once the recording has
  // failed; error() says why.
  bool drain();
  // Renders the card up to `end_ns` of the machine's clock and completes the
  // file.
  bool finish(uint64_t end_ns);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const std::string& error() const { return error_; }

 private:
  enum class Source { unknown, card, silence };
  void append(const int16_t* stereo, size_t frames);
  bool failed(const std::string& why);

  pc::CardDevice* card_;
  Source source_ = Source::unknown;
  std::vector<int16_t> buffer_;
  std::vector<uint8_t> bytes_;   // header, then the samples
  uint64_t frames_ = 0;
  std::string error_;
};

}  // namespace web
