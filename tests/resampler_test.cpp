// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "player/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

constexpr double card_rate = 41160;

std::vector<float> tone(double hz, double rate, size_t frames, double amplitude) {
  std::vector<float> s(frames * 2);
  for (size_t i = 0; i < frames; ++i)
    s[2 * i] = s[2 * i + 1] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
  return s;
}

// All of `in` through one resampler, in calls of at most `in_chunk` input
// and `out_chunk` output frames, until it gives no more.
template <class Sample>
std::vector<Sample> resample(player::Resampler& r, const std::vector<Sample>& in, size_t in_chunk, size_t out_chunk) {
  std::vector<Sample> out(in.size() * 3 + 1024);
  // Once all the input is in, what it still has to give.
  size_t at = 0, made = 0;
  for (;;) {
    size_t n = std::min(in_chunk, in.size() / 2 - at), m = std::min(out_chunk, out.size() / 2 - made);
    r.process(in.data() + at * 2, &n, out.data() + made * 2, &m);
    if (n == 0 && m == 0) break;
    at += n;
    made += m;
  }
  EXPECT_EQ(at, in.size() / 2) << "not all the input was taken";
  out.resize(made * 2);
  return out;
}

// The tone's amplitude in the left channel by least squares over
// [begin, end), and the power of what is left beside it relative to it, dB.
void fit(const std::vector<float>& out, double rate, double hz, size_t begin, size_t end, double* amplitude,
         double* rest_db) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (size_t i = begin; i < end; ++i) {
    const double ph = 2 * std::numbers::pi * hz * double(i) / rate, s = std::sin(ph), c = std::cos(ph);
    ss += s * s, cc += c * c, sc += s * c, ys += out[2 * i] * s, yc += out[2 * i] * c;
  }
  const double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double tone_power = 0, rest = 0;
  for (size_t i = begin; i < end; ++i) {
    const double ph = 2 * std::numbers::pi * hz * double(i) / rate, t = a * std::sin(ph) + b * std::cos(ph);
    tone_power += t * t;
    rest += (out[2 * i] - t) * (out[2 * i] - t);
  }
  *amplitude = std::hypot(a, b);
  *rest_db = 10 * std::log10(rest / tone_power);
}

TEST(Resampler, EveryInputFrameGivesRatioOutputFramesFromTheFirstOn) {
  for (const double ratio : {48000 / card_rate, 44100 / card_rate, 1.0, 32000 / card_rate}) {
    player::Resampler r(ratio);
    const std::vector<float> in(2 * 41160, 0.0f);
    const std::vector<float> out = resample(r, in, 256, 4096);
    EXPECT_NEAR(double(out.size() / 2), 41160 * ratio, 2) << ratio;
  }
}

// Taken a few frames at a time or all at once, in either room, the output is the same to the bit.
TEST(Resampler, HowTheCallsCutTheStreamChangesNothing) {
  const std::vector<float> in = tone(997, card_rate, 20000, 0.5);
  player::Resampler whole(48000 / card_rate);
  const std::vector<float> expected = resample(whole, in, in.size(), in.size() * 2);
  for (const auto& [in_chunk, out_chunk] : {std::pair<size_t, size_t>{1, 4096}, {7, 3}, {220, 256}, {4096, 1}}) {
    player::Resampler r(48000 / card_rate);
    const std::vector<float> got = resample(r, in, in_chunk, out_chunk);
    EXPECT_EQ(got, expected) << in_chunk << " in, " << out_chunk << " out at a time";
  }
}

// Tones up to 18 kHz come out at their pitch and level, with everything else (images, aliases,
// the phases' interpolation) far below them; the same at a ratio the drift following moves to.
TEST(Resampler, TonesComeThroughAtTheirLevelWithLittleBeside) {
  // As far as the live sound's drift following may go, either way.
  for (const double drift : {1.0, 1.003, 0.97, 0.88, 1.13}) {
    for (const double hz : {100.0, 1000.0, 10000.0, 18000.0}) {
      const double ratio = 48000 / card_rate * drift;
      player::Resampler r(48000 / card_rate, 48000 / card_rate * 0.87);
      r.set_ratio(ratio);
      const std::vector<float> out = resample(r, tone(hz, card_rate, 41160, 0.5), 220, 256);
      double amplitude = 0, rest_db = 0;
      fit(out, card_rate * ratio, hz, out.size() / 4, out.size() / 2, &amplitude, &rest_db);
      // Flat to within 0.2 dB but at 18 kHz, where the cut-off begins (speexdsp's quality 3 was
      // 1.2 dB down there).
      EXPECT_NEAR(20 * std::log10(amplitude / 0.5), 0.0, hz < 18000 ? 0.2 : 0.5) << hz << " Hz, drift " << drift;
      EXPECT_LT(rest_db, -90) << hz << " Hz, drift " << drift;
    }
  }
}

// Lowering the rate, what the output cannot hold is filtered away, not folded into what it can.
TEST(Resampler, LoweringTheRateKeepsOutWhatTheOutputCannotHold) {
  const double ratio = 22050 / card_rate;
  player::Resampler r(ratio);
  const std::vector<float> out = resample(r, tone(15000, card_rate, 41160, 0.5), 220, 256);
  double peak = 0;
  for (size_t i = out.size() / 4; i < out.size(); ++i) peak = std::max(peak, double(std::abs(out[i])));
  EXPECT_LT(20 * std::log10(peak / 0.5), -60);  // 15 kHz would alias to 7,050 Hz
}

TEST(Resampler, AnImpulseComesOutAfterTheFiltersDelay) {
  const double ratio = 48000 / card_rate;
  player::Resampler r(ratio);
  std::vector<float> in(2 * 400, 0.0f);
  in[2 * 100] = in[2 * 100 + 1] = 1;
  const std::vector<float> out = resample(r, in, 64, 64);
  size_t peak = 0;
  for (size_t i = 0; i < out.size() / 2; ++i)
    if (std::abs(out[2 * i]) > std::abs(out[2 * peak])) peak = i;
  EXPECT_NEAR(double(peak), 100 * ratio + r.output_latency(), 1.0);
}

// 16-bit samples: rounded to nearest, and the filter's overshoot on a full-scale square is clipped,
// never wrapped round to the other sign.
TEST(Resampler, SixteenBitOutputIsClippedNotWrapped) {
  std::vector<int16_t> in(2 * 4000);
  for (size_t i = 0; i < in.size() / 2; ++i) in[2 * i] = in[2 * i + 1] = (i / 50) % 2 ? 32767 : -32768;
  player::Resampler r(48000 / card_rate);
  const std::vector<int16_t> out = resample(r, in, 256, 256);
  ASSERT_GT(out.size(), 2 * 4000u);
  size_t at_top = 0;
  for (size_t i = 2 * 200; i < out.size(); i += 2) {
    // Within one output frame of each edge the wave crosses zero; elsewhere it keeps its sign.
    const double t = double(i / 2) / (48000 / card_rate) - double(player::Resampler::taps) / 2;
    const double from_edge = std::abs(t / 50 - std::round(t / 50)) * 50;
    if (from_edge < 8) continue;
    const bool high = int(std::floor(t / 50)) % 2 != 0;
    EXPECT_EQ(out[i] > 0, high) << "output frame " << i / 2 << ": " << out[i];
    at_top += out[i] == 32767;
  }
  EXPECT_GT(at_top, 0u);
}

}  // namespace
