#include "platform/sdl/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sdl {

namespace {

// The filter: a sinc cut off at this fraction of the input's half rate (of
// the card's 20,580 Hz: flat to 18 kHz, 0.2 dB down there), under a Kaiser
// window of this shape; chosen by the resampler benchmark, where it rejects
// images and aliases at least as well as speexdsp's quality 3 at every tone.
constexpr double cutoff = 0.93;
constexpr double kaiser_beta = 9;

// The modified Bessel function of the first kind, order 0, by its series.
double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 64 && term > 1e-17 * sum; ++k) {
    const double h = x / (2 * k);
    term *= h * h;
    sum += term;
  }
  return sum;
}

inline float to_float(float s) { return s; }
inline float to_float(int16_t s) { return float(s); }
inline void store(float v, float* out) { *out = v; }
inline void store(float v, int16_t* out) {
  v = std::clamp(v, -32768.0f, 32767.0f);
#if defined(__SSE2__)
  *out = int16_t(_mm_cvtss_si32(_mm_set_ss(v)));  // to nearest, as the processor rounds by default
#else
  *out = int16_t(std::lrint(v));
#endif
}

}  // namespace

// Row p holds the coefficients for an output frame p / phases of an input
// frame after the history frame it starts from; row `phases` is row 0 moved
// on by a whole frame, so that every phase has a next one to interpolate to.
// Each row sums to 1, so that no phase changes the level.
Resampler::Resampler(double ratio) : table_((phases + 1) * taps), left_(taps + block), right_(taps + block) {
  constexpr double half = double(taps) / 2;
  const double fc = cutoff * std::min(1.0, ratio);
  const double window_scale = 1 / bessel_i0(kaiser_beta);
  for (unsigned p = 0; p <= phases; ++p) {
    double row[taps], sum = 0;
    for (size_t k = 0; k < taps; ++k) {
      // The tap's distance from the output's moment, in input frames.
      const double u = double(k) - (half - 1) - double(p) / phases;
      const double x = fc * u;
      const double sinc = x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      const double t = u / half;
      const double window = t * t >= 1 ? 0 : bessel_i0(kaiser_beta * std::sqrt(1 - t * t)) * window_scale;
      row[k] = sinc * window;
      sum += row[k];
    }
    for (size_t k = 0; k < taps; ++k) table_[p * taps + k] = float(row[k] / sum);
  }
  set_ratio(ratio);
  // Silence in front of the first frame: the first output comes with it.
  have_ = taps - 1;
}

void Resampler::set_ratio(double ratio) {
  ratio_ = ratio;
  step_ = uint64_t(std::llround(std::ldexp(1 / ratio, frac_bits)));
}

// Reads only the table and the history, the calling thread's alone. Left
// out of ThreadSanitizer's checks, which would check each of its unaligned
// vector loads as a range of bytes and make it too slow to keep up with a
// sound device.
#if defined(__SANITIZE_THREAD__)
__attribute__((no_sanitize("thread")))
#endif
float Resampler::next(float* right) {
  constexpr int a_bits = frac_bits - int(phase_bits);
  const size_t i = size_t(pos_ >> frac_bits);
  const unsigned p = unsigned(pos_ >> a_bits) & (phases - 1);
  const float a = float(pos_ & ((uint64_t(1) << a_bits) - 1)) * (1.0f / float(uint64_t(1) << a_bits));
  const float* c0 = table_.data() + p * taps;
  const float* c1 = c0 + taps;
  const float* l = left_.data() + i;
  const float* r = right_.data() + i;
#if defined(__SSE2__)
  const __m128 va = _mm_set1_ps(a);
  __m128 sl = _mm_setzero_ps(), sr = _mm_setzero_ps();
  for (size_t k = 0; k < taps; k += 4) {
    const __m128 lo = _mm_loadu_ps(c0 + k);
    const __m128 c = _mm_add_ps(lo, _mm_mul_ps(va, _mm_sub_ps(_mm_loadu_ps(c1 + k), lo)));
    sl = _mm_add_ps(sl, _mm_mul_ps(c, _mm_loadu_ps(l + k)));
    sr = _mm_add_ps(sr, _mm_mul_ps(c, _mm_loadu_ps(r + k)));
  }
  // Both channels' four partial sums added pairwise.
  const __m128 lr_lo = _mm_unpacklo_ps(sl, sr), lr_hi = _mm_unpackhi_ps(sl, sr);  // l0 r0 l1 r1, l2 r2 l3 r3
  const __m128 s = _mm_add_ps(lr_lo, lr_hi);                                      // l0+l2 r0+r2 l1+l3 r1+r3
  const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));                            // l r . .
  float out[4];
  _mm_storeu_ps(out, t);
  *right = out[1];
  return out[0];
#else
  float sl[4] = {}, sr[4] = {};
  for (size_t k = 0; k < taps; k += 4)
    for (size_t j = 0; j < 4; ++j) {
      const float c = c0[k + j] + a * (c1[k + j] - c0[k + j]);
      sl[j] += c * l[k + j];
      sr[j] += c * r[k + j];
    }
  *right = (sr[0] + sr[2]) + (sr[1] + sr[3]);
  return (sl[0] + sl[2]) + (sl[1] + sl[3]);
#endif
}

template <class Sample>
void Resampler::run(const Sample* in, size_t* in_frames, Sample* out, size_t* out_frames) {
  size_t taken = 0, made = 0;
  for (;;) {
    // Every output whose taps lie in the history.
    while (made < *out_frames && size_t(pos_ >> frac_bits) + taps <= have_) {
      float r = 0;
      const float l = next(&r);
      store(l, out + 2 * made);
      store(r, out + 2 * made + 1);
      ++made;
      pos_ += step_;
    }
    if (made == *out_frames || taken == *in_frames) break;
    // The frames no output needs any more go, and more input comes in.
    const size_t drop = std::min(size_t(pos_ >> frac_bits), have_);
    if (drop > 0) {
      std::memmove(left_.data(), left_.data() + drop, (have_ - drop) * sizeof(float));
      std::memmove(right_.data(), right_.data() + drop, (have_ - drop) * sizeof(float));
      have_ -= drop;
      pos_ -= uint64_t(drop) << frac_bits;
    }
    const size_t n = std::min(*in_frames - taken, left_.size() - have_);
    for (size_t j = 0; j < n; ++j) {
      left_[have_ + j] = to_float(in[2 * (taken + j)]);
      right_[have_ + j] = to_float(in[2 * (taken + j) + 1]);
    }
    have_ += n;
    taken += n;
  }
  *in_frames = taken;
  *out_frames = made;
}

void Resampler::process(const float* in, size_t* in_frames, float* out, size_t* out_frames) {
  run(in, in_frames, out, out_frames);
}

void Resampler::process(const int16_t* in, size_t* in_frames, int16_t* out, size_t* out_frames) {
  run(in, in_frames, out, out_frames);
}

}  // namespace sdl
