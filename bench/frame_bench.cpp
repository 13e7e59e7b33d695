// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// One frame's work, against the memory floor: a plain 64,000-byte copy
// measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "intro/intro.h"
#include "picture/picture.h"
#include "machine/pc/machine.h"
#include "view/picture_fit.h"
#include "view/argb.h"
#include "view/changes.h"
#include "view/damage.h"
#include "view/picture_converter.h"
#include "view/sharp_scaler.h"
#include "sound/sound.h"

namespace {

// A machine for the intro's routines to run against, with the picture built.
struct Picture {
  pc::Machine machine{pc::MachineConfig{true, std::nullopt, 0, stdout}};
  pc::Machine::Scope scope{machine};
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
  std::vector<uint8_t> a(screen_bytes, 4), b(screen_bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * screen_bytes);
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

pc::Dac target_dac() {
  pc::Dac dac{};
  for (int i = 0; i < 147; ++i) dac[size_t(i)] = target_palette[i];
  return dac;
}

// Two consecutive frames of the loop, to alternate between.
struct TwoFrames {
  std::vector<uint8_t> a, b;
  TwoFrames() {
    picture();
    render_band();
    compose_frame();
    a.assign(frame, frame + screen_bytes);
    render_band();
    compose_frame();
    b.assign(frame, frame + screen_bytes);
  }
};

// From one frame of the loop to the next, as the window does it: only the
// pixels that changed are converted.
void to_window_pixels(benchmark::State& state) {
  static TwoFrames f;
  const pc::Dac dac = target_dac();
  std::vector<uint32_t> out(screen_bytes);
  view::PictureConverter c;
  c.update(f.a.data(), dac, out.data());
  bool odd = false;
  for (auto _ : state) {
    c.update(odd ? f.a.data() : f.b.data(), dac, out.data());
    odd = !odd;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(to_window_pixels);

// The same when the colours change too (the fades): every pixel.
void to_window_pixels_all(benchmark::State& state) {
  picture();
  pc::Dac dac = target_dac();
  std::vector<uint32_t> out(screen_bytes);
  uint32_t argb[256];
  for (auto _ : state) {
    view::dac_to_argb(dac, argb);
    view::indexed_to_argb(frame, argb, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(to_window_pixels_all);

// The whole of a frame's work in the loop, up to the window's pixels.
void whole_frame(benchmark::State& state) {
  picture();
  const pc::Dac dac = target_dac();
  std::vector<uint32_t> out(screen_bytes);
  view::PictureConverter c;
  for (auto _ : state) {
    render_band();
    compose_frame();
    c.update(frame, dac, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(whole_frame);

// Enlarging straight into a window's framebuffer from one frame of the loop
// to the next.
void sharp_scale_changes(benchmark::State& state) {
  static TwoFrames f;
  uint32_t argb[256];
  view::dac_to_argb(target_dac(), argb);
  const int w = int(state.range(0)), h = int(state.range(1));
  view::SharpScaler s;
  s.configure(w, h);
  std::vector<uint32_t> out(size_t(w) * size_t(h));
  s.render(f.a.data(), argb, out.data(), w);
  view::RowSpans spans;
  bool odd = false;
  for (auto _ : state) {
    const uint8_t* from = odd ? f.b.data() : f.a.data();
    const uint8_t* to = odd ? f.a.data() : f.b.data();
    view::changed_spans(from, to, &spans);
    s.render_changes(to, argb, spans, out.data(), w);
    odd = !odd;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["changed_run_pixels"] = spans.pixels();
}
BENCHMARK(sharp_scale_changes)->Args({640, 480})->Args({1440, 1080});

// The live shape of the same: consecutive frames of the loop, each drawn
// over the one before into a window-sized framebuffer, the changes found,
// scaled and gathered into the rectangles handed to the display. Between
// frames a live run's other threads and the X server push the window's
// data out of the caches; the cold variant does the same by writing 8 MB
// elsewhere (not timed), the hot one shows the difference.
struct LoopFrames {
  std::vector<std::vector<uint8_t>> frames;
  LoopFrames() {
    picture();
    for (int i = 0; i < 140; ++i) {  // two seconds
      render_band();
      compose_frame();
      frames.emplace_back(frame, frame + screen_bytes);
    }
  }
};

void window_frame(benchmark::State& state) {
  static LoopFrames f;
  uint32_t argb[256];
  view::dac_to_argb(target_dac(), argb);
  const int w = int(state.range(0)), h = int(state.range(1));
  const bool cold = state.range(2) != 0;
  const view::Rect r = view::fit_picture(w, h);
  view::SharpScaler s;
  s.configure(r.w, r.h);
  std::vector<uint32_t> window(size_t(w) * size_t(h));
  uint32_t* base = window.data() + size_t(r.y) * size_t(w) + size_t(r.x);
  s.render(f.frames[0].data(), argb, base, w);
  std::vector<uint8_t> elsewhere(8 << 20);
  view::RowSpans spans;
  view::Rect damage[256];
  size_t at = 0;
  int64_t rects = 0, area = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      std::memset(elsewhere.data(), int(at), elsewhere.size());
      benchmark::ClobberMemory();
      state.ResumeTiming();
    }
    const uint8_t* from = f.frames[at].data();
    at = (at + 1) % f.frames.size();
    const uint8_t* to = f.frames[at].data();
    view::changed_spans(from, to, &spans);
    s.render_changes(to, argb, spans, base, w);
    const int n = view::damage(s, s.redrawn(), damage, 256);
    rects += n;
    for (int i = 0; i < n; ++i) area += int64_t(damage[i].w) * damage[i].h;
    benchmark::DoNotOptimize(window.data());
    benchmark::ClobberMemory();
  }
  state.counters["rects"] = benchmark::Counter(double(rects), benchmark::Counter::kAvgIterations);
  state.counters["damaged_pixels"] = benchmark::Counter(double(area), benchmark::Counter::kAvgIterations);
}
BENCHMARK(window_frame)
    ->ArgNames({"w", "h", "cold"})
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1024, 768, 0})
    ->Args({1024, 768, 1})
    ->Args({1920, 1080, 1});

// The fades as the window draws them: the fade-in's 64 frames and the
// fade-out's 34, each picture with the colours of its step, drawn over the
// one before into a window-sized framebuffer with only what changed redrawn
// (a step leaves some colours as they were), and the rectangles handed to
// the display counted. The last frame of the fade-out is followed by the
// first of the fade-in, drawn whole, as a run's first picture is.
struct FadeFrames {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<pc::Dac> dacs;
  FadeFrames() {
    picture();
    const auto keep = [&] {
      render_band();
      compose_frame();
      frames.emplace_back(frame, frame + screen_bytes);
      pc::Dac dac{};
      for (int i = 0; i < palette_bytes; ++i) dac[size_t(i)] = current_palette[i];
      dacs.push_back(dac);
    };
    for (int i = 0; i < palette_bytes; ++i) current_palette[i] = 63;
    for (int f = 0; f < fade_in_frames; ++f) {
      fade_in_step();
      keep();
    }
    for (int f = 0; f < fade_out_frames; ++f) {
      fade_out_step();
      fade_out_step();
      keep();
    }
  }
};

// Window pixels whose colour a frame of `f` changes, on average over the
// frames after the first: what any display must be handed for the fades.
double changing_pixels(const FadeFrames& f, int w, int h) {
  view::SharpScaler s;
  s.configure(w, h);
  std::vector<uint32_t> before(size_t(w) * size_t(h)), after(before.size());
  uint32_t argb[256];
  int64_t changed = 0;
  for (size_t k = 0; k < f.frames.size(); ++k) {
    view::dac_to_argb(f.dacs[k], argb);
    s.render(f.frames[k].data(), argb, after.data(), w);
    if (k > 0)
      for (size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
    before.swap(after);
  }
  return double(changed) / double(f.frames.size() - 1);
}

void window_fades(benchmark::State& state) {
  static FadeFrames f;
  const int w = int(state.range(0)), h = int(state.range(1));
  const view::Rect r = view::fit_picture(w, h);
  view::SharpScaler s;
  s.configure(r.w, r.h);
  state.counters["changing_pixels"] = changing_pixels(f, r.w, r.h);
  std::vector<uint32_t> window(size_t(w) * size_t(h));
  uint32_t* base = window.data() + size_t(r.y) * size_t(w) + size_t(r.x);
  view::ChangeTracker shown;
  view::Rect damage[256];
  size_t at = 0;
  int64_t rects = 0, area = 0;
  for (auto _ : state) {
    switch (shown.update(f.frames[at].data(), f.dacs[at])) {
      case view::ChangeTracker::Change::none:
        break;
      case view::ChangeTracker::Change::some: {
        s.render_changes(f.frames[at].data(), shown.argb(), shown.spans(), base, w);
        const int n = view::damage(s, s.redrawn(), damage, 256);
        rects += n;
        for (int i = 0; i < n; ++i) area += int64_t(damage[i].w) * damage[i].h;
        break;
      }
      case view::ChangeTracker::Change::all:
        s.render(f.frames[at].data(), shown.argb(), base, w);
        rects += 1;
        area += int64_t(r.w) * r.h;
        break;
    }
    at = (at + 1) % f.frames.size();
    if (at == 0) shown.forget();
    benchmark::DoNotOptimize(window.data());
    benchmark::ClobberMemory();
  }
  state.counters["rects"] = benchmark::Counter(double(rects), benchmark::Counter::kAvgIterations);
  state.counters["damaged_pixels"] = benchmark::Counter(double(area), benchmark::Counter::kAvgIterations);
  state.counters["window_pixels"] = double(r.w) * r.h;
}
BENCHMARK(window_fades)->ArgNames({"w", "h"})->Args({640, 480})->Args({1024, 768});

// Enlarging straight into a window's framebuffer, where no graphics
// processor does it.
void sharp_scale(benchmark::State& state) {
  picture();
  pc::Dac dac{};
  for (int i = 0; i < 147; ++i) dac[size_t(i)] = target_palette[i];
  uint32_t argb[256];
  view::dac_to_argb(dac, argb);
  const int w = int(state.range(0)), h = int(state.range(1));
  view::SharpScaler s;
  s.configure(w, h);
  std::vector<uint32_t> out(size_t(w) * size_t(h));
  for (auto _ : state) {
    s.render(frame, argb, out.data(), w);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(sharp_scale)->Args({640, 480})->Args({1024, 768})->Args({1440, 1080})->Args({960, 720});

// One frame's rewrite of the drone's wave: 256 sample writes, each its own
// critical section, through the port bus to the card model.
void pulse_through_the_card(benchmark::State& state) {
  pc::Machine m(pc::MachineConfig{true, uint16_t(0x220), 0, nullptr});
  pc::Machine::Scope scope(m);
  sound_load();
  sound_setup();
  for (auto _ : state) update_pulse();
  state.counters["port_accesses"] = 256 * 5;
}
BENCHMARK(pulse_through_the_card);

}  // namespace

BENCHMARK_MAIN();
