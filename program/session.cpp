#include "program/session.h"

#include <SDL.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/pc/card_device.h"
#include "platform/sdl/audio_out.h"
#include "platform/sdl/window.h"
#include "program/signals.h"

namespace program {

namespace {

// SDL's own messages come out in our voice, one line each.
void sdl_log(void*, int, SDL_LogPriority, const char* message) { std::fprintf(stderr, "sunbriar: SDL: %s\n", message); }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

Session::Session(const Options& options) : options_(options) {}

void Session::fail(const std::string& message) { std::fprintf(stderr, "sunbriar: %s\n", message.c_str()); }

void Session::abandon(int code) {
  temps_.remove_all();
  std::fflush(stderr);
  std::_Exit(code);
}

int Session::run() {
  watch_signals([this](int sig) { abandon(128 + sig); });
  return options_.headless ? run_headless() : run_live();
}

// The files a run writes are checked before its first frame.
bool Session::open_outputs() {
  std::string error;
  if (!options_.capture.empty() && !capture_.open(options_.capture, &error)) {
    fail(error);
    return false;
  }
  if (!options_.wav.empty() && !recorder_.open(options_.wav)) {
    fail(recorder_.error());
    return false;
  }
  return true;
}

void Session::attach(pc::Machine& m, std::function<void(const pc::Scanout&)> shown) {
  if (recorder_.active()) {
    recorder_.attach(m.card());
    m.on_frame([this](uint64_t) {
      if (!recorder_.drain()) {
        fail(recorder_.error());
        abandon(1);
      }
    });
  }
  const bool capturing = !options_.capture.empty();
  if (!capturing && !shown) return;
  m.vga().on_scanout([this, capturing, shown = std::move(shown)](const pc::Scanout& s) {
    if (shown) shown(s);
    std::string why;
    if (capturing && s.presented && !capture_.write(s.pixels, *s.dac, &why)) {
      fail(why);
      abandon(1);
    }
  });
}

int Session::finish(pc::Machine& m, uint64_t end_ns, int code) {
  if (!recorder_.finish(end_ns)) {
    fail(recorder_.error());
    return 1;
  }
  if (m.console_failed()) {
    fail("cannot write to standard output");
    return 1;
  }
  return code;
}

int Session::run_headless() {
  pc::MachineConfig config;
  config.virtual_clock = true;
  config.card_base = options_.card_base;
  config.key_at_frame = options_.key_at;
  pc::Machine m(config);
  if (!open_outputs()) return 1;
  attach(m);

  const int code = m.run();
  // The run ends with the end of its last frame: where the next retrace
  // would begin.
  const uint64_t end = pc::Vga::retrace_start_ns(m.vga().retraces() + 1);
  const int result = finish(m, end, code);
  if (result == code && options_.stats)
    std::fprintf(stderr, "sunbriar: %llu frames, %.3f s of intro time, %.3f s of processor time\n",
                 static_cast<unsigned long long>(m.vga().retraces()), double(end) / 1e9, cpu_seconds());
  return result;
}

int Session::run_live() {
  const auto started = std::chrono::steady_clock::now();
  SDL_LogSetOutputFunction(&sdl_log, nullptr);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    fail(std::string("cannot open the display: ") + SDL_GetError());
    return 1;
  }
  struct SdlQuit {
    ~SdlQuit() { SDL_Quit(); }
  } sdl_quit;

  if (!open_outputs()) return 1;
  sdl::Window window;
  std::string error;
  if (!window.open(!options_.window, &error)) {
    fail(error);
    return 1;
  }

  // The machine's clock starts now, with the window on screen: the intro's
  // first frame comes one refresh later.
  pc::MachineConfig config;
  config.card_base = options_.card_base;
  config.key_at_frame = options_.key_at;
  pc::Machine m(config);
  sdl::FrameMailbox& mailbox = window.mailbox();
  attach(m, [&mailbox](const pc::Scanout& s) { mailbox.post(s); });
  m.vga().on_text_mode([&mailbox] { mailbox.post_text_mode(); });
  pc::CardDevice* card = m.card();
  if (card) card->enable_live(capture::intro_mixing_rate / 2);

  int code = 0;
  std::thread intro([&] {
    code = m.run();
    mailbox.post_done();
  });
  // The sound device opens on the window's thread once the first frame is on
  // screen, so that a slow device does not hold up the picture.
  sdl::AudioOut audio;
  bool sound = false;
  const auto open_sound = [&] {
    if (!card) return;
    std::string why;
    const auto pull = [](void* user, int16_t* stereo, size_t max) -> size_t {
      return static_cast<pc::CardDevice*>(user)->pull_live(stereo, max);
    };
    sound = audio.open(capture::intro_mixing_rate, pull, card, &why);
    if (!sound) fail(why + "; the intro plays without sound");
  };
  switch (window.run(m.keyboard(), open_sound)) {
    case sdl::Window::End::done: break;
    case sdl::Window::End::closed: abandon(0);
    case sdl::Window::End::interrupted: abandon(128 + SIGINT);
  }
  intro.join();
  const uint64_t end = m.clock().now_ns();
  const sdl::AudioOut::Stats as = audio.stats();
  audio.close();
  const int result = finish(m, end, code);
  if (result == code && options_.stats) {
    std::fprintf(stderr,
                 "sunbriar: %llu frames in %.3f s; %llu pictures shown, %.3f a second; first frame shown after "
                 "%.1f ms; %.3f s of processor time\n",
                 static_cast<unsigned long long>(m.vga().retraces()), double(end) / 1e9,
                 static_cast<unsigned long long>(window.frames_shown()), window.frames_per_second(),
                 window.first_frame_ms(started), cpu_seconds());
    if (sound)
      std::fprintf(stderr, "sunbriar: sound: %u Hz, %u-frame buffer, latency %.1f ms, %llu underruns in %llu callbacks\n",
                   as.device_rate, as.device_buffer_frames, as.latency_ms,
                   static_cast<unsigned long long>(as.underruns), static_cast<unsigned long long>(as.callbacks));
  }
  return result;
}

}  // namespace program
