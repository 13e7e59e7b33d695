#include "program/session.h"

#include <SDL.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/pc/card_device.h"
#include "platform/sdl/audio_out.h"
#include "platform/sdl/window.h"
#include "program/signals.h"

namespace program {

namespace {

// SDL's own messages come out in our voice, one line each.
void sdl_log(void*, int, SDL_LogPriority, const char* message) { std::fprintf(stderr, "sunbriar: SDL: %s\n", message); }

// SDL's video on a display the user can see. SDL would fall back to drivers
// that show nothing (offscreen, dummy), and the intro would run unseen and,
// with no key to press, never end: a driver the user did not ask for by name
// (SDL_VIDEODRIVER) is taken only from those that show a picture.
bool start_video() {
  if (const char* asked = std::getenv("SDL_VIDEODRIVER"); asked && *asked) {
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return true;
    std::fprintf(stderr, "sunbriar: cannot open the display: %s\n", SDL_GetError());
    return false;
  }
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  std::string why;
  for (const char* driver : {"x11", "wayland", "kmsdrm"}) {
    if (std::strcmp(driver, "x11") == 0 && !set("DISPLAY")) continue;
    if (std::strcmp(driver, "wayland") == 0 && !set("WAYLAND_DISPLAY")) continue;
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return true;
    why += std::string(why.empty() ? "" : "; ") + driver + ": " + SDL_GetError();
  }
  std::fprintf(stderr, "sunbriar: no display to show the intro on (%s)%s; --headless runs without one\n",
               set("DISPLAY") ? "DISPLAY names no X server" : "DISPLAY is not set",
               why.empty() ? "" : (": " + why).c_str());
  return false;
}

// The frames of a run whose key comes at frame `key_at`: the fade-in, the
// loop until the key (it looks at least once), the fade-out.
uint64_t run_frames(uint64_t key_at) { return std::max<uint64_t>(key_at, 65) + 34; }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

Session::Session(const Options& options) : options_(options) {}

void Session::fail(const std::string& message) {
  if (progress_) progress_->clear();   // the message gets a line of its own
  std::fprintf(stderr, "sunbriar: %s\n", message.c_str());
}

void Session::abandon(int code) {
  temps_.remove_all_for_good();
  std::fflush(stderr);
  std::_Exit(code);
}

int Session::run() {
  watch_signals([this](int sig) { abandon(128 + sig); });
  return options_.headless ? run_headless() : run_live();
}

// The files a run writes are checked before its first frame: what cannot
// work is refused (exit 2), what fails on the host is an error (exit 1).
int Session::open_outputs() {
  if (!options_.wav.empty()) {
    if (capture::output_path_kind(options_.wav) == capture::PathKind::other) {
      fail("--wav: '" + options_.wav + "' is not a regular file");
      return 2;
    }
    if (options_.headless) {
      // A headless run's length is known: the recording must fit a WAV file.
      const uint64_t frames = run_frames(options_.key_at);
      const uint64_t samples = pc::Vga::retrace_start_ns(frames + 1) * capture::intro_mixing_rate / 1000000000ull;
      if (samples > capture::WavFile::max_frames) {
        fail("--wav: a run of " + std::to_string(frames) + " frames records " + std::to_string(samples) +
             " samples, more than the 4 GiB a WAV file holds");
        return 2;
      }
    }
  }
  capture::VideoFormat video_format{};
  if (!options_.video.empty()) {
    std::string why;
    if (!capture::video_format_for_path(options_.video, &video_format, &why)) {
      fail("--video: " + why);
      return 2;
    }
    if (capture::output_path_kind(options_.video) == capture::PathKind::other) {
      fail("--video: '" + options_.video + "' is not a regular file");
      return 2;
    }
  }
  std::string error;
  if (!options_.wav.empty() && !recorder_.open(options_.wav)) {
    fail(recorder_.error());
    return 1;
  }
  if (!options_.capture.empty() && !capture_.open(options_.capture, options_.overwrite, 0, &error)) {
    fail(error);
    return 1;
  }
  if (!options_.video.empty()) {
    // The sound starts with the run; the first frame is shown from the first
    // retrace on.
    constexpr uint64_t first_retrace_dot = pc::vga_timing::retrace_start_line * pc::vga_timing::dots_per_line;
    video_ = capture::load_video_sink(temps_, &error);
    if (!video_ || !video_->open(options_.video, video_format, first_retrace_dot, &error)) {
      fail(error);
      return 1;
    }
    recorder_.tap([this](const int16_t* stereo, size_t frames, std::string* why) {
      if (video_->add_audio(stereo, frames)) return true;
      *why = video_->error();
      return false;
    });
    shown_pixels_.assign(screen_bytes, 0);
  }
  return 0;
}

// The video's next frame: what the display shows now, or in text mode (at
// the end of the run) the last picture it showed.
void Session::film(pc::Machine& m) {
  const pc::Vga& vga = m.vga();
  const bool graphics = vga.mode() == 0x13;
  if (!video_->add_frame(graphics ? vga.screen() : shown_pixels_.data(), graphics ? vga.dac() : shown_dac_)) {
    fail(video_->error());
    abandon(1);
  }
}

int Session::failed_before_start(int code) {
  temps_.remove_all();
  capture_.remove_created();
  return code;
}

void Session::attach(pc::Machine& m, std::function<void(const pc::Scanout&)> shown) {
  const bool filming = (video_ && video_->active());
  if (recorder_.active()) recorder_.attach(m.card());
  m.on_frame([this, filming, &m](uint64_t n) {
    // Frame n begins: frame n - 1 has been on screen for all of its time.
    // Its sound follows it.
    if (filming && n >= 2) film(m);
    if (recorder_.active() && !recorder_.drain()) {
      fail(recorder_.error());
      abandon(1);
    }
    if (!recorder_.notice().empty() && !noticed_) {
      noticed_ = true;
      fail(recorder_.notice());
    }
    if (progress_) progress_->frame(n);
  });
  const bool capturing = !options_.capture.empty();
  if (!capturing && !shown && !filming) return;
  m.vga().on_scanout([this, capturing, filming, shown = std::move(shown)](const pc::Scanout& s) {
    if (shown) shown(s);
    if (filming) {
      std::copy(s.pixels, s.pixels + shown_pixels_.size(), shown_pixels_.begin());
      shown_dac_ = *s.dac;
    }
    if (capturing && s.presented && !capture_.write(s.pixels, *s.dac)) {
      fail(capture_.error());
      abandon(1);
    }
  });
}

int Session::finish(pc::Machine& m, uint64_t end_ns, int code) {
  if (!options_.capture.empty() && !capture_.finish()) {
    fail(capture_.error());
    return 1;
  }
  // The last frame, on screen from its retrace to the end of the run, and
  // then the rest of the sound.
  if ((video_ && video_->active()) && m.vga().retraces() >= 1) film(m);
  if (!recorder_.finish(end_ns)) {
    fail(recorder_.error());
    return 1;
  }
  if ((video_ && video_->active())) {
    std::string error;
    if (!video_->finish(&error)) {
      fail(error);
      return 1;
    }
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
  if (const int code = open_outputs()) return failed_before_start(code);
  progress_ = std::make_unique<Progress>(run_frames(options_.key_at));
  attach(m);
  m.vga().on_text_mode([this] { progress_->clear(); });

  const int code = m.run();
  progress_.reset();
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
  // One close of the window is one event: without this SDL adds a quit event
  // to the window's own close, and one close would count as two.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  sdl::Window::prepare();
  if (!start_video()) return 1;
  struct SdlQuit {
    ~SdlQuit() { SDL_Quit(); }
  } sdl_quit;

  if (const int code = open_outputs()) return failed_before_start(code);
  sdl::Window window;
  std::string error;
  if (!window.open(!options_.window, [this] { abandon(1); }, &error)) {
    fail(error);
    return failed_before_start(1);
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
