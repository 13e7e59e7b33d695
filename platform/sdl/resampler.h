// The live sound's resampler: stereo from the card's mixing rate to the
// device's, at a ratio that may change at any call (the drift following
// nudges it all the time). A windowed-sinc filter of 64 taps under a Kaiser
// window, tabulated at 128 phases between two input frames and interpolated
// linearly between neighbouring phases. The table is made once, for the
// nominal ratio: raising the rate its cutoff is just under the input's half
// rate whatever the ratio, so a new ratio costs nothing (lowering it, the
// cutoff comes down with the output's half rate). The interpolated set of
// coefficients is shared by both channels. The table is 33 KB: small enough
// to be mostly still in the caches at the next callback (at 512 phases the
// live sound thread spent its time fetching it afresh). Standard library only.
//
// Its delay is half the filter's length, in input frames; it starts with
// silence in its history, so that every input frame gives about `ratio`
// output frames from the first on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdl {

class Resampler {
 public:
  static constexpr size_t taps = 64;
  static constexpr unsigned phase_bits = 7, phases = 1u << phase_bits;

  // `ratio`: output frames per input frame, above 0; the filter is made for
  // it, and for ratios near it. One made without is only to be assigned to.
  Resampler() = default;
  explicit Resampler(double ratio);

  // From the next output frame on.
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
  template <class Sample>
  void run(const Sample* in, size_t* in_frames, Sample* out, size_t* out_frames);
  float next(float* right);  // one output frame from the history at pos_

  static constexpr size_t block = 1024;       // input frames the history takes at a time
  static constexpr int frac_bits = 32;        // of a place in the history
  double ratio_ = 1;                          // output frames per input frame
  uint64_t step_ = uint64_t(1) << frac_bits;  // input frames per output frame, fixed point
  // The next output's place in the history, in input frames, fixed point:
  // exact, so that how the calls cut the stream changes nothing.
  uint64_t pos_ = 0;
  size_t have_ = 0;                  // frames in the history
  std::vector<float> table_;         // (phases + 1) rows of taps
  std::vector<float> left_, right_;  // the history, one channel each
};

}  // namespace sdl
