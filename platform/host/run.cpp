// The program on the host: the command line, then either a live run (window,
// sound, real time) or a headless one (virtual clock, as fast as it goes).
#include "platform/host/run.h"

#include <SDL.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/audio_out.h"
#include "platform/host/card_device.h"
#include "platform/host/machine.h"
#include "platform/host/png_capture.h"
#include "platform/host/wav_writer.h"
#include "platform/host/window.h"

namespace host {

namespace {

// The rate the intro sets the card to (15 active voices); a recording without
// a card uses it too, so both give files of the same length.
constexpr unsigned intro_mixing_rate = 41160;

void fail(const std::string& message) { std::fprintf(stderr, "sunbriar: %s\n", message.c_str()); }

// Parses a card base such as 220, 0x220 or none (0).
bool parse_card_base(std::string s, uint16_t* base) {
  *base = 0;
  if (s == "none") return true;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
  unsigned v = 0;
  const char* end = s.data() + s.size();
  const auto [at, err] = std::from_chars(s.data(), end, v, 16);
  if (s.empty() || err != std::errc() || at != end) return false;
  if (v < 0x200 || v > 0x260 || v % 0x10 != 0) return false;
  *base = uint16_t(v);
  return true;
}

struct Options {
  bool window = false;
  bool headless = false;
  uint64_t key_at = 0;
  std::string capture;
  std::string wav;
  std::optional<uint16_t> card_base = 0x220;
  bool stats = false;
};

// What must be cleaned up if the run is abandoned part way (a second close of
// the window, Ctrl+C, SIGTERM, a failed write): a recording in progress must
// not be left behind half-written.
struct Abandon {
  std::mutex mutex;
  std::unique_ptr<WavWriter> wav;
  bool active = false;
};
Abandon abandon;

[[noreturn]] void end_now(int code) {
  std::lock_guard lock(abandon.mutex);
  abandon.wav.reset();   // removes the unfinished file
  std::fflush(stderr);
  std::_Exit(code);
}

// SIGINT and SIGTERM end the run at once, from a thread of their own, so
// that nothing has to be async-signal-safe.
void watch_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) end_now(128 + sig);
  }).detach();
}

// The recording: the card's output, taken from the card once a frame. A
// card that is absent, or that the intro never found and so never set
// running, gives silence at the rate the intro sets, for as long as the run.
class Recorder {
 public:
  Recorder() : buffer_(16384 * 2) {}

  bool open(const std::string& path) {
    auto w = std::make_unique<WavWriter>();
    if (!w->open(path, intro_mixing_rate, &error_)) return false;
    std::lock_guard lock(abandon.mutex);
    abandon.wav = std::move(w);
    return true;
  }

  // Records `card` (none: silence) from now on.
  void attach(CardDevice* card) {
    card_ = card;
    if (card_) card_->enable_recording(intro_mixing_rate * 4);   // four seconds in hand
  }

  // Moves what the card has rendered so far into the file. On failure the
  // unfinished file is removed and error() says why.
  bool drain() {
    std::lock_guard lock(abandon.mutex);
    return drain_locked();
  }

  // Renders the card up to `end_ns` and closes the file.
  bool finish(uint64_t end_ns) {
    if (card_) card_->run_until(end_ns);
    std::lock_guard lock(abandon.mutex);
    if (!abandon.wav) return error_.empty();
    if (!drain_locked()) return false;
    if (source_ != Source::card) {
      const uint64_t frames = end_ns * intro_mixing_rate / 1000000000ull;
      std::fill(buffer_.begin(), buffer_.end(), int16_t(0));
      while (written_ < frames) {
        const size_t n = size_t(std::min<uint64_t>(frames - written_, buffer_.size() / 2));
        if (!abandon.wav->write(buffer_.data(), n)) return write_failed();
        written_ += n;
      }
    }
    std::string why;
    if (!abandon.wav->finish(&why)) return failed(why);
    abandon.wav.reset();
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  enum class Source { unknown, card, silence };

  bool drain_locked() {
    if (!abandon.wav) return error_.empty();
    if (!card_) {
      source_ = Source::silence;
      return true;
    }
    if (source_ == Source::unknown) {
      bool held = false;
      card_->inspect([&](gf1::Card& c) { held = (c.reset_register() & 1) == 0; });
      if (card_->mixing_rate() == intro_mixing_rate)
        source_ = Source::card;
      else if (held)
        source_ = Source::silence;
      else
        return failed("the card plays at " + std::to_string(card_->mixing_rate()) + " Hz, not the recording's " +
                      std::to_string(intro_mixing_rate) + " Hz");
    }
    if (source_ == Source::card && card_->mixing_rate() != intro_mixing_rate)
      return failed("the card changed its mixing rate during the recording");
    for (;;) {
      const size_t n = card_->take_recorded(buffer_.data(), buffer_.size() / 2);
      if (n == 0) break;
      if (source_ != Source::card) continue;
      if (!abandon.wav->write(buffer_.data(), n)) return write_failed();
      written_ += n;
    }
    if (card_->recording_lost() != 0) return failed("the recording could not keep up with the card");
    return true;
  }

  bool write_failed() {
    std::string why;
    abandon.wav->finish(&why);   // reports the write's failure and removes the file
    return failed(why.empty() ? "cannot write the recording" : why);
  }

  bool failed(const std::string& why) {
    error_ = why;
    abandon.wav.reset();   // removes the unfinished file
    return false;
  }

  CardDevice* card_ = nullptr;
  std::vector<int16_t> buffer_;
  Source source_ = Source::unknown;
  uint64_t written_ = 0;
  std::string error_;
};

// The files a run writes are checked before its first frame.
bool open_outputs(const Options& o, FrameCapture& capture, Recorder& recorder) {
  std::string error;
  if (!o.capture.empty() && !capture.open(o.capture, &error)) {
    fail(error);
    return false;
  }
  if (!o.wav.empty() && !recorder.open(o.wav)) {
    fail(recorder.error());
    return false;
  }
  return true;
}

void record_each_frame(Machine& m, Recorder& recorder) {
  m.on_frame([&recorder](uint64_t) {
    if (!recorder.drain()) {
      fail(recorder.error());
      end_now(1);
    }
  });
}

// Runs f with standard error silenced: sound libraries that fail to find a
// device print their own complaints there, and the one line that matters is
// ours.
template <typename F>
bool quietly(F f) {
  std::fflush(stderr);
  const int saved = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  if (saved >= 0 && null >= 0) dup2(null, 2);
  const bool ok = f();
  if (saved >= 0) {
    dup2(saved, 2);
    close(saved);
  }
  if (null >= 0) close(null);
  return ok;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int run_headless(const Options& o) {
  MachineConfig config;
  config.virtual_clock = true;
  config.card_base = o.card_base;
  config.key_at_frame = o.key_at;
  Machine m(config);

  FrameCapture capture;
  Recorder recorder;
  if (!open_outputs(o, capture, recorder)) return 1;
  if (!o.wav.empty()) recorder.attach(m.card());

  if (!o.capture.empty())
    m.vga().on_scanout([&](const Scanout& s) {
      std::string why;
      if (s.presented && !capture.write(s.pixels, *s.dac, &why)) {
        fail(why);
        end_now(1);
      }
    });
  if (!o.wav.empty()) record_each_frame(m, recorder);

  const int code = m.run();
  // The run ends with the end of its last frame: where the next retrace
  // would begin.
  const uint64_t end = Vga::retrace_start_ns(m.vga().retraces() + 1);
  if (!o.wav.empty() && !recorder.finish(end)) {
    fail(recorder.error());
    return 1;
  }
  if (m.console_failed()) {
    fail("cannot write to standard output");
    return 1;
  }
  if (o.stats)
    std::fprintf(stderr, "sunbriar: %llu frames, %.3f s of intro time, %.3f s of processor time\n",
                 static_cast<unsigned long long>(m.vga().retraces()), double(end) / 1e9, cpu_seconds());
  return code;
}

int run_live(const Options& o) {
  const auto started = std::chrono::steady_clock::now();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    fail(std::string("cannot open the display: ") + SDL_GetError());
    return 1;
  }
  struct SdlQuit {
    ~SdlQuit() { SDL_Quit(); }
  } sdl_quit;

  FrameCapture capture;
  Recorder recorder;
  if (!open_outputs(o, capture, recorder)) return 1;

  Window window;
  std::string error;
  if (!window.open(!o.window, &error)) {
    fail(error);
    return 1;
  }

  // The machine's clock starts now, with the window on screen: the intro's
  // first frame comes one refresh later.
  MachineConfig config;
  config.card_base = o.card_base;
  config.key_at_frame = o.key_at;
  Machine m(config);
  if (!o.wav.empty()) recorder.attach(m.card());

  AudioOut audio;
  bool sound = false;
  if (m.card()) m.card()->enable_live(intro_mixing_rate / 2);

  m.vga().on_scanout([&](const Scanout& s) {
    window.post(s);
    std::string why;
    if (s.presented && !o.capture.empty() && !capture.write(s.pixels, *s.dac, &why)) {
      fail(why);
      end_now(1);
    }
  });
  m.vga().on_text_mode([&] { window.post_text_mode(); });
  if (!o.wav.empty()) record_each_frame(m, recorder);

  int code = 0;
  std::thread intro([&] {
    code = m.run();
    window.post_done();
  });
  // The sound device opens on a thread of its own while the intro starts and
  // the window shows its first frames, so a slow device holds up neither.
  std::thread opener([&] {
    CardDevice* card = m.card();
    if (!card) return;
    std::string why;
    const auto pull = [](void* user, int16_t* stereo, size_t max) -> size_t {
      return static_cast<CardDevice*>(user)->pull_live(stereo, max);
    };
    sound = quietly([&] { return audio.open(intro_mixing_rate, pull, card, &why); });
    if (!sound) fail(why + "; the intro plays without sound");
  });
  switch (window.run(m.keyboard())) {
    case Window::End::done: break;
    case Window::End::closed: end_now(0);
    case Window::End::interrupted: end_now(128 + SIGINT);
  }
  intro.join();
  opener.join();
  const uint64_t end = m.clock().now_ns();
  const AudioOut::Stats as = audio.stats();
  audio.close();
  if (!o.wav.empty() && !recorder.finish(end)) {
    fail(recorder.error());
    return 1;
  }
  if (m.console_failed()) {
    fail("cannot write to standard output");
    return 1;
  }
  if (o.stats) {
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
  return code;
}

}  // namespace

int sunbriar_main(int argc, char** argv) {
  Options o;
  CLI::App app{"sunbriar: the Pale Tern Productions intro for the Sunbriar board, as it ran on a 386 with a VGA "
               "and a Gravis UltraSound.\nAny key ends it; Alt+Enter switches between full screen and a window.",
               "sunbriar"};
  app.set_version_flag("--version", std::string("sunbriar ") + SUNBRIAR_VERSION);
  app.add_flag("--window", o.window, "Start in a resizable window instead of full screen");
  auto* headless = app.add_flag("--headless", o.headless,
                                "Run with no window and no sound device on a virtual clock, as fast as possible");
  auto* key_at = app.add_option("--key-at", o.key_at, "Press a key at the start of frame N (frames count from 1)")
                     ->check(CLI::Range(uint64_t(1), uint64_t(1) << 40));
  app.add_option("--capture", o.capture, "Write every frame shown as DIR/frame-00001.png upward");
  std::string gus = "220";
  app.add_option("--gus", gus, "Sound card base port (200, 210, ... 260) or none")->capture_default_str();
  app.add_option("--wav", o.wav, "Record the card's output to FILE (16-bit stereo at the card's rate)");
  app.add_flag("--stats", o.stats, "Print timing and sound figures to standard error at the end");
  headless->needs(key_at);
  app.get_option("--window")->excludes(headless);
  try {
    app.parse(argc, argv);
    uint16_t base = 0;
    if (!parse_card_base(gus, &base))
      throw CLI::ValidationError("--gus", "expected a base port 200, 210, ..., 260 (hex) or none, not " + gus);
    o.card_base = base ? std::optional<uint16_t>(base) : std::nullopt;
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "sunbriar: %s\nRun with --help for the options.\n", e.what());
    return 2;
  }

  // A closed standard output is reported as a failed write, not a signal.
  signal(SIGPIPE, SIG_IGN);
  watch_signals();
  return o.headless ? run_headless(o) : run_live(o);
}

}  // namespace host
