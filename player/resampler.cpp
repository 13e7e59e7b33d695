// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "player/resampler.h"

#include <zita-resampler/vresampler.h>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace player {

namespace {

constexpr unsigned half_length = Resampler::taps / 2;
constexpr size_t block = 1024;  // frames the 16-bit path converts at a time
// The lowest ratio zita-resampler takes, relative to its filter's: 0.95, and a margin.
constexpr double lowest_relative = 0.96;
// The filter's cut-off, as a fraction of the lower of the two half rates: of the card's 20,580 Hz,
// 0.3 dB down at 18 kHz. Chosen with the resampler benchmark: beside speexdsp's quality 3, which the
// live sound used before, it leaves less beside every tone up to 18 kHz and far less of the drone's
// images; at 20 kHz, where the cut-off takes most of the tone itself, less measured against the
// tone that went in.
constexpr double cutoff = 0.92;

inline int16_t to_int16(float v) {
  v = std::clamp(v, -32768.0f, 32767.0f);
#if defined(__SSE2__)
  return int16_t(_mm_cvtss_si32(_mm_set_ss(v)));  // to nearest, as the processor rounds by default
#else
  return int16_t(std::lrint(v));
#endif
}

}  // namespace

Resampler::Resampler() = default;
Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;
Resampler::~Resampler() = default;

// zita-resampler takes a ratio from 0.95 times the one its filter was made
// for upwards (it holds any lower one there), so the filter is made for the
// slowest ratio over lowest_relative: as close to `ratio` as the slowest allows, which
// keeps its cut-off where `ratio` wants it.
Resampler::Resampler(double ratio, double slowest)
    : made_for_(slowest > 0 ? std::min(ratio, slowest / lowest_relative) : ratio),
      ratio_(ratio),
      r_(std::make_unique<VResampler>()),
      in_(2 * block),
      out_(2 * block) {
  r_->setup(made_for_, 2, half_length, cutoff);
  // A new ratio holds from the next output frame: no smoothing of its own.
  r_->set_rrfilt(0);
  set_ratio(ratio);
  // Silence in front of the first frame, so that the first output comes with it: the whole
  // history but one frame.
  r_->inp_count = unsigned(r_->inpsize() - 1);
  r_->inp_data = nullptr;
  r_->out_count = 1 << 20;
  r_->out_data = nullptr;
  r_->process();
}

void Resampler::set_ratio(double ratio) {
  ratio_ = ratio;
  r_->set_rratio(ratio / made_for_);
}

void Resampler::process(const float* in, size_t* in_frames, float* out, size_t* out_frames) {
  r_->inp_count = unsigned(*in_frames);
  r_->inp_data = const_cast<float*>(in);  // only read
  r_->out_count = unsigned(*out_frames);
  r_->out_data = out;
  r_->process();
  *in_frames -= r_->inp_count;
  *out_frames -= r_->out_count;
}

void Resampler::process(const int16_t* in, size_t* in_frames, int16_t* out, size_t* out_frames) {
  size_t taken = 0, made = 0;
  while (made < *out_frames) {
    const size_t n = std::min(block, *in_frames - taken);
    for (size_t i = 0; i < 2 * n; ++i) in_[i] = float(in[2 * taken + i]);
    size_t used = n, got = std::min(block, *out_frames - made);
    process(in_.data(), &used, out_.data(), &got);
    for (size_t i = 0; i < 2 * got; ++i) out[2 * made + i] = to_int16(out_[i]);
    taken += used;
    made += got;
    if (used == 0 && got == 0) break;  // the input has run out
  }
  *in_frames = taken;
  *out_frames = made;
}

}  // namespace player
