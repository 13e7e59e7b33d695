// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The floor under a live run: a bare SDL program that does what the window
// and the sound device of a run need and nothing else. It opens the same
// window (640x480, or full screen at the desktop's size), draws into the
// window's framebuffer at the VGA's 70.086 frames a second 32 small
// rectangles along two curves that move like the band's edges (a frame of the
// intro's loop changes some 5,600 window pixels at 640x480, handed over as
// about 70 rectangles), hands them to the X server through SDL, and with
// --sound plays silence on the default sound device at the rate and buffer
// size a run asks for. What it costs is what SDL, the X server and the sound
// device cost at that pace, whatever the program does.
//
// With --card it also does the work a run cannot do without, with the
// program's own code, on its main thread between frames: each frame the intro's (the band
// drawn and laid over the picture, the frame copied to the VGA, the drone's
// wave rewritten through the card's ports, the card rendering up to each
// write that is heard), and with --sound, in place of the silence, the card
// model's output played through the program's sound output (the card
// rendering up to each callback, resampled to the device's rate, its ratio
// following the device). Left out is what the program's way of doing it
// adds: the intro's own thread, its sleep to each retrace, the handover of
// the pictures, and the window drawing the picture rather than rectangles.
//
// With --fades SHARE its first and last frames, as many as the intro's
// fade-in and fade-out, fill and hand over that share of the window's
// pixels (1: all of them), in one rectangle of whole rows: what a fade that
// recolours that share of the picture's pixels costs a display server at the
// least. (`sunbriar-bench`'s window_fades counts the share the intro's fades
// recolour, `changing_pixels` of `window_pixels`.)
//
//   sunbriar-live-floor [--window] [--sound] [--card] [--fades SHARE] [--frames N]
//
// It prints, on standard error, the same figures as `sunbriar --stats`:
// frames, time to the first frame shown, processor time.
#include <SDL.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "intro/display.h"
#include "intro/intro.h"
#include "picture/picture.h"
#include "machine/pc/card_device.h"
#include "machine/pc/card_recording.h"
#include "machine/pc/machine.h"
#include "machine/pc/vga.h"
#include "frontends/sdl/audio_out.h"
#include "sound/sound.h"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void silence(void*, Uint8* stream, int len) { std::memset(stream, 0, size_t(len)); }

// A frame of the VGA's, 70.086 a second, in whole nanoseconds.
constexpr int64_t frame_ns =
    int64_t(pc::vga_timing::dots_per_frame * pc::vga_timing::ns_num / pc::vga_timing::ns_den);

void sleep_until(const timespec& start, int64_t ns) {
  timespec t = start;
  t.tv_sec += time_t(ns / 1000000000);
  t.tv_nsec += long(ns % 1000000000);
  if (t.tv_nsec >= 1000000000) {
    t.tv_nsec -= 1000000000;
    ++t.tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
  }
}

// The intro on a machine of its own, with the card, set up as far as its
// loop: frame() does one of the loop's frames without waiting for the
// retrace.
class NecessaryWork {
 public:
  NecessaryWork() : machine_(config()) {
    pc::Machine::Scope scope(machine_);
    intro_load();
    sound_setup();
    build_wave_tables();
    set_video_mode(vga_graphics_mode);
    fill_backdrop();
    draw_side_panels();
    draw_text();
    for (u8 v : {drone_voice1, drone_voice2}) voice_set_volume(v, volume_ceiling);
    audio_.attach(*machine_.card());
  }

  void frame() {
    pc::Machine::Scope scope(machine_);  // lets the card go at its end, for the sound's pull
    render_band();
    compose_frame();
    present_frame();
    update_pulse();
  }

  bool play(host::Failure* error) { return audio_.open(error); }

 private:
  static pc::MachineConfig config() {
    pc::MachineConfig c;
    c.card_base = 0x220;
    return c;
  }

  pc::Machine machine_;
  sdl::AudioOut audio_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  bool window = false, sound = false, card = false;
  double fades = 0;
  long frames = 1400;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--window") {
      window = true;
    } else if (a == "--sound") {
      sound = true;
    } else if (a == "--card") {
      card = true;
    } else if (a == "--fades" && i + 1 < argc) {
      fades = std::strtod(argv[++i], nullptr);
    } else if (a == "--frames" && i + 1 < argc) {
      frames = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--window] [--sound] [--card] [--fades SHARE] [--frames N]\n", argv[0]);
      return 2;
    }
  }

  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "floor: %s\n", SDL_GetError());
    return 1;
  }
  int w = 640, h = 480;
  SDL_DisplayMode desktop;
  if (!window && SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    w = desktop.w;
    h = desktop.h;
  }
  SDL_Window* win = SDL_CreateWindow("sunbriar-live-floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                     SDL_WINDOW_RESIZABLE | (window ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP));
  SDL_Surface* surface = win ? SDL_GetWindowSurface(win) : nullptr;
  if (!surface) {
    std::fprintf(stderr, "floor: %s\n", SDL_GetError());
    return 1;
  }
  SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  SDL_UpdateWindowSurface(win);
  const double first_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  std::optional<NecessaryWork> work;
  if (card) work.emplace();
  SDL_AudioDeviceID device = 0;
  if (sound && work) {
    host::Failure why;
    if (!work->play(&why)) {
      std::fprintf(stderr, "floor: %s\n", why.message().c_str());
      return 1;
    }
  } else if (sound) {
    SDL_InitSubSystem(SDL_INIT_AUDIO);
    SDL_AudioSpec want{}, have{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 256;
    want.callback = &silence;
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                 SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device == 0) {
      std::fprintf(stderr, "floor: no audio device: %s\n", SDL_GetError());
      return 1;
    }
    SDL_PauseAudioDevice(device, 0);
  }

  // Two curves down the picture, as the band's edges: a rectangle every
  // tenth of its height on each, a few pixels wide, moving a little each
  // frame.
  constexpr int curves = 2, per_curve = 16;
  std::vector<SDL_Rect> rects(curves * per_curve);
  const int rw = std::max(4, w / 80), rh = std::max(4, h / per_curve / 2);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool quit = false;
  long shown = 0;
  for (; shown < frames && !quit; ++shown) {
    sleep_until(start, (shown + 1) * frame_ns);
    if (work) work->frame();
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (e.type == SDL_QUIT || e.type == SDL_KEYDOWN) quit = true;
    const uint32_t colour = SDL_MapRGB(surface->format, uint8_t(shown), 40, 90);
    if (fades > 0 && (shown < fade_in_frames || shown >= frames - fade_out_frames)) {
      SDL_Rect r{0, 0, w, std::clamp(int(std::lround(fades * h)), 1, h)};
      SDL_FillRect(surface, &r, colour);
      SDL_UpdateWindowSurfaceRects(win, &r, 1);
      continue;
    }
    for (int c = 0; c < curves; ++c)
      for (int i = 0; i < per_curve; ++i) {
        const double phase = 0.05 * double(shown) + 0.4 * i + 3.0 * c;
        const int x = int((0.3 + 0.4 * c + 0.1 * std::sin(phase)) * (w - rw));
        SDL_Rect& r = rects[size_t(c * per_curve + i)];
        r = SDL_Rect{x, i * h / per_curve, rw, rh};
        SDL_FillRect(surface, &r, colour);
      }
    SDL_UpdateWindowSurfaceRects(win, rects.data(), int(rects.size()));
  }
  if (device) SDL_CloseAudioDevice(device);
  work.reset();
  SDL_DestroyWindow(win);
  SDL_Quit();
  std::fprintf(stderr, "floor: %ld frames; first frame shown after %.1f ms; %.3f s of processor time\n", shown,
               first_ms, cpu_seconds());
  return 0;
}
