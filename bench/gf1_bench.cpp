// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Mixing cost of the card with the intro's set-up: 15 active voices, two of
// them sounding a looping 256-sample wave (FC 294 and 298, volume 60000,
// pan 8), the rest stopped at volume 0; and the card's other ways of mixing
// a voice. The "x_realtime" counter is seconds of audio rendered per second
// of CPU time.
#include <benchmark/benchmark.h>

#include <vector>

#include "machine/gf1/gf1.h"
#include "tests/support/gf1_driver.h"

namespace {

void set_up_drone(gf1::Card& card) {
  gf1::test::Driver g{card};
  g.reg8(0x4C, 0);
  g.reg8(0x4C, 1);
  g.reg8(0x4C, 3);
  g.reg8(0x0E, 0xC0 | 14);  // 15 voices
  for (uint32_t a = 0; a < 256; ++a) {
    g.reg16(0x43, static_cast<uint16_t>(a));
    g.reg8(0x44, 0);
    card.write8(g.port(0x107), static_cast<uint8_t>(a < 128 ? 96 : -96));
  }
  for (uint8_t v = 0; v < 15; ++v) {
    g.select_voice(v);
    g.reg8(0x00, 0x03);
    g.reg8(0x0D, 0x03);
    g.reg16(0x09, 0);
  }
  const uint16_t fcs[2] = {294, 298};
  for (uint8_t v = 0; v < 2; ++v) {
    g.select_voice(v);
    g.reg16(0x02, gf1::address_high(0));
    g.reg16(0x03, gf1::address_low(0));
    g.reg16(0x04, gf1::address_high(256));
    g.reg16(0x05, gf1::address_low(256));
    g.reg16(0x0A, 0);
    g.reg16(0x0B, 0);
    g.reg16(0x01, fcs[v]);
    g.reg16(0x09, 60000);
    g.reg8(0x0C, 8);
    g.reg8(0x00, 0x08);
  }
}

// One second of audio per iteration through render(), from a card that
// `set_up` gets ready.
void render_seconds(benchmark::State& state, void (*set_up)(gf1::Card&)) {
  gf1::Card card;
  set_up(card);
  const size_t frames = card.mixing_rate();
  std::vector<int16_t> out(2 * frames);
  for (auto _ : state) {
    card.render(out.data(), frames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RenderOneSecond(benchmark::State& state) { render_seconds(state, set_up_drone); }
BENCHMARK(BM_RenderOneSecond)->Unit(benchmark::kMicrosecond);

// The way the host drives it: run_until in 1/70 s steps (one video frame)
// into a sink.
void BM_RunUntilFrames(benchmark::State& state) {
  gf1::Card card;
  set_up_drone(card);
  int64_t sum = 0;
  card.set_sink([](void* user, const int16_t* stereo,
                   size_t frames) { *static_cast<int64_t*>(user) += stereo[0] + stereo[2 * frames - 1]; },
                &sum);
  uint64_t t = card.time_ns();
  constexpr uint64_t frame_ns = 1'000'000'000 / 70;
  for (auto _ : state) {
    for (int i = 0; i < 70; ++i) card.run_until(t += frame_ns);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 70 * frame_ns / 1e9, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunUntilFrames)->Unit(benchmark::kMicrosecond);

// Every other way a voice is mixed, beside the intro's: all 32 voices, the
// slowest rate, over 256 KB of noise; a quarter each 16-bit forward loops,
// 8-bit bidirectional loops, 8-bit loops under a looping volume ramp, and
// stopped voices holding their sample, half of them 16-bit.
void set_up_every_mode(gf1::Card& card) {
  gf1::test::Driver g{card};
  g.start();
  g.set_active_voices(gf1::voice_count);
  uint32_t noise = 1;
  for (uint32_t a = 0; a < 256 * 1024; ++a) {
    noise = noise * 1664525u + 1013904223u;
    g.poke(a, static_cast<uint8_t>(noise >> 24));
  }
  for (uint8_t v = 0; v < gf1::voice_count; ++v) {
    const uint32_t start = 1000u * v, end = start + 300 + 97u * v;
    const uint16_t fc = static_cast<uint16_t>(200 + 61 * v);
    const uint8_t pan = v % 16;
    switch (v / 8) {
      case 0:
        gf1::test::setup_voice(g, v, start, end, start, fc, 60000, pan, 0x0C);
        break;
      case 1:
        gf1::test::setup_voice(g, v, start, end, start, fc, 60000, pan, 0x18);
        break;
      case 2:
        gf1::test::setup_voice(g, v, start, end, start, fc, 0x4000, pan, 0x08);
        g.reg8(0x06, 0x41);  // a step of 1 every 8 ticks
        g.reg8(0x07, 0x40);
        g.reg8(0x08, 0xF0);
        g.reg8(0x0D, 0x18);
        break;
      default:
        gf1::test::setup_voice(g, v, start, end, start + 7, fc, 50000, pan, v % 2 ? 0x07 : 0x03);
        break;
    }
  }
}

void BM_RenderEveryMode(benchmark::State& state) { render_seconds(state, set_up_every_mode); }
BENCHMARK(BM_RenderEveryMode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
