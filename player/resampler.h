// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The live sound's resampler: stereo from the card's mixing rate to the
// device's. The player keeps one ratio for good (the clocks' drift moves
// where the intro's accesses land, never the pitch); the class takes a new
// one at any call too, for the benchmark that measured the candidates when
// the ratio followed the drift. zita-resampler's variable-ratio resampler
// does the work: a windowed-sinc filter of 80 taps tabulated at fixed phases
// and interpolated between them, any ratio at the same cost (its rational
// one takes only ratios of small whole numbers). Its figures beside the
// other candidates: `sunbriar-resampler-bench`.
//
// Its delay is half the filter's length, in input frames; it starts with
// silence in its history, so that every input frame gives about `ratio`
// output frames from the first on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class VResampler;

namespace player {

class Resampler {
 public:
  static constexpr size_t taps = 80;

  // `ratio`: output frames per input frame, above 0; `slowest`, the lowest
  // ratio set_ratio() will be given (at most `ratio`). One made without is
  // only to be assigned to.
  Resampler();
  explicit Resampler(double ratio, double slowest = 0);
  Resampler(Resampler&&) noexcept;
  Resampler& operator=(Resampler&&) noexcept;
  ~Resampler();

  // From the next output frame on; no lower than the slowest it was made for.
  void set_ratio(double ratio);
  double ratio() const { return ratio_; }

  // Resamples interleaved stereo: takes up to `*in_frames` input frames and
  // writes up to `*out_frames` output frames; on return they hold how many
  // were taken and made. It stops when either runs out.
  void process(const float* in, size_t* in_frames, float* out, size_t* out_frames);
  // The same for 16-bit samples, rounded to nearest and clipped.
  void process(const int16_t* in, size_t* in_frames, int16_t* out, size_t* out_frames);

  // The filter's delay, in output frames at the current ratio.
  double output_latency() const { return double(taps) / 2 * ratio_; }

 private:
  double made_for_ = 1;  // the ratio the filter was made for
  double ratio_ = 1;     // output frames per input frame
  std::unique_ptr<VResampler> r_;
  std::vector<float> in_, out_;  // the 16-bit path's samples as floats, a block at a time
};

}  // namespace player
