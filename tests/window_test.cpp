// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The program in a window, on a virtual X server: it shows the frames it
// captures, kept at 4:3, and a key press ends it with the credit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/media.h"
#include "tests/support/png_read.h"
#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/virtual_display.h"
#include "tests/support/window_grab.h"
#include "view/picture_fit.h"
#include "view/sharp_scaler.h"
#include "view/text_screen.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Background;
using testing_support::on_path;
using testing_support::read_file;
using testing_support::Result;
using testing_support::run;
using testing_support::sleep_ms;
using testing_support::VirtualDisplay;


using testing_support::credit;

std::string frame_path(const std::string& dir, size_t k) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%05zu.png", k);
  return dir + name;
}

// The largest 4:3 rectangle centred in a w x h window: where the picture is.
struct Rect {
  int x, y, w, h;
};
Rect picture_rect(int w, int h) {
  if (w * 3 >= h * 4) {
    const int pw = h * 4 / 3;
    return {(w - pw) / 2, 0, pw, h};
  }
  const int ph = w * 3 / 4;
  return {0, (h - ph) / 2, w, ph};
}

// A run in a window on an X server of its own (no window manager), found
// and driven with xdotool.
struct Window : ::testing::Test {
  void SetUp() override {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(on_path("xdotool")) << "xdotool is needed to find the window and drive it";
    dir = testing_support::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    display = std::make_unique<VirtualDisplay>(dir);
    display_name = display->wait_ready(20);
    ASSERT_NE(display_name, "") << read_file(dir + "/xvfb.log");
    // No session bus: a screenshot's notification would go to the desktop
    // the tests are run from.
    env = {"DISPLAY=" + display_name, "SDL_AUDIODRIVER=dummy",
           "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/no-bus"};
  }
  Result x(std::vector<std::string> argv) { return run(argv, env, 20); }
  // Waits for the intro's window; "" if none appears.
  std::string find_window(Background& intro) {
    for (int i = 0; i < 200 && intro.running(); ++i) {
      std::istringstream ids(x({"xdotool", "search", "--name", "^sunbriar$"}).out);
      std::string window;
      ids >> window;
      if (!window.empty()) return window;
      sleep_ms(50);
    }
    return "";
  }

  std::string dir, display_name;
  std::unique_ptr<VirtualDisplay> display;
  std::vector<std::string> env;
};

TEST_F(Window, ShowsTheCapturedFramesAt4To3AndEndsOnAKey) {
  ASSERT_TRUE(on_path("import")) << "ImageMagick's import is needed for the screenshot";
  const std::string frames = dir + "/frames", out = dir + "/out", err = dir + "/err";
  Background intro({SUNBRIAR_BINARY, "--window", "--gus", "none", "--capture", frames}, env, out, err);
  const std::string window = find_window(intro);
  ASSERT_NE(window, "") << "no window appeared; the program said: " << read_file(err);

  // Well into the loop after the fade-in (64 frames, under a second).
  sleep_ms(2000);
  const std::string shot = dir + "/screen.png";
  const Result imported = x({"import", "-window", window, "PNG24:" + shot});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  ASSERT_TRUE(intro.running()) << "ended before any key: " << read_file(err);

  const Result key = x({"xdotool", "key", "--window", window, "space"});
  ASSERT_EQ(key.exit_code, 0) << key.err;
  EXPECT_EQ(intro.wait(10), 0) << read_file(err);
  EXPECT_EQ(read_file(out), credit);

  testing_support::RgbImage screen;
  ASSERT_TRUE(testing_support::read_rgb_png(shot, &screen));
  const Rect r = picture_rect(screen.width, screen.height);
  SCOPED_TRACE("window " + std::to_string(screen.width) + "x" + std::to_string(screen.height) + ", picture at " +
               std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
               std::to_string(r.h));
  ASSERT_GE(r.w, 320);
  ASSERT_GE(r.h, 240);

  // The screen pixel at the centre of each picture pixel's cell.
  std::vector<int> sx(320), sy(200);
  for (int i = 0; i < 320; ++i) sx[size_t(i)] = r.x + (2 * i + 1) * r.w / 640;
  for (int i = 0; i < 200; ++i) sy[size_t(i)] = r.y + (2 * i + 1) * r.h / 400;

  size_t captured = 0;
  while (fs::exists(frame_path(frames, captured + 1))) ++captured;
  ASSERT_GT(captured, 64u) << "the loop after the fade-in was never captured";

  double best = 0;
  size_t best_frame = 0;
  for (size_t k = 1; k <= captured; ++k) {
    testing_support::IndexedImage f;
    ASSERT_TRUE(testing_support::read_indexed_png(frame_path(frames, k), &f)) << frame_path(frames, k);
    ASSERT_EQ(f.width * f.height, 64000);
    size_t same = 0;
    for (int y = 0; y < 200; ++y)
      for (int xx = 0; xx < 320; ++xx) {
        const uint8_t* want = &f.palette[size_t(f.pixels[size_t(y) * 320 + size_t(xx)]) * 3];
        const uint8_t* got = screen.at(sx[size_t(xx)], sy[size_t(y)]);
        same += (got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) ? 1 : 0;
      }
    const double share = double(same) / 64000;
    if (share > best) best = share, best_frame = k;
  }
  EXPECT_GE(best, 0.99) << "best match: frame " << best_frame << " of " << captured;
}

// The window is redrawn only where the picture changed, its colours too,
// and the X server is handed only those rectangles: a rectangle that misses
// a blended row or column at a change's edge leaves a stale pixel there for
// good. At a size where both rows and columns blend, through the loop and
// the fade-out, every screenshot of the window is, pixel for pixel, the
// enlargement of one of the frames the run captured.
TEST_F(Window, EveryPixelShownIsTheEnlargedFrameAtAnySize) {
  ASSERT_TRUE(on_path("import")) << "ImageMagick's import is needed for the screenshots";
  const std::string frames = dir + "/frames", out = dir + "/out", err = dir + "/err";
  // The key at frame 210: the fade-out starts three seconds in.
  Background intro({SUNBRIAR_BINARY, "--window", "--gus", "none", "--key-at", "210", "--capture", frames}, env, out,
                   err);
  const std::string window = find_window(intro);
  ASSERT_NE(window, "") << read_file(err);
  // 2.1875 window columns and 2.625 rows a picture pixel.
  constexpr int w = 700, h = 525;
  ASSERT_EQ(x({"xdotool", "windowsize", window, std::to_string(w), std::to_string(h)}).exit_code, 0);
  sleep_ms(1000);
  // Screenshots straight from the X server, many a second: the fade-out
  // lasts half a second.
  testing_support::WindowGrabber grabber(display_name);
  ASSERT_TRUE(grabber.connected());
  std::vector<std::vector<uint32_t>> shots;
  const unsigned long id = std::stoul(window);
  for (int i = 0; i < 400 && intro.running(); ++i) {
    std::vector<uint32_t> shot;
    if (grabber.grab(id, w, h, &shot)) shots.push_back(std::move(shot));
    sleep_ms(25);
  }
  EXPECT_EQ(intro.wait(10), 0) << read_file(err);
  EXPECT_EQ(read_file(out), credit);

  size_t captured = 0;
  while (fs::exists(frame_path(frames, captured + 1))) ++captured;
  ASSERT_EQ(captured, 210u + 34u);
  // Each captured frame enlarged as the window does it.
  view::SharpScaler scaler;
  scaler.configure(w, h);
  std::vector<std::vector<uint32_t>> enlarged(captured);
  for (size_t k = 0; k < captured; ++k) {
    testing_support::IndexedImage f;
    ASSERT_TRUE(testing_support::read_indexed_png(frame_path(frames, k + 1), &f)) << frame_path(frames, k + 1);
    ASSERT_EQ(f.width * f.height, 64000);
    uint32_t argb[256] = {};
    for (size_t i = 0; i < 256 && i * 3 + 2 < f.palette.size(); ++i)
      argb[i] =
          0xFF000000u | uint32_t(f.palette[i * 3]) << 16 | uint32_t(f.palette[i * 3 + 1]) << 8 | f.palette[i * 3 + 2];
    enlarged[k].resize(size_t(w) * h);
    scaler.render(f.pixels.data(), argb, enlarged[k].data(), w);
    for (uint32_t& p : enlarged[k]) p &= 0xFFFFFF;  // as the screenshots come
  }
  ASSERT_GE(shots.size(), 20u) << read_file(err);
  size_t in_fade = 0, from = 0;
  for (size_t s = 0; s < shots.size(); ++s) {
    SCOPED_TRACE("screenshot " + std::to_string(s + 1) + " of " + std::to_string(shots.size()));
    // The frames from the one the last screenshot showed on come first.
    size_t best = 0, best_wrong = size_t(w) * h + 1;
    for (size_t n = 0; n < captured && best_wrong > 0; ++n) {
      const size_t k = (from + n) % captured;
      size_t wrong = 0;
      for (size_t i = 0; i < shots[s].size() && wrong < best_wrong; ++i) wrong += shots[s][i] != enlarged[k][i];
      if (wrong < best_wrong) best = k, best_wrong = wrong;
    }
    size_t first = 0;
    while (first < shots[s].size() && shots[s][first] == enlarged[best][first]) ++first;
    EXPECT_EQ(best_wrong, 0u) << "nearest: frame " << best + 1 << ", first wrong pixel at " << first % w << ","
                              << first / w;
    from = best;
    in_fade += best >= captured - 34 && best < captured - 2;  // its last two are black
  }
  EXPECT_GT(in_fade, 0u) << "no screenshot in the fade-out";
}

// Without a window manager nothing acts on the request for full screen:
// Alt+Enter from a window has the window cover the screen itself, showing
// the whole picture, and the next gives the window back. Fifty quick
// switches do not hold up the picture.
TEST_F(Window, AltEnterFromAWindowFillsTheScreenWithTheWholePictureAndBack) {
  const std::string frames = dir + "/frames", out = dir + "/out", err = dir + "/err";
  Background intro({SUNBRIAR_BINARY, "--window", "--gus", "none", "--key-at", "400", "--stats", "--capture", frames},
                   env, out, err);
  const std::string window = find_window(intro);
  ASSERT_NE(window, "") << read_file(err);
  sleep_ms(1200);
  const auto geometry = [&] {
    return x({"xdotool", "getwindowgeometry", "--shell", window}).out;
  };
  const auto fills = [&](const std::string& g) {
    return g.find("X=0\n") != std::string::npos && g.find("Y=0\n") != std::string::npos &&
           g.find("WIDTH=1024\n") != std::string::npos && g.find("HEIGHT=768\n") != std::string::npos;
  };
  ASSERT_EQ(x({"xdotool", "key", "--window", window, "alt+Return"}).exit_code, 0);
  std::string g;
  for (int i = 0; i < 40 && !fills(g = geometry()); ++i) sleep_ms(50);
  ASSERT_TRUE(fills(g)) << g;
  sleep_ms(300);
  testing_support::WindowGrabber grabber(display_name);
  ASSERT_TRUE(grabber.connected());
  std::vector<uint32_t> shot;
  ASSERT_TRUE(grabber.grab(std::stoul(window), 1024, 768, &shot));
  ASSERT_EQ(x({"xdotool", "key", "--window", window, "alt+Return"}).exit_code, 0);
  for (int i = 0; i < 40 && (g = geometry()).find("WIDTH=640\n") == std::string::npos; ++i) sleep_ms(50);
  EXPECT_NE(g.find("WIDTH=640\nHEIGHT=480\n"), std::string::npos) << g;
  // Fifty quick switches, ending in a window.
  ASSERT_EQ(x({"xdotool", "key", "--window", window, "--delay", "20", "--repeat", "50", "alt+Return"}).exit_code, 0);
  EXPECT_EQ(intro.wait(20), 0) << read_file(err);
  const std::string said = read_file(err);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(said, m, std::regex(R"((\d+) frames in [\d.]+ s; (\d+) pictures shown)"))) << said;
  // Held up by the switches, the window showed a quarter of the frames; a
  // run slowed by a sanitizer on a busy machine misses a tenth for its own
  // reasons (388 of 434 under ThreadSanitizer in one CI run).
  EXPECT_GE(std::stod(m[2]), 0.5 * std::stod(m[1])) << "the switches held up the picture: " << said;
  // The screenshot full screen is the whole of one captured frame, enlarged
  // to the screen's 4:3.
  view::SharpScaler scaler;
  scaler.configure(1024, 768);
  std::vector<uint32_t> enlarged(size_t(1024) * 768);
  bool found = false;
  size_t best = shot.size();
  for (size_t k = 1; fs::exists(frame_path(frames, k)) && !found; ++k) {
    testing_support::IndexedImage f;
    ASSERT_TRUE(testing_support::read_indexed_png(frame_path(frames, k), &f));
    uint32_t argb[256] = {};
    for (size_t i = 0; i < 256 && i * 3 + 2 < f.palette.size(); ++i)
      argb[i] =
          0xFF000000u | uint32_t(f.palette[i * 3]) << 16 | uint32_t(f.palette[i * 3 + 1]) << 8 | f.palette[i * 3 + 2];
    scaler.render(f.pixels.data(), argb, enlarged.data(), 1024);
    size_t wrong = 0;
    for (size_t i = 0; i < shot.size(); ++i) wrong += shot[i] != (enlarged[i] & 0xFFFFFF);
    best = std::min(best, wrong);
    found = wrong == 0;
  }
  EXPECT_TRUE(found) << "full screen showed no captured frame whole; the nearest differs in " << best << " pixels";
}

// A display without a window manager: desktops bind PrintScreen to their own
// screenshot tool, and openbox's defaults do too. Each screenshot goes to
// the pictures folder (or the one --screenshots names), under a name of its
// own that gives the frame, which it is, byte for byte, as a headless
// capture writes it; the window's title names it, standard error gives its
// whole path, and the intro goes on. A folder that cannot be made is named
// in the title and on standard error.
TEST_F(Window, PrintScreenSavesTheFrameOnScreenInThePicturesFolderAndTheIntroGoesOn) {
  const std::string frames = dir + "/frames";
  ASSERT_EQ(run({SUNBRIAR_BINARY, "--headless", "--key-at", "400", "--capture", frames}).exit_code, 0);
  const std::string home = dir + "/home";
  fs::create_directories(home + "/.config");
  {
    std::FILE* f = std::fopen((home + "/.config/user-dirs.dirs").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/My \\\"Pictures\\\"\"\n", f);
    std::fclose(f);
  }
  fs::create_directories(dir + "/bare");
  {
    std::FILE* f = std::fopen((dir + "/a-file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // user-dirs.dirs in a folder of its own (XDG_CONFIG_HOME), saying `line`.
  const auto config = [&](const std::string& name, const std::string& line) {
    fs::create_directories(dir + "/" + name);
    std::FILE* f = std::fopen((dir + "/" + name + "/user-dirs.dirs").c_str(), "w");
    if (f) std::fputs(("XDG_PICTURES_DIR=\"" + line + "\"\n").c_str(), f);
    if (f) std::fclose(f);
    return "XDG_CONFIG_HOME=" + dir + "/" + name;
  };
  // A name from the home folder that, without one, would be a folder at the
  // root of the file system.
  const std::string stray = "sunbriar-test-" + std::to_string(::getpid());
  fs::create_directories(dir + "/fifo/.config");
  ASSERT_EQ(::mkfifo((dir + "/fifo/.config/user-dirs.dirs").c_str(), 0600), 0);
  fs::create_symlink(dir + "/nowhere/shots", dir + "/dangling");
  struct Case {
    const char* name;
    std::vector<std::string> args, env;
    std::string folder;  // where they go; "" for a failure
    std::string said;    // in the title (after "no screenshot in " for a failure)
    std::string line;    // for a failure, what standard error says after "the screenshot was not saved: "
  } cases[] = {
      {"the pictures folder from user-dirs.dirs",
       {},
       {"HOME=" + home},
       home + "/My \"Pictures\"",
       "~/My \"Pictures\"",
       ""},
      {"~/Pictures without it", {}, {"HOME=" + dir + "/bare"}, dir + "/bare/Pictures", "~/Pictures", ""},
      {"the folder --screenshots names", {"--screenshots", dir + "/shots"}, {"HOME=" + home}, dir + "/shots", "", ""},
      {"a folder that cannot be made",
       {"--screenshots", dir + "/a-file/shots"},
       {"HOME=" + home},
       "",
       dir + "/a-file/shots: Not a directory",
       dir + "/a-file/shots: "},
      {"a --screenshots link to nothing",
       {"--screenshots", dir + "/dangling"},
       {"HOME=" + home},
       "",
       dir + "/dangling: a link to '" + dir + "/nowhere/shots', which is not there",
       dir + "/dangling: a link to '" + dir + "/nowhere/shots', which is not there"},
      {"user-dirs.dirs from $HOME without a home folder",
       {},
       {"HOME=", config("no-home", "$HOME/" + stray)},
       "",
       "the pictures folder: there is no pictures folder without a home folder",
       "there is no pictures folder without a home folder (HOME); give one with --screenshots DIR"},
      {"the root folder as the home folder",
       {},
       {"HOME=/", config("root-home", "$HOME" + dir + "/root-shots")},
       dir + "/root-shots",
       dir + "/root-shots",
       ""},
      // Last: on a build that blocks on it, nothing after it runs.
      {"user-dirs.dirs a FIFO that no one writes",
       {},
       {"HOME=" + dir + "/fifo"},
       dir + "/fifo/Pictures",
       "~/Pictures",
       ""},
  };
  const std::regex shot_name("sunbriar-\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-frame-(\\d{5})(-\\d+)?\\.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/out", err = dir + "/err";
    std::vector<std::string> argv = {SUNBRIAR_BINARY, "--window"}, e = env;
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    e.insert(e.end(), c.env.begin(), c.env.end());
    for (const std::string unset : {"XDG_CONFIG_HOME=", "XDG_PICTURES_DIR="})
      if (std::none_of(c.env.begin(), c.env.end(), [&](const std::string& v) { return v.rfind(unset, 0) == 0; }))
        e.push_back(unset);
    Background intro(argv, e, out, err);
    const std::string window = find_window(intro);
    ASSERT_NE(window, "") << read_file(err);
    sleep_ms(1500);
    const auto shots = [&] {
      std::vector<std::string> names;
      if (!c.folder.empty() && fs::is_directory(c.folder))
        for (const auto& f : fs::directory_iterator(c.folder)) names.push_back(f.path().filename().string());
      return names;
    };
    std::set<std::string> titled;
    for (size_t n = 1; n <= (c.folder.empty() ? 1u : 2u); ++n) {
      EXPECT_EQ(x({"xdotool", "key", "--window", window, "Print"}).exit_code, 0);
      std::string title;
      // Until the title says something new: a failure, or the name of a
      // file it has not named before.
      const auto news = [&] {
        if (title == "sunbriar\n") return false;
        if (c.folder.empty()) return true;
        for (const std::string& name : shots())
          if (!titled.count(name) && title.find(name) != std::string::npos) return true;
        return false;
      };
      for (int i = 0; i < 100; ++i, sleep_ms(50)) {
        title = x({"xdotool", "getwindowname", window}).out;
        if (news()) break;
      }
      const std::vector<std::string> names = shots();
      ASSERT_EQ(names.size(), c.folder.empty() ? 0 : n) << read_file(err);
      if (c.folder.empty()) {
        EXPECT_NE(title.find("no screenshot in " + c.said), std::string::npos) << title;
        break;
      }
      // The title names the new one.
      bool named = false;
      for (const std::string& name : names)
        if (!titled.count(name) && title.find(name) != std::string::npos) named = titled.insert(name).second;
      EXPECT_TRUE(named) << title;
      if (!c.said.empty()) {
        EXPECT_NE(title.find(c.said + "/sunbriar-"), std::string::npos) << title;
      }
      sleep_ms(300);
    }
    // PrintScreen is no key for the intro: it runs on until one comes.
    EXPECT_TRUE(intro.running());
    EXPECT_EQ(read_file(out), "");
    EXPECT_EQ(x({"xdotool", "key", "--window", window, "space"}).exit_code, 0);
    EXPECT_EQ(intro.wait(10), 0) << read_file(err);
    EXPECT_EQ(read_file(out), credit);
    const std::string said = read_file(err);
    if (c.folder.empty()) {
      EXPECT_NE(said.find("sunbriar: the screenshot was not saved: " + c.line), std::string::npos) << said;
      EXPECT_FALSE(fs::exists("/" + stray)) << "made at the root";
      fs::remove_all("/" + stray);
      continue;
    }
    const std::vector<std::string> names = shots();
    EXPECT_EQ(names.size(), 2u) << "nothing else is left there";
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), 2u);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      EXPECT_NE(said.find("sunbriar: saved the frame on screen as " + c.folder + "/" + name + "\n"),
                std::string::npos)
          << said;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(name, m, shot_name));
      EXPECT_EQ(read_file(c.folder + "/" + name), read_file(frame_path(frames, std::stoul(m[1]))))
          << "not the frame its name gives";
    }
  }
}

// A real window manager on the virtual display: closing a window goes
// through it as it does on a desktop (the close button, Alt+F4).
//
// It is ready once it runs its start-up command, which it does when it has
// taken on the windows already there and goes on to handle new ones. Before
// that it already answers as the window manager (wmctrl -m), but a window
// mapped in the meantime can be left unmanaged for good on a busy machine:
// it is never shown (the program waits for that) and wmctrl finds nothing to
// close.
class WindowManager {
 public:
  WindowManager(const std::string& display, const std::string& dir)
      : ready_(dir + "/wm-ready"),
        wm_({"openbox", "--sm-disable", "--startup", "touch '" + ready_ + "'"}, {"DISPLAY=" + display, "HOME=" + dir},
            dir + "/wm.out", dir + "/wm.err") {}
  ~WindowManager() { wm_.kill_now(SIGTERM); }
  bool running() { return wm_.running(); }
  // Whether it became ready within `timeout_s`.
  bool wait_ready(int timeout_s) {
    for (int i = 0; i < timeout_s * 20 && running() && !fs::exists(ready_); ++i) sleep_ms(50);
    return fs::exists(ready_);
  }

 private:
  std::string ready_;
  Background wm_;
};


// The same with a window manager, as on a desktop.
struct Desktop : Window {
  void SetUp() override {
    Window::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(on_path("openbox")) << "openbox is needed as the window manager";
    ASSERT_TRUE(on_path("wmctrl")) << "wmctrl is needed to close the window through the window manager";
    wm = std::make_unique<WindowManager>(display_name, dir);
    ASSERT_TRUE(wm->wait_ready(30)) << "the window manager did not start: " << read_file(dir + "/wm.err");
  }
  // Asks the window manager to close the window, as its close button does.
  // A busy window manager may not have taken the window on yet: wmctrl finds
  // no window then, and nothing was closed, so it is asked again.
  void close_window() {
    Result r;
    for (int i = 0; i < 100 && r.exit_code != 0; ++i) {
      if (i > 0) sleep_ms(50);
      r = x({"wmctrl", "-c", "sunbriar"});
    }
    EXPECT_EQ(r.exit_code, 0) << r.err << "the window manager's windows: " << x({"wmctrl", "-l"}).out;
  }

  std::unique_ptr<WindowManager> wm;
};

TEST_F(Desktop, OneCloseIsOneKeyPressAndASecondEndsAtOnce) {
  const std::string wav = dir + "/run.wav", out = dir + "/out", err = dir + "/err";
  {
    SCOPED_TRACE("one close: the fade-out, the credit, and the recording kept");
    Background intro({SUNBRIAR_BINARY, "--window", "--wav", wav}, env, out, err);
    ASSERT_NE(find_window(intro), "") << read_file(err);
    sleep_ms(1200);
    close_window();
    EXPECT_EQ(intro.wait(10), 0) << read_file(err);
    EXPECT_EQ(read_file(out), credit);
    // More than the fade-in and the fade-out: the run went on after the close.
    EXPECT_GT(fs::exists(wav) ? fs::file_size(wav) : 0, 44u + 4u * 41160u * 99u / 70u);
  }
  fs::remove(wav);
  {
    SCOPED_TRACE("a second close during the fade-out ends at once, keeping what was recorded up to then");
    const std::string own = dir + "/second";
    fs::create_directory(own);
    const std::string frames = own + "/frames", video = own + "/run.mkv", sound = own + "/run.wav";
    Background intro({SUNBRIAR_BINARY, "--window", "--wav", sound, "--capture", frames, "--video", video}, env, out,
                     err);
    ASSERT_NE(find_window(intro), "") << read_file(err);
    sleep_ms(1200);
    close_window();
    close_window();
    EXPECT_EQ(intro.wait(10), 0) << read_file(err);
    EXPECT_EQ(read_file(out), "");
    const std::string said = read_file(err);
    EXPECT_NE(said.find("cut short"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    // What was recorded up to the second close, every picture in the video once.
    size_t captured = 0;
    while (fs::exists(frame_path(frames, captured + 1))) ++captured;
    EXPECT_GT(captured, 0u);
    const auto wav_size = fs::exists(sound) ? fs::file_size(sound) : 0;
    EXPECT_GT(wav_size, 44u);
    EXPECT_EQ(testing_support::decode_rgb(video, 320, 200).size(), captured);
    EXPECT_EQ(testing_support::decode_s16(video).size() * 2, wav_size - 44);
    for (const auto& e : fs::directory_iterator(own))
      EXPECT_EQ(e.path().string().find(".partial"), std::string::npos) << e.path();
  }
}

// The window's size in pixels, from xdotool; false if it has none.
bool window_size(Window& w, const std::string& window, int* width, int* height) {
  std::istringstream shell(w.x({"xdotool", "getwindowgeometry", "--shell", window}).out);
  *width = *height = 0;
  for (std::string line; std::getline(shell, line);) {
    if (line.rfind("WIDTH=", 0) == 0) *width = std::stoi(line.substr(6));
    if (line.rfind("HEIGHT=", 0) == 0) *height = std::stoi(line.substr(7));
  }
  return *width > 0 && *height > 0;
}

// The menu entry's own command lines, started as a desktop starts them (no
// terminal: standard input from /dev/null, standard output to a file): after
// a key, the window shows the PC's text screen with the credit, pixel for
// pixel, and stays until the next key (or the close button); the credit
// went to standard output too.
TEST_F(Desktop, TheMenuEntryShowsTheCreditOnTheTextScreenUntilTheNextKey) {
  std::vector<std::vector<std::string>> commands;
  std::istringstream entry(read_file(SUNBRIAR_SOURCE_DIR "/packaging/sunbriar.desktop"));
  for (std::string line; std::getline(entry, line);) {
    if (line.rfind("Exec=", 0) != 0) continue;
    std::istringstream words(line.substr(5));
    std::vector<std::string> argv;
    for (std::string w; words >> w;) argv.push_back(w);
    ASSERT_EQ(argv.at(0), "sunbriar") << line;
    argv[0] = SUNBRIAR_BINARY;
    commands.push_back(argv);
  }
  ASSERT_EQ(commands.size(), 2u) << "the entry and its window action";
  view::TextScreen text;
  text.write(credit);
  testing_support::WindowGrabber grabber(display_name);
  ASSERT_TRUE(grabber.connected());
  for (const auto& argv : commands) {
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "");
    const std::string out = dir + "/out", err = dir + "/err";
    Background intro(argv, env, out, err);
    const std::string window = find_window(intro);
    ASSERT_NE(window, "") << read_file(err);
    sleep_ms(1200);
    ASSERT_EQ(x({"xdotool", "key", "--window", window, "space"}).exit_code, 0);
    // The text screen, as it must look at the window's size, with the
    // cursor blinking: seen lit and unlit.
    bool seen[2] = {false, false};
    size_t wrong = 0;
    for (int i = 0; i < 100 && !(seen[0] && seen[1]) && intro.running(); ++i) {
      sleep_ms(50);
      int w = 0, h = 0;
      std::vector<uint32_t> shot;
      if (!window_size(*this, window, &w, &h) || !grabber.grab(std::stoul(window), w, h, &shot)) continue;
      const view::Rect r = view::fit_picture(w, h);
      for (const bool lit : {false, true}) {
        std::vector<uint32_t> want(size_t(w) * size_t(h), view::TextScreen::black);
        text.light_cursor(lit);
        text.render(want.data() + size_t(r.y) * size_t(w) + size_t(r.x), w, r.w, r.h);
        wrong = 0;
        for (size_t k = 0; k < shot.size(); ++k) wrong += shot[k] != (want[k] & 0xFFFFFF);
        seen[lit] = seen[lit] || wrong == 0;
      }
    }
    EXPECT_TRUE(seen[1]) << "never the text screen with its cursor lit; " << read_file(err);
    EXPECT_TRUE(seen[0]) << "never the text screen with its cursor unlit (" << wrong << " pixels differ); "
                         << read_file(err);
    EXPECT_EQ(read_file(out), credit);
    sleep_ms(500);
    EXPECT_TRUE(intro.running()) << "the credit did not wait for a key";
    if (&argv == &commands.front()) {
      // A key ends it. Its release may find the window gone: xdotool then
      // stops before it, and the key is let go of here, or it would repeat
      // into the next run.
      x({"xdotool", "key", "--window", window, "Return"});
      EXPECT_EQ(intro.wait(10), 0) << read_file(err);
      x({"xdotool", "keyup", "Return"});
    } else {
      // So does the close button.
      close_window();
      EXPECT_EQ(intro.wait(10), 0) << read_file(err);
    }
  }
}

TEST_F(Desktop, LosingTheDisplayIsOneLineAndExitOneWithNothingLeftBehind) {
  const std::string frames = dir + "/frames", wav = dir + "/run.wav", out = dir + "/out", err = dir + "/err";
  const std::string video = dir + "/run.mkv";
  Background intro({SUNBRIAR_BINARY, "--window", "--wav", wav, "--capture", frames, "--video", video}, env, out, err);
  ASSERT_NE(find_window(intro), "") << read_file(err);
  sleep_ms(500);
  wm.reset();
  display.reset();  // the X server goes away under the program
  EXPECT_EQ(intro.wait(10), 1);
  const std::string said = read_file(err);
  EXPECT_EQ(said.rfind("sunbriar: ", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_FALSE(fs::exists(video));
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().string().find(".partial"), std::string::npos) << e.path();
  // The capture did not finish: its frames and the folder it made are gone.
  EXPECT_FALSE(fs::exists(frames));
}

// A live run's video is what the window was given and what the card played: the frames it captured and
// the sound it recorded.
TEST(LiveRun, TheVideoIsWhatWasShownAndHeard) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const std::string dir = testing_support::temp_dir("live-video");
  VirtualDisplay display(dir);
  const std::string name = display.wait_ready(20);
  ASSERT_NE(name, "") << read_file(dir + "/xvfb.log");
  const std::string frames = dir + "/frames", wav = dir + "/run.wav", video = dir + "/run.mkv";
  const Result r =
      run({SUNBRIAR_BINARY, "--window", "--key-at", "70", "--capture", frames, "--wav", wav, "--video", video},
          {"DISPLAY=" + name, "SDL_AUDIODRIVER=dummy"}, 30);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, credit);

  size_t captured = 0;
  while (fs::exists(frame_path(frames, captured + 1))) ++captured;
  EXPECT_GE(captured, 99u);  // the fade-in and the fade-out at least
  const auto decoded = testing_support::decode_rgb(video, 320, 200);
  EXPECT_EQ(decoded.size(), captured);
  for (size_t k = 1; k <= decoded.size(); ++k) {
    testing_support::RgbImage png;
    ASSERT_TRUE(testing_support::read_rgb_png(frame_path(frames, k), &png)) << frame_path(frames, k);
    EXPECT_TRUE(decoded[k - 1] == std::string(png.rgb.begin(), png.rgb.end())) << "frame " << k;
  }
  const std::string recorded = read_file(wav);
  const auto sound = testing_support::decode_s16(video);
  ASSERT_GT(recorded.size(), 44u);
  EXPECT_EQ(sound.size() * 2, recorded.size() - 44);
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), reinterpret_cast<const int16_t*>(recorded.data() + 44)));
}

// A live run held up (stopped for two seconds here) misses retraces: the
// picture shown then lasts as long in the video as it did on the display, so
// the video ends with its sound instead of seconds before it.
TEST(LiveRun, AStalledRunsVideoStaysInStepWithItsSound) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const std::string dir = testing_support::temp_dir("stalled");
  VirtualDisplay display(dir);
  const std::string name = display.wait_ready(20);
  ASSERT_NE(name, "") << read_file(dir + "/xvfb.log");
  const std::string video = dir + "/run.mkv", frames = dir + "/frames";
  Background intro({SUNBRIAR_BINARY, "--window", "--key-at", "300", "--video", video, "--capture", frames},
                   {"DISPLAY=" + name, "SDL_AUDIODRIVER=dummy"}, dir + "/out", dir + "/err");
  sleep_ms(1500);
  ASSERT_TRUE(intro.running()) << read_file(dir + "/err");
  intro.kill_now(SIGSTOP);
  sleep_ms(2000);
  intro.kill_now(SIGCONT);
  ASSERT_EQ(intro.wait(30), 0) << read_file(dir + "/err");

  const auto pts = testing_support::probe_packets(video, "v:0", "pts_time");
  const auto lasting = testing_support::probe_packets(video, "v:0", "duration_time");
  ASSERT_FALSE(pts.empty());
  ASSERT_EQ(pts.size(), lasting.size());
  const double picture_end = std::stod(pts.back()) + std::stod(lasting.back());
  const double sound_end = double(testing_support::decode_s16(video).size() / 2) / 41160.0;
  EXPECT_GT(sound_end, 1.5 + 334 / 70.1) << "the stall is not in the run";
  EXPECT_NEAR(picture_end, sound_end, 0.1);
  // Every picture shown is in it, once, in order.
  size_t captured = 0;
  while (fs::exists(frame_path(frames, captured + 1))) ++captured;
  EXPECT_EQ(pts.size(), captured);
  for (size_t k = 1; k < pts.size(); ++k) EXPECT_LT(std::stod(pts[k - 1]), std::stod(pts[k])) << "frame " << k;
}

// An X server that is there but will not have us: what it said is in the
// message, not that there is none.
TEST(LiveRun, AnXServerThatRefusesUsIsReportedWithWhatItSaid) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(on_path("xauth")) << "xauth is needed to give the server a cookie";
  const std::string dir = testing_support::temp_dir("refusing");
  const std::string cookies = dir + "/cookies";
  ASSERT_EQ(run({"xauth", "-f", cookies, "add", ":0", ".", "0123456789abcdef0123456789abcdef"}).exit_code, 0);
  VirtualDisplay display(dir, {"-auth", cookies});
  const std::string name = display.wait_ready(20);
  ASSERT_NE(name, "") << read_file(dir + "/xvfb.log");
  const Result r =
      run({SUNBRIAR_BINARY, "--window"},
          {"DISPLAY=" + name, "XAUTHORITY=" + dir + "/none", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="}, 10);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("sunbriar: no display", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("names no X server"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("refused us: Authorization required"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Sound libraries that find the home or runtime folder unusable keep their
// complaints off standard error: every line there is ours.
TEST(LiveRun, AnUnusableHomeOrRuntimeFolderAddsNoLibraryNoise) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const std::string dir = testing_support::temp_dir("unusable-home");
  VirtualDisplay display(dir);
  const std::string name = display.wait_ready(20);
  ASSERT_NE(name, "") << read_file(dir + "/xvfb.log");
  const Result r = run({SUNBRIAR_BINARY, "--window", "--key-at", "10"},
                       {"DISPLAY=" + name, "SDL_AUDIODRIVER=", "HOME=/dev/null", "XDG_RUNTIME_DIR=/dev/null"}, 30);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, credit);
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("sunbriar: ", 0), 0u) << line;
}

// --stats counts the pictures drawn, not the frames the intro went through:
// full screen on a display so large that drawing may not keep up with every
// frame, the rate it gives, over the time pictures were on screen, makes no
// more pictures than it counted.
TEST(LiveRun, StatsCountThePicturesDrawn) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const std::string dir = testing_support::temp_dir("stats");
  VirtualDisplay display(dir, {}, "7680x4320x24");
  const std::string name = display.wait_ready(20);
  ASSERT_NE(name, "") << read_file(dir + "/xvfb.log");
  const Result r = run({SUNBRIAR_BINARY, "--key-at", "140", "--gus", "none", "--stats"}, {"DISPLAY=" + name}, 60);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m,
                                std::regex(R"((\d+) frames in ([\d.]+) s; (\d+) pictures shown, ([\d.]+) a second; )"
                                           R"(first frame shown after ([\d.]+) ms)")))
      << r.err;
  const double frames = std::stod(m[1]), seconds = std::stod(m[2]), pictures = std::stod(m[3]),
               rate = std::stod(m[4]), first = std::stod(m[5]) / 1000;
  EXPECT_EQ(frames, 140 + 34);
  EXPECT_GT(pictures, 0);
  EXPECT_LE(pictures, frames + 2);
  EXPECT_LE(rate * (seconds - first), pictures + 2) << r.err;
}

// A display of too few colours for the picture: its depth is what is said.
TEST(LiveRun, AnEightBitDisplayIsNamedAsWhatStopsIt) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const std::string dir = testing_support::temp_dir("eight-bit");
  VirtualDisplay display(dir, {}, "1024x768x8");
  const std::string name = display.wait_ready(20);
  ASSERT_NE(name, "") << read_file(dir + "/xvfb.log");
  const Result r = run({SUNBRIAR_BINARY, "--window", "--gus", "none"}, {"DISPLAY=" + name}, 20);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("sunbriar: cannot draw in the window: the display has 8-bit colour", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(LiveRun, WithoutADisplayItSaysSoAndEndsAtOnce) {
  const testing_support::UnusedDisplay unused;
  ASSERT_NE(unused.name(), "") << "no display number is free";
  for (const std::string& display : {std::string("DISPLAY="), "DISPLAY=" + unused.name()}) {
    SCOPED_TRACE(display);
    // Timed to its line on standard error: what a sanitizer does at the exit
    // after it (the leak check can take seconds on a busy machine) is not the
    // program's, and has a looser bound.
    const std::string dir = testing_support::temp_dir("no-display");
    Result r;
    const auto started = std::chrono::steady_clock::now();
    Background program({SUNBRIAR_BINARY, "--window"}, {display, "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="}, dir + "/out",
                       dir + "/err");
    while (program.running() && read_file(dir + "/err").find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
      sleep_ms(1);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.exit_code = program.wait(10);
    const double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.out = read_file(dir + "/out");
    r.err = read_file(dir + "/err");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_LT(s, 1.0);
    EXPECT_LT(ended, 5.0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("sunbriar: no display", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
