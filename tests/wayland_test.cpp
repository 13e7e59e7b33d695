// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The program in a Wayland session, under a compositor of the test's own
// (sway, headless; GNOME's for what needs neither keys nor screenshots): a
// Wayland client of its own, drawn in the display's own pixels at any
// scale, keys from a keyboard on the seat, full screen and back under a
// tiling and a floating compositor, and the compositor's loss. Sharpness is
// measured the same way on X11 (Xvfb at the same pixel size).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/compositor.h"
#include "tests/support/png_read.h"
#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/session_bus.h"
#include "tests/support/virtual_display.h"
#include "view/picture_fit.h"
#include "view/sharp_scaler.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Background;
using testing_support::Compositor;
using testing_support::CompositorSetup;
using testing_support::credit;
using testing_support::on_path;
using testing_support::read_file;
using testing_support::sleep_ms;

constexpr int key_space = 57, key_enter = 28, key_print = 99;  // Linux input codes

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

std::vector<testing_support::IndexedImage> read_frames(const std::string& dir) {
  std::vector<testing_support::IndexedImage> frames;
  for (size_t k = 1;; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%05zu.png", k);
    testing_support::IndexedImage f;
    if (!testing_support::read_indexed_png(dir + name, &f) || f.width * f.height != 64000) break;
    frames.push_back(std::move(f));
  }
  return frames;
}

// How a screenshot shows the picture in `content` (the window's pixels on
// the screen): the share of its pixels that are, exactly, the sharp
// enlargement of the captured frame it matches best, and the share that are
// blends of that frame's colours.
struct Match {
  double same = 0, blends = 0;
  size_t off = 0;  // pixels that are not the enlarged frame's
  std::string said;
};
Match match_picture(const testing_support::RgbImage& shot, Box content,
                    const std::vector<testing_support::IndexedImage>& frames) {
  Match best;
  const view::Rect fit = view::fit_picture(content.w, content.h);
  const Box r{content.x + fit.x, content.y + fit.y, fit.w, fit.h};
  if (r.x < 0 || r.y < 0 || r.x + r.w > shot.width || r.y + r.h > shot.height || frames.empty()) {
    best.said = "the window is not on the screenshot";
    return best;
  }
  view::SharpScaler scaler;
  scaler.configure(r.w, r.h);
  std::vector<uint32_t> want(size_t(r.w) * size_t(r.h));
  size_t best_frame = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    const auto& f = frames[k];
    uint32_t argb[256] = {};
    std::set<uint32_t> colours;
    for (size_t i = 0; i < 256 && i * 3 + 2 < f.palette.size(); ++i)
      argb[i] =
          0xFF000000u | uint32_t(f.palette[i * 3]) << 16 | uint32_t(f.palette[i * 3 + 1]) << 8 | f.palette[i * 3 + 2];
    for (uint8_t p : f.pixels) colours.insert(argb[p]);
    scaler.render(f.pixels.data(), argb, want.data(), r.w);
    size_t same = 0, blends = 0;
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) {
        const uint8_t* p = shot.at(r.x + x, r.y + y);
        const uint32_t got = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        same += got == want[size_t(y) * size_t(r.w) + size_t(x)];
        blends += colours.count(got) == 0;
      }
    const double share = double(same) / double(want.size());
    if (share > best.same) {
      best.same = share;
      best.blends = double(blends) / double(want.size());
      best.off = want.size() - same;
      best_frame = k + 1;
    }
  }
  char said[160];
  std::snprintf(said, sizeof said, "picture at %d,%d %dx%d: %.2f%% the enlarged frame %zu, %.2f%% blends", r.x, r.y,
                r.w, r.h, best.same * 100, best_frame, best.blends * 100);
  best.said = said;
  return best;
}

// A run under a compositor of the test's own.
struct WaylandRun : ::testing::Test {
  void start(const CompositorSetup& setup) {
    if (!Compositor::available()) GTEST_SKIP() << "sway, swaymsg, grim and jq are needed";
    dir = testing_support::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    compositor = std::make_unique<Compositor>(dir, setup);
    ASSERT_TRUE(compositor->wait_ready(20)) << compositor->log();
    env = compositor->env();
    env.push_back("SDL_AUDIODRIVER=dummy");
    // Under the leak checker: what the libraries SDL loads for Wayland (and
    // unloads as it ends) keep is SDL's, as the suppressions say, but their
    // stacks reach SDL only when unwound in full.
    env.push_back("ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0");
    scale = setup.scale;
  }
  // The window of the program `watched` in the tree: jq's `what` of it, ""
  // if none.
  std::string window(const std::string& what) {
    std::string s =
        compositor->query_tree(".. | objects | select(.pid? == " + std::to_string(watched) + ") | " + what);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  bool wait_window(Background& intro) {
    watched = intro.pid();
    for (int i = 0; i < 200 && intro.running(); ++i) {
      if (!window(".id").empty()) return true;
      sleep_ms(50);
    }
    return false;
  }
  // The window's pixels on the screen, in the output's own pixels.
  Box content() {
    std::istringstream in(window(R"jq("\(.rect.x + .window_rect.x) \(.rect.y + .window_rect.y) )jq"
                                 R"jq(\(.window_rect.width) \(.window_rect.height)")jq"));
    Box b;
    in >> b.x >> b.y >> b.w >> b.h;
    const auto px = [&](int v) {
      return int(v * scale + 0.5);
    };
    return Box{px(b.x), px(b.y), px(b.x + b.w) - px(b.x), px(b.y + b.h) - px(b.y)};
  }
  // A screenshot, with where the window is on it, to hold against the
  // frames once the run has put them in place.
  struct Shot {
    std::string png;
    Box content;
  };
  Shot shoot() {
    Shot s{dir + "/shot-" + std::to_string(++shots_taken) + ".png", content()};
    if (!compositor->screenshot(s.png)) s.png.clear();
    return s;
  }
  static Match shown(const Shot& s, const std::vector<testing_support::IndexedImage>& frames) {
    testing_support::RgbImage image;
    if (s.png.empty() || !testing_support::read_rgb_png(s.png, &image)) return Match{0, 0, 0, "no screenshot"};
    return match_picture(image, s.content, frames);
  }

  std::string dir;
  std::unique_ptr<Compositor> compositor;
  std::vector<std::string> env;
  double scale = 1;
  int watched = -1;
  int shots_taken = 0;
};

// In a Wayland session (with Xwayland there too) the window is the
// compositor's own client, and the run prints nothing but the credit.
TEST_F(WaylandRun, TheWindowIsAWaylandClientAndSaysNothing) {
  start(CompositorSetup{1280, 720, 1, true});
  const std::string out = dir + "/out", err = dir + "/err";
  // As the session's user, who may use its X server.
  env.push_back("HOME=" + dir);
  Background intro(Compositor::as_its_user({SUNBRIAR_BINARY, "--window", "--gus", "none", "--key-at", "150"}), env,
                   out, err);
  ASSERT_TRUE(wait_window(intro)) << read_file(err);
  EXPECT_EQ(window(".shell"), "xdg_shell");
  EXPECT_EQ(window(".app_id"), "sunbriar");
  EXPECT_EQ(intro.wait(20), 0);
  EXPECT_EQ(read_file(out), credit);
  EXPECT_EQ(read_file(err), "");
}

// The compositor going away mid-run (`kill` ends it) is the display lost,
// as on X11: one line, exit code 1, and nothing of the run's outputs left
// behind.
void lose_compositor_mid_run(const std::vector<std::string>& env, const std::string& dir,
                             const std::function<void()>& kill) {
  const std::string frames = dir + "/frames", wav = dir + "/run.wav", video = dir + "/run.mkv";
  const std::string out = dir + "/out", err = dir + "/err";
  Background intro({SUNBRIAR_BINARY, "--window", "--wav", wav, "--capture", frames, "--video", video}, env, out, err);
  sleep_ms(1500);  // well into the run, its outputs open
  ASSERT_TRUE(intro.running()) << read_file(err);
  kill();
  EXPECT_EQ(intro.wait(10), 1);
  EXPECT_EQ(read_file(err), "sunbriar: lost the connection to the display\n");
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_FALSE(fs::exists(video));
  EXPECT_FALSE(fs::exists(frames));
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().string().find(".partial"), std::string::npos) << e.path();
}

TEST_F(WaylandRun, LosingTheCompositorIsOneLineAndExitOneWithNothingLeftBehind) {
  start(CompositorSetup{});
  lose_compositor_mid_run(env, dir, [&] { compositor->kill_now(); });
}

// GNOME's compositor, headless, on a session bus of its own: no keyboard
// to be had there, nor screenshots, but the window with the decorations
// drawn by the client's side (libdecor) as on a GNOME desktop.
struct Gnome : ::testing::Test {
  void SetUp() override {
    if (!on_path("mutter") || !on_path("dbus-daemon")) GTEST_SKIP() << "mutter and dbus-daemon are needed";
    dir = testing_support::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const std::string runtime = testing_support::temp_dir("gnome");
    fs::permissions(runtime, fs::perms::owner_all);
    // The bus's socket in a folder of a short name: its path must fit in a
    // socket address.
    bus = std::make_unique<testing_support::SessionBus>(testing_support::temp_dir("gnome-bus"));
    ASSERT_NE(bus->wait_ready(20), "");
    const std::string socket = "wayland-sunbriar";
    mutter = std::make_unique<Background>(
        std::vector<std::string>{"mutter", "--wayland", "--headless", "--no-x11", "--virtual-monitor", "1280x720",
                                 "--wayland-display", socket},
        std::vector<std::string>{bus->variable(), "XDG_RUNTIME_DIR=" + runtime, "DISPLAY="}, dir + "/mutter.out",
        dir + "/mutter.log");
    for (int i = 0; i < 400 && !fs::exists(runtime + "/" + socket) && mutter->running(); ++i) sleep_ms(50);
    ASSERT_TRUE(fs::exists(runtime + "/" + socket)) << read_file(dir + "/mutter.log");
    env = {"WAYLAND_DISPLAY=" + socket, "XDG_RUNTIME_DIR=" + runtime, "DISPLAY=", "SDL_AUDIODRIVER=dummy",
           "ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0"};
  }
  void TearDown() override {
    if (mutter) mutter->kill_now(SIGKILL);
  }
  std::string dir;
  std::unique_ptr<testing_support::SessionBus> bus;
  std::unique_ptr<Background> mutter;
  std::vector<std::string> env;
};

// In a window and full screen, the run prints nothing but the credit.
TEST_F(Gnome, TheRunSaysNothingButTheCredit) {
  for (const bool window : {true, false}) {
    SCOPED_TRACE(window ? "in a window" : "full screen");
    std::vector<std::string> argv{SUNBRIAR_BINARY, "--gus", "none", "--key-at", "150"};
    if (window) argv.push_back("--window");
    const testing_support::Result r = testing_support::run(argv, env, 30);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, credit);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Gnome, LosingTheCompositorIsOneLineAndExitOneWithNothingLeftBehind) {
  lose_compositor_mid_run(env, dir, [&] { mutter->kill_now(SIGKILL); });
}

// Keys from a keyboard on the seat, with the standard keymap: PrintScreen
// saves the picture and the intro goes on; Alt+Enter leaves full screen for
// a window, where the whole picture is letterboxed in the window's pixels
// (a tile beside another window, or a floating window), also once the
// compositor resizes it, and goes back; the output's scale changes under
// it; a key ends the intro with its credit.
struct Shells : WaylandRun, ::testing::WithParamInterface<bool> {};

TEST_P(Shells, KeysFullScreenAndBack) {
  start(CompositorSetup{1280, 720, 1, false, GetParam()});
  const std::string frames = dir + "/frames", shots = dir + "/shots", out = dir + "/out", err = dir + "/err";
  // The menu entry's command line, beside another window.
  Background neighbour({SUNBRIAR_BINARY, "--window", "--gus", "none"}, env, dir + "/n.out", dir + "/n.err");
  sleep_ms(500);
  Background intro({SUNBRIAR_BINARY, "--gus", "none", "--capture", frames, "--screenshots", shots}, env, out, err);
  watched = intro.pid();
  for (int i = 0; i < 200 && window(".fullscreen_mode") != "1"; ++i) sleep_ms(50);
  ASSERT_EQ(window(".fullscreen_mode"), "1") << read_file(err);
  testing_support::VirtualKeyboard keys(*compositor);
  ASSERT_TRUE(keys.ok());
  sleep_ms(1000);
  std::vector<Shot> taken{shoot()};
  EXPECT_EQ(taken.back().content.w, 1280);
  EXPECT_EQ(taken.back().content.h, 720);

  // The first keys may come before SDL has taken up the new keyboard.
  for (int i = 0; i < 100 && (!fs::exists(shots) || fs::is_empty(shots)); ++i) {
    if (i % 10 == 0) keys.tap(key_print);
    sleep_ms(50);
  }
  ASSERT_TRUE(fs::exists(shots) && !fs::is_empty(shots)) << read_file(err);
  EXPECT_TRUE(intro.running());

  keys.tap(key_enter, true);
  for (int i = 0; i < 100 && window(".fullscreen_mode") != "0"; ++i) sleep_ms(50);
  EXPECT_EQ(window(".fullscreen_mode"), "0");
  sleep_ms(500);
  taken.push_back(shoot());
  EXPECT_LT(taken.back().content.w, 1280);
  // Resized by the compositor: at 2.1875 columns and 2.625 rows a picture
  // pixel where it takes those sizes (a tile keeps its height).
  const Box before = taken.back().content;
  EXPECT_EQ(
      compositor->msg({"[pid=" + std::to_string(watched) + "]", "resize", "set", "width", "700", "px"}).exit_code, 0);
  EXPECT_EQ(
      compositor->msg({"[pid=" + std::to_string(watched) + "]", "resize", "set", "height", "525", "px"}).exit_code,
      0);
  for (int i = 0; i < 100 && content().w == before.w; ++i) sleep_ms(50);
  sleep_ms(300);
  taken.push_back(shoot());
  EXPECT_NE(taken.back().content.w, before.w);

  keys.tap(key_enter, true);
  for (int i = 0; i < 100 && window(".fullscreen_mode") != "1"; ++i) sleep_ms(50);
  EXPECT_EQ(window(".fullscreen_mode"), "1");
  sleep_ms(500);
  taken.push_back(shoot());
  // The output's scale changed under it: the picture follows, in the
  // output's pixels.
  EXPECT_EQ(compositor->msg({"output", "HEADLESS-1", "scale", "2"}).exit_code, 0);
  scale = 2;
  sleep_ms(800);
  taken.push_back(shoot());
  EXPECT_EQ(taken.back().content.w, 1280);

  keys.tap(key_space);
  EXPECT_EQ(intro.wait(20), 0) << read_file(err);
  EXPECT_EQ(read_file(out), credit);
  // Every line on standard error is ours (the screenshot's): none from the
  // libraries that read the keyboard's keymap.
  std::istringstream said(read_file(err));
  for (std::string line; std::getline(said, line);) EXPECT_EQ(line.rfind("sunbriar: ", 0), 0u) << line;
  const auto captured = read_frames(frames);
  for (const Shot& shot : taken) {
    const Match m = shown(shot, captured);
    EXPECT_EQ(m.off, 0u) << shot.png << ": " << m.said;
  }
}

INSTANTIATE_TEST_SUITE_P(Compositor, Shells, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Floating" : "Tiling"; });

// Full screen at each scale, on Wayland and on X11 alike: the picture on the
// screen is, pixel for pixel, the sharp enlargement in the display's own
// pixels of a frame the run captured, and so blends no more of its colours
// than that does. (A compositor that enlarges a smaller picture, or a
// renderer that draws it otherwise, is a few in a hundred off; a buffer
// redrawn where it lags by less than all it lags by, a few in ten thousand.)
struct Scale {
  const char* name;
  double scale;
  bool wayland;
};
struct Sharpness : WaylandRun, ::testing::WithParamInterface<Scale> {};

TEST_P(Sharpness, ThePictureIsDrawnInTheDisplaysOwnPixels) {
  const Scale s = GetParam();
  const int w = int(1280 * s.scale), h = int(720 * s.scale);
  std::unique_ptr<testing_support::VirtualDisplay> x11;
  if (s.wayland) {
    start(CompositorSetup{1280, 720, s.scale});
    if (HasFatalFailure() || IsSkipped()) return;
  } else {
    if (!on_path("Xvfb") || !on_path("import")) GTEST_SKIP() << "Xvfb and ImageMagick's import are needed";
    dir = testing_support::temp_dir(s.name);
    x11 = std::make_unique<testing_support::VirtualDisplay>(dir, std::vector<std::string>{},
                                                            std::to_string(w) + "x" + std::to_string(h) + "x24");
    const std::string name = x11->wait_ready(20);
    ASSERT_NE(name, "") << read_file(dir + "/xvfb.log");
    env = {"DISPLAY=" + name, "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=dummy"};
  }
  const std::string frames = dir + "/frames", out = dir + "/out", err = dir + "/err";
  // The key at frame 210, three seconds in; the screenshot well into the
  // loop before it.
  Background intro({SUNBRIAR_BINARY, "--gus", "none", "--key-at", "210", "--capture", frames}, env, out, err);
  sleep_ms(2000);
  ASSERT_TRUE(intro.running()) << read_file(err);
  const std::string shot = dir + "/shot.png";
  testing_support::RgbImage image;
  if (s.wayland) {
    ASSERT_TRUE(compositor->screenshot(shot));
  } else {
    ASSERT_EQ(testing_support::run({"import", "-window", "root", "PNG24:" + shot}, env, 20).exit_code, 0);
  }
  ASSERT_EQ(intro.wait(20), 0) << read_file(err);
  ASSERT_TRUE(testing_support::read_rgb_png(shot, &image));
  ASSERT_EQ(image.width, w);
  ASSERT_EQ(image.height, h);
  const Match m = match_picture(image, Box{0, 0, w, h}, read_frames(frames));
  std::printf("%s: %s\n", s.name, m.said.c_str());
  // A compositor's screenshot is of one picture; an X server's may fall
  // between the requests that hand over a picture's rectangles.
  if (s.wayland)
    EXPECT_EQ(m.off, 0u) << m.said;
  else
    EXPECT_GE(m.same, 0.999) << m.said;
}

INSTANTIATE_TEST_SUITE_P(Scales, Sharpness,
                         ::testing::Values(Scale{"Wayland1", 1, true}, Scale{"Wayland1_5", 1.5, true},
                                           Scale{"Wayland2", 2, true}, Scale{"X11_1", 1, false},
                                           Scale{"X11_1_5", 1.5, false}, Scale{"X11_2", 2, false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
