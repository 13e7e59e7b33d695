// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// SUNBRIAR.COM in DOSBox with a sound card, run as a user runs it: the
// screen taken with Ctrl+F5, the sound recorded with Ctrl+F6, a key to end
// it, its output redirected to a file and its exit code kept, all against
// the native build's headless run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dos/native.h"
#include "tests/support/png_read.h"
#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/virtual_display.h"
#include "tests/support/wav_read.h"

namespace {

namespace fs = std::filesystem;
using testing_support::IndexedImage;
using testing_support::read_file;
using testing_support::sleep_ms;
using testing_support::Wav;

// The native run's key comes late enough for its loop to hold a whole cycle
// of the band (256 frames) and a whole sweep of the pulse width (508).
constexpr uint64_t native_key_at = 640;
constexpr uint64_t sweep_frames = 508;
// A refresh of mode 0x13: 359,200 dots at 25.175 MHz.
constexpr double frame_seconds = 359200.0 / 25175000.0;
// Well above the lowest rate at which the intro makes every retrace, and
// low enough for a busy machine to keep up in real time.
constexpr int dosbox_cycles = 15000;
constexpr int shots_in_loop = 5;
constexpr unsigned dosbox_rate = 44100;  // its mixer's, and its recordings'.

std::string config(int base, const std::string& dir) {
  std::ostringstream c;
  c << "[sdl]\nfullscreen=false\noutput=surface\n"
    << "[dosbox]\nmachine=svga_s3\nmemsize=16\ncaptures=" << dir << "/capture\n"
    << "[render]\nframeskip=0\naspect=false\nscaler=none\n"
    << "[cpu]\ncore=normal\ncputype=386\ncycles=fixed " << dosbox_cycles << "\n"
    << "[mixer]\nnosound=false\nrate=" << dosbox_rate << "\n"
    << "[gus]\ngus=true\ngusbase=" << std::hex << base << std::dec << "\ngusrate=" << dosbox_rate
    << "\n"
    // 220 is also where the other card answers by default.
    << "[sblaster]\nsbtype=none\n"
    << "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
    << "[midi]\nmpu401=none\n"
    << "[dos]\nxms=false\nems=false\numb=false\n"
    // "if errorlevel 1 echo ... > FILE" would empty FILE even when false:
    // the redirection happens first. Labels keep each echo apart.
    << "[autoexec]\n"
    << "mount c \"" << dir << "/c\"\n"
    << "c:\n"
    << "SUNBRIAR.COM > OUT.TXT\n"
    << "if errorlevel 1 goto failed\n"
    << "echo 0 > EL.TXT\n"
    << "goto done\n"
    << ":failed\n"
    << "echo not 0 > EL.TXT\n"
    << ":done\n"
    << "exit\n";
  return c.str();
}

// --- The screen -------------------------------------------------------------------
// DOSBox draws the screen line by line while the intro copies its frame, so a
// shot can hold the rows of two frames in a row, under the palette of either.
// It matches when some native frame N has the shot's 256 colours (or N + 1
// has) and every row of the shot is that row of frame N or of frame N + 1.
struct Match {
  std::string why;   // empty when it matches
  size_t frame = 0;  // N
};

Match match_shot(const IndexedImage& shot, const std::vector<IndexedImage>& frames) {
  Match m;
  if (shot.width != 320 || shot.height != 200 || shot.bit_depth != 8 || shot.palette.size() != 768) {
    m.why = "not a 320x200 image of 256 colours: " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
    return m;
  }
  // The static picture (bits 2 and up) is the same in every frame.
  size_t wrong = 0;
  for (size_t i = 0; i < shot.pixels.size(); ++i) wrong += (shot.pixels[i] & 0xFC) != (frames[0].pixels[i] & 0xFC);
  if (wrong != 0) {
    m.why = std::to_string(wrong) + " pixels of the static picture differ";
    return m;
  }
  bool palette_seen = false;
  size_t best_rows = 0;
  for (size_t n = 0; n + 1 < frames.size(); ++n) {
    if (shot.palette != frames[n].palette && shot.palette != frames[n + 1].palette) continue;
    palette_seen = true;
    size_t rows = 0;
    for (size_t y = 0; y < 200; ++y) {
      const auto row = shot.pixels.begin() + std::ptrdiff_t(y * 320);
      const auto in = [&](const IndexedImage& f) {
        return std::equal(row, row + 320, f.pixels.begin() + std::ptrdiff_t(y * 320));
      };
      if (!in(frames[n]) && !in(frames[n + 1])) break;
      ++rows;
    }
    if (rows == 200) {
      m.frame = n + 1;
      return m;
    }
    best_rows = std::max(best_rows, rows);
  }
  m.why = palette_seen
              ? "no two frames in a row hold its rows (at best its first " + std::to_string(best_rows) + " rows)"
              : "no native frame has its palette";
  return m;
}

// --- The sound ---------------------------------------------------------------------
struct Sound {
  double f1 = 0, f2 = 0;            // the two voices' pitches, Hz
  double level_db = 0;              // power of both channels, dB full scale
  std::vector<double> harmonic_db;  // harmonics 1, 3..8 of both voices against the second
};

// Hann-windowed power of x (sampled at `rate`) at frequency f.
double power_at(const std::vector<double>& x, double rate, double f) {
  std::complex<double> acc = 0;
  const double n = double(x.size());
  const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * f / rate);
  std::complex<double> turn = 1;
  for (size_t i = 0; i < x.size(); ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / n);
    acc += x[i] * hann * turn;
    turn *= step;
    if (i % 4096 == 0) turn /= std::abs(turn);
  }
  return std::norm(acc);
}

// One whole sweep of the pulse width from sample `from`.
Sound analyse(const Wav& w, size_t from) {
  const size_t count = size_t(std::lround(double(sweep_frames) * frame_seconds * w.rate));
  Sound s;
  std::vector<double> mono(count);
  double energy = 0;
  for (size_t i = 0; i < count; ++i) {
    const double l = w.left[from + i], r = w.right[from + i];
    mono[i] = l + r;
    energy += l * l + r * r;
  }
  s.level_db = 10 * std::log10(energy / (2.0 * double(count)) / (32768.0 * 32768.0));

  // The pitches from the second harmonics. Over a sweep the pulse's moving
  // edge turns each voice's k-th harmonic into a line at k times the pitch
  // (from the fixed edge) and two lines k x 0.27 Hz beside it (from the
  // edge moving up and down the wave); at the fundamental those side lines
  // fall between the two voices' pitches, from the second harmonic on they
  // stand clear. Blocks of 16 samples summed (over 2,500 a second, ample
  // for 93 Hz), the power on a fine grid from 88 to 98 Hz, the two strongest
  // peaks, each placed between grid points by a parabola through its
  // neighbours.
  constexpr size_t block = 16;
  std::vector<double> x;
  for (size_t i = 0; i + block <= count; i += block) {
    double sum = 0;
    for (size_t j = i; j < i + block; ++j) sum += mono[j];
    x.push_back(sum);
  }
  const double rate = double(w.rate) / block;
  constexpr double lo = 88.0, step = 0.01;
  std::vector<double> p;
  for (int i = 0; i <= 1000; ++i) p.push_back(std::log(power_at(x, rate, lo + step * i) + 1e-9));
  std::vector<size_t> peaks;
  for (size_t i = 1; i + 1 < p.size(); ++i)
    if (p[i] > p[i - 1] && p[i] >= p[i + 1]) peaks.push_back(i);
  if (peaks.size() < 2) return s;
  std::sort(peaks.begin(), peaks.end(), [&](size_t a, size_t b) { return p[a] > p[b]; });
  double f[2];
  for (int k = 0; k < 2; ++k) {
    const size_t i = peaks[size_t(k)];
    const double a = p[i - 1], b = p[i], c = p[i + 1];
    f[k] = (lo + step * (double(i) + 0.5 * (a - c) / (a - 2 * b + c))) / 2;
  }
  s.f1 = std::min(f[0], f[1]);
  s.f2 = std::max(f[0], f[1]);

  // Harmonics 1 and 3 to 8 near whole multiples of the pitches, against the
  // second. Each is the strongest power within k x 0.015 Hz of its place:
  // the pitches' error grows with the harmonic's number, and half a bin off
  // a line already costs 1.4 dB; the side lines stay outside.
  const auto line = [&](int k, double pitch) {
    double best = 0;
    for (int i = -3 * k; i <= 3 * k; ++i) best = std::max(best, power_at(x, rate, k * pitch + 0.005 * i));
    return best;
  };
  const auto harmonic = [&](int k) {
    return line(k, s.f1) + line(k, s.f2);
  };
  const double second = harmonic(2);
  for (int k = 1; k <= 8; ++k)
    if (k != 2) s.harmonic_db.push_back(10 * std::log10(harmonic(k) / second));
  return s;
}

std::string describe(const Sound& s) {
  std::ostringstream o;
  o.precision(4);
  o << s.f1 << " Hz and " << s.f2 << " Hz at " << s.level_db << " dBFS; harmonics 1, 3..8:";
  for (double h : s.harmonic_db) o << " " << h;
  o << " dB";
  return o.str();
}

// --- The run -----------------------------------------------------------------------------
class DOSBox : public testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    if (!testing_support::on_path("dosbox")) return;
    native_dir_ = new std::string(testing_support::temp_dir("dosbox-native"));
    native_ = new dos_tests::NativeRun(dos_tests::run_native(native_key_at, true, *native_dir_));
  }
  static void TearDownTestSuite() {
    delete native_;
    delete native_dir_;
    native_ = nullptr;
    native_dir_ = nullptr;
  }
  void SetUp() override {
    if (!testing_support::on_path("dosbox")) GTEST_SKIP() << "DOSBox is not installed (apt-get install dosbox)";
    ASSERT_TRUE(testing_support::on_path("Xvfb")) << "DOSBox runs on an X server of its own";
    ASSERT_TRUE(testing_support::on_path("xdotool")) << "xdotool is needed for DOSBox's keys";
    ASSERT_EQ(native_->why, "");
  }

  static std::string* native_dir_;
  static dos_tests::NativeRun* native_;
};
std::string* DOSBox::native_dir_ = nullptr;
dos_tests::NativeRun* DOSBox::native_ = nullptr;

TEST_P(DOSBox, ShowsPrintsAndSoundsLikeTheNativeBuild) {
  const int base = GetParam();
  char name[32];
  std::snprintf(name, sizeof name, "dosbox-%x", base);
  const std::string dir = testing_support::temp_dir(name);
  fs::create_directories(dir + "/c");
  fs::create_directories(dir + "/capture");
  fs::copy_file(SUNBRIAR_COM, dir + "/c/SUNBRIAR.COM");
  std::ofstream(dir + "/dosbox.conf") << config(base, dir);

  testing_support::VirtualDisplay display(dir);
  const std::string x = display.wait_ready(20);
  ASSERT_NE(x, "") << read_file(dir + "/xvfb.log");
  // No sound device: the dummy driver (the disk writer would write
  // gigabytes). The X11 driver only, not a text-mode fallback. HOME keeps
  // DOSBox's own settings file out of the user's.
  const std::vector<std::string> env = {"DISPLAY=" + x, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                        "HOME=" + dir};
  testing_support::Background dosbox({"dosbox", "-conf", dir + "/dosbox.conf", "-noconsole"}, env,
                                     dir + "/dosbox.out", dir + "/dosbox.err");
  std::string window;
  for (int i = 0; i < 200 && window.empty() && dosbox.running(); ++i) {
    std::istringstream(testing_support::run({"xdotool", "search", "--name", "DOSBox"}, env, 10).out) >> window;
    if (window.empty()) sleep_ms(50);
  }
  ASSERT_NE(window, "") << "no DOSBox window: " << read_file(dir + "/dosbox.out");
  const auto key = [&](const std::string& keys) {
    testing_support::run({"xdotool", "key", "--window", window, keys}, env, 10);
  };
  const auto capture = [&](const char* kind, int n) {
    char file[40];
    std::snprintf(file, sizeof file, "/capture/sunbriar_%03d.%s", n, kind);
    return dir + file;
  };

  // Shots from early in the fade-in until five show the loop (whose palette
  // stays that of frame 65). One taken before the intro has set its mode
  // shows DOS's text screen, and is left out.
  sleep_ms(1200);
  const std::vector<uint8_t>& loop_palette = native_->frames.at(64).palette;
  std::vector<IndexedImage> shots;
  std::vector<std::string> shot_files;
  int in_loop = 0;
  for (int n = 0; n < 60 && in_loop < shots_in_loop && dosbox.running(); ++n) {
    key("ctrl+F5");
    // DOSBox writes the shot at the end of the next frame it draws, which a
    // busy machine can hold back by seconds.
    IndexedImage shot;
    for (int wait = 0;
         wait < 1000 && dosbox.running() && !testing_support::read_indexed_png(capture("png", n), &shot); ++wait)
      sleep_ms(20);
    ASSERT_GT(shot.width, 0) << "no screenshot " << capture("png", n) << " in 20 s";
    if (shots.empty() && shot.width != 320) continue;
    in_loop += shot.palette == loop_palette;
    shots.push_back(std::move(shot));
    shot_files.push_back(capture("png", n));
    sleep_ms(250);
  }
  ASSERT_EQ(in_loop, shots_in_loop) << "the intro did not reach its loop";

  // The sound of the loop, for longer than a sweep (DOSBox writes the file
  // as it records: a busy machine that slows the emulation down only makes
  // this take longer); then the key.
  key("ctrl+F6");
  const uintmax_t enough = 44 + uintmax_t((double(sweep_frames) * frame_seconds + 0.5) * dosbox_rate) * 4;
  for (int i = 0; i < 300; ++i) {
    sleep_ms(100);
    std::error_code ec;
    if (fs::file_size(capture("wav", 0), ec) >= enough && !ec) break;
  }
  key("ctrl+F6");
  sleep_ms(300);
  key("space");
  EXPECT_EQ(dosbox.wait(30), 0) << "DOSBox did not end after the key: " << read_file(dir + "/dosbox.out");

  // Every shot is a native frame, or two in a row.
  for (size_t i = 0; i < shots.size(); ++i) {
    const Match m = match_shot(shots[i], native_->frames);
    EXPECT_EQ(m.why, "") << shot_files[i];
    if (m.why.empty()) std::printf("shot %zu: frame %zu or %zu\n", i, m.frame, m.frame + 1);
  }

  // The output, redirected by DOS, is the native credit in code page 437;
  // the exit code is 0.
  EXPECT_EQ(read_file(dir + "/c/OUT.TXT"), dos_tests::to_cp437(native_->out));
  EXPECT_EQ(read_file(dir + "/c/EL.TXT"), "0\r\n");

  // The same two tones (DOSBox's card truncates the voices' step and plays
  // them about 0.06 Hz low), the same harmonics, the same level.
  const Wav recorded = testing_support::read_wav(capture("wav", 0));
  ASSERT_TRUE(recorded.ok) << recorded.why;
  ASSERT_EQ(recorded.rate, dosbox_rate);
  const size_t skip = recorded.rate / 10;
  const size_t sweep = size_t(std::lround(double(sweep_frames) * frame_seconds * recorded.rate));
  ASSERT_GE(recorded.left.size(), skip + sweep)
      << "the recording holds less than a sweep: DOSBox ran slower than real time";
  const Sound dos = analyse(recorded, skip);
  const Sound native = analyse(native_->wav, size_t(std::lround(70 * frame_seconds * native_->wav.rate)));
  std::printf("native: %s\nDOSBox: %s\n", describe(native).c_str(), describe(dos).c_str());
  EXPECT_NEAR(dos.f1, native.f1, 0.15) << describe(dos) << " against " << describe(native);
  EXPECT_NEAR(dos.f2, native.f2, 0.15) << describe(dos) << " against " << describe(native);
  EXPECT_NEAR(dos.level_db, native.level_db, 1.0) << describe(dos) << " against " << describe(native);
  ASSERT_EQ(dos.harmonic_db.size(), native.harmonic_db.size());
  for (size_t k = 0; k < dos.harmonic_db.size(); ++k)
    EXPECT_NEAR(dos.harmonic_db[k], native.harmonic_db[k], 1.0) << "harmonic " << (k == 0 ? 1 : k + 2);
}

// On a machine whose display is not a VGA the program says so on standard
// error and ends with code 1 at once, before it touches the display (on a
// Hercules card, which has no retrace bit at 3DAh, a wait for the retrace
// would never end). DOSBox runs with no window at all.
class DOSBoxWithoutAVga : public testing::TestWithParam<std::string> {};

TEST_P(DOSBoxWithoutAVga, SaysSoAndEndsWithCode1) {
  if (!testing_support::on_path("dosbox")) GTEST_SKIP() << "DOSBox is not installed (apt-get install dosbox)";
  const std::string dir = testing_support::temp_dir("dosbox-" + GetParam());
  fs::create_directories(dir + "/c");
  fs::copy_file(SUNBRIAR_COM, dir + "/c/SUNBRIAR.COM");
  fs::copy_file(STDERR_HELPER_COM, dir + "/c/ERRTO.COM");
  std::string conf = config(0x220, dir);
  conf.replace(conf.find("machine=svga_s3"), 15, "machine=" + GetParam());
  conf.replace(conf.find("SUNBRIAR.COM > OUT.TXT"), 22, "ERRTO.COM > OUT.TXT");
  // Exit code 1 exactly: for 2 and up EL.TXT is not written.
  conf.insert(conf.find("if errorlevel 1 goto failed"), "if errorlevel 2 goto done\n");
  std::ofstream(dir + "/dosbox.conf") << conf;
  testing_support::Background dosbox({"dosbox", "-conf", dir + "/dosbox.conf", "-noconsole"},
                                     {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + dir},
                                     dir + "/dosbox.out", dir + "/dosbox.err");
  EXPECT_EQ(dosbox.wait(20), 0) << "DOSBox did not end: the program went on";
  EXPECT_EQ(read_file(dir + "/c/ERR.TXT"), "SUNBRIAR needs a VGA.\r\n");
  EXPECT_EQ(read_file(dir + "/c/OUT.TXT"), "") << "the credit, from a program that did not run";
  EXPECT_EQ(read_file(dir + "/c/EL.TXT"), "not 0\r\n");
}

INSTANTIATE_TEST_SUITE_P(Machine, DOSBoxWithoutAVga, testing::Values("hercules", "cga", "ega"),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

INSTANTIATE_TEST_SUITE_P(Card, DOSBox, testing::Values(0x240, 0x220), [](const testing::TestParamInfo<int>& p) {
  char name[16];
  std::snprintf(name, sizeof name, "At%x", p.param);
  return std::string(name);
});

}  // namespace
