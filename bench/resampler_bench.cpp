// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The candidates for resampling the card's output (16-bit stereo at 41,160
// Hz) for the sound device, side by side:
//
//   processor time per second of sound, fed as the live audio thread feeds
//   them (a callback's worth at a time, the ratio nudged at every callback
//   by as much as the drift following moves it, or held), and
//   alias and image rejection: on a stepped sweep of pure tones, how far
//   below the tone everything else in the output lies (its gain beside), and
//   on the intro's drone, how far below the whole the output's images above
//   the card's half rate (20,580 to 24,000 Hz, where the card has nothing)
//   lie.
//
//   sunbriar-resampler-bench [SECONDS]   (of the drone for the timing; 20)
#include <SDL.h>
#include <samplerate.h>
#include <speex/speex_resampler.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "intro/intro.h"
#include "machine/pc/card_device.h"
#include "machine/pc/card_recording.h"
#include "machine/pc/machine.h"
#include "machine/pc/vga.h"
#include "player/resampler.h"

namespace {

constexpr unsigned card_rate = pc::CardRecording::rate;

// One way of resampling: interleaved stereo floats in, at `ratio` output
// frames per input frame; all the input is taken.
class Resampler {
 public:
  virtual ~Resampler() = default;
  virtual size_t process(const float* in, size_t frames, float* out, size_t max_out, double ratio) = 0;
  // The ratio it gives for `ratio`.
  virtual double realized(double ratio) const { return ratio; }
};

class Src final : public Resampler {
 public:
  explicit Src(int type) {
    int error = 0;
    st_ = src_new(type, 2, &error);
  }
  ~Src() override { src_delete(st_); }
  size_t process(const float* in, size_t frames, float* out, size_t max_out, double ratio) override {
    src_set_ratio(st_, ratio);
    SRC_DATA d{};
    d.src_ratio = ratio;
    size_t made = 0;
    while (frames > 0 && made < max_out) {
      d.data_in = in;
      d.input_frames = long(frames);
      d.data_out = out + made * 2;
      d.output_frames = long(max_out - made);
      if (src_process(st_, &d) != 0) break;
      in += d.input_frames_used * 2;
      frames -= size_t(d.input_frames_used);
      made += size_t(d.output_frames_gen);
      if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;
    }
    return made;
  }

 private:
  SRC_STATE* st_;
};

class Speex final : public Resampler {
 public:
  // `every`: the ratio is handed on at every so many calls, as the live
  // sound does (speex rebuilds its filter table at each change).
  Speex(int quality, unsigned out_rate, unsigned every = 1) : out_rate_(out_rate), every_(every) {
    int error = 0;
    st_ = speex_resampler_init(2, card_rate, out_rate, quality, &error);
    speex_resampler_skip_zeros(st_);
  }
  ~Speex() override { speex_resampler_destroy(st_); }
  size_t process(const float* in, size_t frames, float* out, size_t max_out, double ratio) override {
    // The ratio as a fraction of input to output frames over a prime, which
    // keeps speex on its interpolated filter whatever the ratio (a fraction
    // it can reduce to a small one switches it to a table of another size);
    // the largest whose square fits its 32-bit arithmetic. It recomputes the
    // filter at each change.
    constexpr spx_uint32_t den = 65521;
    const auto num = spx_uint32_t(std::lround(den / ratio));
    if (num != num_ && (num_ == 0 || ++age_ >= every_)) {
      if (speex_resampler_set_rate_frac(st_, num, den, card_rate, out_rate_) != RESAMPLER_ERR_SUCCESS) std::abort();
      num_ = num;
      age_ = 0;
    }
    spx_uint32_t in_len = spx_uint32_t(frames), out_len = spx_uint32_t(max_out);
    speex_resampler_process_interleaved_float(st_, in, &in_len, out, &out_len);
    return out_len;
  }
  double realized(double ratio) const override { return 65521.0 / double(std::lround(65521 / ratio)); }

 private:
  SpeexResamplerState* st_;
  unsigned out_rate_, every_, age_ = 0;
  spx_uint32_t num_ = 0;
};

// The live sound's (zita-resampler's variable-ratio one): a new ratio costs nothing, so it takes
// every one.
class Live final : public Resampler {
 public:
  explicit Live(double ratio) : r_(ratio) {}
  size_t process(const float* in, size_t frames, float* out, size_t max_out, double ratio) override {
    r_.set_ratio(ratio);
    size_t made = 0;
    while (frames > 0 && made < max_out) {
      size_t n = frames, m = max_out - made;
      r_.process(in, &n, out + made * 2, &m);
      in += n * 2;
      frames -= n;
      made += m;
      if (n == 0 && m == 0) break;
    }
    return made;
  }

 private:
  player::Resampler r_;
};

// SDL's stream converts between two fixed rates: it cannot follow a drift.
class SdlStream final : public Resampler {
 public:
  explicit SdlStream(unsigned out_rate) {
    st_ = SDL_NewAudioStream(AUDIO_F32SYS, 2, int(card_rate), AUDIO_F32SYS, 2, int(out_rate));
  }
  ~SdlStream() override { SDL_FreeAudioStream(st_); }
  size_t process(const float* in, size_t frames, float* out, size_t max_out, double) override {
    SDL_AudioStreamPut(st_, in, int(frames * 8));
    const int got = SDL_AudioStreamGet(st_, out, int(max_out * 8));
    return got > 0 ? size_t(got) / 8 : 0;
  }

 private:
  SDL_AudioStream* st_;
};

struct Candidate {
  std::string name;
  unsigned out_rate;
  bool follows_drift;
  std::unique_ptr<Resampler> (*make)(unsigned out_rate);
};

std::vector<Candidate> candidates() {
  std::vector<Candidate> c;
  c.push_back({"libsamplerate sinc fastest", 48000, true, [](unsigned) -> std::unique_ptr<Resampler> {
                 return std::make_unique<Src>(SRC_SINC_FASTEST);
               }});
  c.push_back({"libsamplerate linear", 48000, true, [](unsigned) -> std::unique_ptr<Resampler> {
                 return std::make_unique<Src>(SRC_LINEAR);
               }});
  for (const int q : {0, 1, 3, 5}) {
    c.push_back({"speexdsp quality " + std::to_string(q), 48000, true, nullptr});
  }
  // As the live sound used it before.
  c.push_back({"speexdsp quality 3, ratio every 8th", 48000, true, [](unsigned r) -> std::unique_ptr<Resampler> {
                 return std::make_unique<Speex>(3, r, 8);
               }});
  // As the live sound uses it.
  c.push_back({"zita-resampler, 80 taps", 48000, true, [](unsigned r) -> std::unique_ptr<Resampler> {
                 return std::make_unique<Live>(double(r) / card_rate);
               }});
  c.push_back({"SDL_AudioStream", 48000, false, [](unsigned r) -> std::unique_ptr<Resampler> {
                 return std::make_unique<SdlStream>(r);
               }});
  // The device at the card's own rate: only the drift is resampled.
  c.push_back({"card rate, libsamplerate sinc fastest", card_rate, true, [](unsigned) -> std::unique_ptr<Resampler> {
                 return std::make_unique<Src>(SRC_SINC_FASTEST);
               }});
  c.push_back({"card rate, libsamplerate linear", card_rate, true, [](unsigned) -> std::unique_ptr<Resampler> {
                 return std::make_unique<Src>(SRC_LINEAR);
               }});
  c.push_back({"card rate, speexdsp quality 1", card_rate, true, nullptr});
  return c;
}

std::unique_ptr<Resampler> make(const Candidate& c) {
  if (c.make) return c.make(c.out_rate);
  const int q = c.name.back() - '0';
  return std::make_unique<Speex>(q, c.out_rate);
}

// The intro's sound: the card's output over a headless run with the key at
// frame `key_at`.
std::vector<float> drone(uint64_t key_at) {
  std::FILE* quiet = std::fopen("/dev/null", "w");  // the credit
  pc::Machine m(pc::MachineConfig{true, uint16_t(0x220), key_at, quiet});
  pc::CardDevice* card = m.card();
  const size_t frames = size_t((key_at + 40) * card_rate / 70 + card_rate);
  card->enable_recording(frames);
  m.run(pc::Program{intro_load, intro_main});
  card->run_until(pc::Vga::run_end_ns(m.vga().retraces()));
  std::vector<int16_t> s(frames * 2);
  const size_t n = card->take_recorded(s.data(), frames);
  std::fclose(quiet);
  std::vector<float> f(n * 2);
  for (size_t i = 0; i < n * 2; ++i) f[i] = float(s[i]) / 32768.0f;
  return f;
}

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Resamples all of `in` a callback's worth at a time (5.3 ms of device
// frames); when `wander`, the ratio moves at every callback by up to a few
// parts in 10,000, as the drift following moves it on a device whose
// callbacks come unevenly.
std::vector<float> run(const Candidate& c, const std::vector<float>& in, bool wander, double* seconds,
                       double drift = 1, double* realized = nullptr) {
  auto r = make(c);
  const double nominal = double(c.out_rate) / card_rate * drift;
  const size_t chunk = size_t(std::lround(256 / nominal));
  std::vector<float> out(size_t(double(in.size()) * nominal * 1.01) + 4096);
  size_t made = 0, callback = 0;
  const double start = thread_seconds();
  for (size_t at = 0; at < in.size() / 2; at += chunk, ++callback) {
    const size_t n = std::min(chunk, in.size() / 2 - at);
    const double ratio =
        wander ? nominal * (1 + 3e-4 * std::sin(double(callback) * 0.01) + 1e-4 * std::sin(double(callback) * 2.1))
               : nominal;
    made += r->process(in.data() + at * 2, n, out.data() + made * 2, out.size() / 2 - made, ratio);
  }
  if (seconds) *seconds = thread_seconds() - start;
  if (realized) *realized = r->realized(nominal);
  out.resize(made * 2);
  return out;
}

// The left channel's tone at `hz`, fitted by least squares over the second
// half of `out`; the power of what is left, relative to the tone's, in dB,
// and the tone's gain for an input of `amplitude`.
void tone_fit(const std::vector<float>& out, double rate, double hz, double amplitude, double* rejection_db,
              double* gain_db) {
  const size_t frames = out.size() / 2, begin = frames / 2;
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (size_t i = begin; i < frames; ++i) {
    const double ph = 2 * std::numbers::pi * hz * double(i) / rate;
    const double s = std::sin(ph), k = std::cos(ph), y = out[2 * i];
    ss += s * s, cc += k * k, sc += s * k, ys += y * s, yc += y * k;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double tone = 0, rest = 0;
  for (size_t i = begin; i < frames; ++i) {
    const double ph = 2 * std::numbers::pi * hz * double(i) / rate;
    const double t = a * std::sin(ph) + b * std::cos(ph);
    tone += t * t;
    rest += (out[2 * i] - t) * (out[2 * i] - t);
  }
  *rejection_db = 10 * std::log10(std::max(rest, 1e-30) / tone);
  *gain_db = 20 * std::log10(std::sqrt(a * a + b * b) / amplitude);
}

// The power of the left channel in [lo, hi) Hz relative to all of it, in dB:
// Hann-windowed DFTs of 4096 frames, averaged.
double band_power_db(const std::vector<float>& out, double rate, double lo, double hi) {
  constexpr size_t n = 4096;
  const size_t frames = out.size() / 2;
  double band = 0, total = 0;
  std::vector<double> w(n), x(n);
  for (size_t i = 0; i < n; ++i) w[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / n);
  const size_t k0 = size_t(std::ceil(lo * n / rate)), k1 = std::min(n / 2, size_t(std::floor(hi * n / rate)));
  for (size_t at = frames / 10; at + n <= frames; at += n) {
    for (size_t i = 0; i < n; ++i) {
      x[i] = w[i] * out[2 * (at + i)];
      total += x[i] * x[i];
    }
    for (size_t k = k0; k < k1; ++k) {
      // The DFT bin by a rotating phasor.
      const double step = 2 * std::numbers::pi * double(k) / n;
      double re = 0, im = 0, cr = 1, ci = 0;
      const double sr = std::cos(step), si = -std::sin(step);
      for (size_t i = 0; i < n; ++i) {
        re += x[i] * cr, im += x[i] * ci;
        const double t = cr * sr - ci * si;
        ci = cr * si + ci * sr, cr = t;
      }
      band += 2 * (re * re + im * im) / n;  // both halves of the spectrum
    }
  }
  return 10 * std::log10(std::max(band, 1e-30) / total);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
  SDL_Init(0);
  // The key at the frame that ends the run after about `seconds`.
  const auto frames =
      uint64_t(seconds * double(pc::vga_timing::dots_per_second) / double(pc::vga_timing::dots_per_frame));
  const std::vector<float> sound = drone(frames - fade_out_frames);
  const double sound_seconds = double(sound.size() / 2) / card_rate;
  std::printf(
      "The drone: %.1f s of the card's output. Tones: 2 s each at half the full scale, the ratio off\n"
      "its nominal value by 1 in 10,000 as a drifting device clock puts it.\n\n",
      sound_seconds);
  const double tones[] = {100, 1000, 5000, 10000, 14000, 16000, 18000, 20000};
  std::printf("%-38s %15s %7s %8s |", "", "CPU ms per s", "follows", "drone's");
  for (const double hz : tones) std::printf(" %6.0f", hz / 1000);
  std::printf("  kHz: rejection, dB\n%-38s %7s %7s %7s %8s |", "resampler", "nudged", "held", "drift", "images");
  for (size_t i = 0; i < std::size(tones); ++i) std::printf(" %6s", "");
  std::printf("  (gain, dB)\n");
  for (const Candidate& c : candidates()) {
    // The fastest of three timings, as the least disturbed by the machine;
    // with the ratio nudged at every callback, and held.
    double cpu = 1e9, steady = 1e9;
    for (int k = 0; k < 3; ++k) {
      double s = 0;
      run(c, sound, true, &s);
      cpu = std::min(cpu, s);
      run(c, sound, false, &s);
      steady = std::min(steady, s);
    }
    const std::vector<float> drone_out = run(c, sound, false, nullptr);
    char images[16] = "-";
    if (c.out_rate > card_rate)
      std::snprintf(images, sizeof images, "%.1f",
                    band_power_db(drone_out, c.out_rate, card_rate / 2.0 + 50, c.out_rate / 2.0));
    std::printf("%-38s %7.2f %7.2f %7s %8s |", c.name.c_str(), 1000 * cpu / sound_seconds,
                1000 * steady / sound_seconds, c.follows_drift ? "yes" : "no", images);
    double gains[std::size(tones)];
    for (size_t t = 0; t < std::size(tones); ++t) {
      const double hz = tones[t];
      std::vector<float> in(size_t(card_rate) * 2 * 2);
      for (size_t i = 0; i < in.size() / 2; ++i)
        in[2 * i] = in[2 * i + 1] = float(0.5 * std::sin(2 * std::numbers::pi * hz * double(i) / card_rate));
      const double drift = c.follows_drift ? 1.0001 : 1.0;
      double rej = 0, ratio = 1;
      const std::vector<float> out = run(c, in, false, nullptr, drift, &ratio);
      tone_fit(out, c.out_rate, hz * c.out_rate / card_rate / ratio, 0.5, &rej, &gains[t]);
      std::printf(" %6.1f", rej);
    }
    std::printf("\n%-38s %7s %7s %7s %8s |", "", "", "", "", "");
    for (const double g : gains) std::printf(" %6.1f", g);
    std::printf("\n");
  }
  std::printf(
      "\nCPU: processor time to resample one second of the drone, a callback at a time, the ratio nudged by\n"
      "up to a few parts in 10,000 at every callback as the drift following does, or held. Images: the drone's\n"
      "output power between 20,580 and 24,000 Hz (where the card has nothing), relative to all of it.\n"
      "Rejection: the power left beside a tone (aliases, images, noise), relative to the tone; below it, the\n"
      "tone's gain.\n");
  SDL_Quit();
  return 0;
}
