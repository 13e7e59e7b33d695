// One frame's work, against the memory floor: a plain 64,000-byte copy
// measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "picture/picture.h"
#include "platform/host/machine.h"
#include "platform/host/scaler.h"

namespace {

// A machine for the intro's routines to run against, with the picture built.
struct Picture {
  host::Machine machine{host::MachineConfig{true, std::nullopt, 0, stdout}};
  host::Machine::Scope scope{machine};
  Picture() {
    picture_load();
    build_wave_tables();
    fill_backdrop();
    draw_side_panels();
    draw_text();
    render_band();
    compose_frame();
  }
};

Picture& picture() {
  static Picture p;
  return p;
}

void memory_floor(benchmark::State& state) {
  std::vector<uint8_t> a(64000, 4), b(64000);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 64000);
}
BENCHMARK(memory_floor);

void band(benchmark::State& state) {
  picture();
  for (auto _ : state) {
    render_band();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(band);

void compose(benchmark::State& state) {
  picture();
  for (auto _ : state) {
    compose_frame();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(compose);

void to_window_pixels(benchmark::State& state) {
  picture();
  host::Dac dac{};
  for (int i = 0; i < 147; ++i) dac[size_t(i)] = target_palette[i];
  std::vector<uint32_t> out(64000);
  uint32_t argb[256];
  for (auto _ : state) {
    host::dac_to_argb(dac, argb);
    host::indexed_to_argb(frame, argb, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(to_window_pixels);

// The whole of a frame's work on the way to a 320x200 texture.
void whole_frame(benchmark::State& state) {
  picture();
  host::Dac dac{};
  for (int i = 0; i < 147; ++i) dac[size_t(i)] = target_palette[i];
  std::vector<uint32_t> out(64000);
  uint32_t argb[256];
  for (auto _ : state) {
    render_band();
    compose_frame();
    host::dac_to_argb(dac, argb);
    host::indexed_to_argb(frame, argb, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(whole_frame);

// Enlarging straight into a window's framebuffer, where no graphics
// processor does it.
void sharp_scale(benchmark::State& state) {
  picture();
  host::Dac dac{};
  for (int i = 0; i < 147; ++i) dac[size_t(i)] = target_palette[i];
  uint32_t argb[256];
  host::dac_to_argb(dac, argb);
  const int w = int(state.range(0)), h = int(state.range(1));
  host::SharpScaler s;
  s.configure(w, h);
  std::vector<uint32_t> out(size_t(w) * size_t(h));
  for (auto _ : state) {
    s.render(frame, argb, out.data(), w);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(sharp_scale)->Args({640, 480})->Args({1440, 1080})->Args({960, 720});

}  // namespace

BENCHMARK_MAIN();
