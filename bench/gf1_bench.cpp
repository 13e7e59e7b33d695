// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Mixing cost of the card with the intro's set-up: 15 active voices, two of
// them sounding a looping 256-sample wave (FC 294 and 298, volume 60000,
// pan 8), the rest stopped at volume 0. The "x_realtime" counter is seconds
// of audio rendered per second of CPU time.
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

// One second of audio per iteration through render().
void BM_RenderOneSecond(benchmark::State& state) {
  gf1::Card card;
  set_up_drone(card);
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

}  // namespace

BENCHMARK_MAIN();
