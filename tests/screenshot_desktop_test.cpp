// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// PrintScreen as a user of the menu entry meets it: full screen, on a
// virtual X server, with a session bus of the test's own and on it, or not,
// a notification service of the test's own that logs what it is sent. Each
// screenshot is told by a notification a click on which opens the file (a
// stand-in for xdg-open logs what it is asked to open); the text screen the
// credit is shown on is saved as the window shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/png_read.h"
#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/session_bus.h"
#include "tests/support/virtual_display.h"
#include "tests/support/window_grab.h"
#include "view/picture_fit.h"
#include "view/text_screen.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Background;
using testing_support::on_path;
using testing_support::read_file;
using testing_support::run;
using testing_support::SessionBus;
using testing_support::sleep_ms;
using view::TextScreen;

// A 720x400 picture of the text screen's dots, 1 where lit.
using Dots = std::vector<uint8_t>;

// What a w x h window shows of the text screen, dot by dot: each dot is read
// at its centre in the 4:3 rectangle the picture stands in, lit where it is
// more than half the text's grey. At any size from 720x400 up the pixel
// there is mostly that dot, so this gives back exactly the dots drawn.
Dots dots_shown(const std::vector<uint32_t>& shot, int w, int h) {
  const view::Rect r = view::fit_picture(w, h);
  Dots dots(size_t(TextScreen::width) * TextScreen::height);
  for (int y = 0; y < TextScreen::height; ++y)
    for (int x = 0; x < TextScreen::width; ++x) {
      const int px = r.x + int((2 * x + 1) * int64_t(r.w) / (2 * TextScreen::width));
      const int py = r.y + int((2 * y + 1) * int64_t(r.h) / (2 * TextScreen::height));
      dots[size_t(y) * TextScreen::width + size_t(x)] = (shot[size_t(py) * size_t(w) + size_t(px)] & 0xFF) > 0x55;
    }
  return dots;
}

Dots dots_of(const TextScreen& t) {
  Dots dots(size_t(TextScreen::width) * TextScreen::height);
  for (int y = 0; y < TextScreen::height; ++y)
    for (int x = 0; x < TextScreen::width; ++x) dots[size_t(y) * TextScreen::width + size_t(x)] = t.dot(x, y);
  return dots;
}

// Whether `shown` is the credit's text screen, its cursor lit or not: every
// dot that differs lies in one cell's bottom lines, where a cursor is drawn.
bool is_credit(const Dots& shown) {
  TextScreen text;
  text.write(testing_support::credit);
  const Dots want = dots_of(text);
  int cell = -1;
  for (size_t k = 0; k < want.size(); ++k) {
    if (shown[k] == want[k]) continue;
    const int x = int(k % TextScreen::width), y = int(k / TextScreen::width);
    const int here = y / TextScreen::cell_height * TextScreen::columns + x / TextScreen::cell_width;
    if (y % TextScreen::cell_height < 12 || (cell >= 0 && cell != here)) return false;
    cell = here;
  }
  return true;
}

// The menu entry's full-screen run on a display of its own, with a bus.
struct FullScreen : ::testing::Test {
  void SetUp() override {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(on_path("xdotool")) << "xdotool is needed to find the window and drive it";
    ASSERT_TRUE(on_path("dbus-daemon")) << "dbus-daemon is needed for a session bus";
    dir = testing_support::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    display = std::make_unique<testing_support::VirtualDisplay>(dir, std::vector<std::string>{}, "800x600x24");
    display_name = display->wait_ready(20);
    ASSERT_NE(display_name, "") << read_file(dir + "/xvfb.log");
    bus = std::make_unique<SessionBus>(dir);
    ASSERT_NE(bus->wait_ready(20), "") << read_file(dir + "/bus.log");
    // What a click opens the file with: it logs the activation token it is
    // given and the file.
    fs::create_directories(dir + "/bin");
    const std::string opener = dir + "/bin/xdg-open";
    if (std::FILE* f = std::fopen(opener.c_str(), "w")) {
      std::fprintf(f, "#!/bin/sh\nprintf '%%s %%s\\n' \"$XDG_ACTIVATION_TOKEN\" \"$1\" >> '%s/opened'\n",
                   dir.c_str());
      std::fclose(f);
    }
    fs::permissions(opener, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    env = {"DISPLAY=" + display_name, "SDL_AUDIODRIVER=dummy", bus->variable(),
           "PATH=" + dir + "/bin:" + (path ? path : "/usr/bin:/bin")};
  }
  testing_support::Result x(const std::vector<std::string>& argv) { return run(argv, env, 20); }
  std::string find_window(Background& intro) {
    for (int i = 0; i < 200 && intro.running(); ++i, sleep_ms(50)) {
      std::istringstream ids(x({"xdotool", "search", "--name", "^sunbriar$"}).out);
      std::string window;
      if (ids >> window) return window;
    }
    return "";
  }
  // The files in `folder`, once there are `n` (waiting up to 5 s).
  std::vector<std::string> wait_for_files(const std::string& folder, size_t n) {
    std::vector<std::string> names;
    for (int i = 0; i < 100 && names.size() < n; ++i, sleep_ms(50)) {
      names.clear();
      if (fs::is_directory(folder))
        for (const auto& f : fs::directory_iterator(folder)) names.push_back(f.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir, display_name;
  std::unique_ptr<testing_support::VirtualDisplay> display;
  std::unique_ptr<SessionBus> bus;
  std::vector<std::string> env;
};

// A file: URI as a notification's image: the path, percent-encoded.
std::string file_uri(const std::string& path) {
  std::string uri = "file://";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("-._~/", c)) {
      uri += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  return uri;
}

// PrintScreen (or Pause) on the picture, then on the credit's text screen;
// the notifications they give, if any, and what their clicks open. A body
// that the service reads as markup has its & written as &amp;. With no
// service or no bus nothing more is said than without one.
TEST_F(FullScreen, EachScreenshotIsToldByTheDesktopAndAClickOpensIt) {
  struct Case {
    const char* name;
    std::vector<std::string> service;  // its options; none: no service
    bool no_bus;
    const char* key;  // the first screenshot's
    bool actions, markup, clicked;
  } cases[] = {
      {"a service that offers actions and markup, clicked",
       {"--caps", "actions,body-markup", "--click"},
       false,
       "Print",
       true,
       true,
       true},
      {"a service without actions, and Pause", {"--caps", "body"}, false, "Pause", false, false, false},
      {"no service on the bus", {}, false, "Print", false, false, false},
      {"no bus", {}, true, "Print", false, false, false},
  };
  std::vector<std::string> entry;
  {
    std::istringstream exec(read_file(SUNBRIAR_SOURCE_DIR "/packaging/sunbriar.desktop"));
    for (std::string line; std::getline(exec, line) && entry.empty();)
      if (line.rfind("Exec=", 0) == 0)
        for (std::istringstream words(line.substr(5)); words >> line;) entry.push_back(line);
  }
  ASSERT_EQ(entry, (std::vector<std::string>{"sunbriar", "--show-credit"})) << "the menu's full-screen command";
  testing_support::WindowGrabber grabber(display_name);
  ASSERT_TRUE(grabber.connected());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shots = dir + "/" + std::to_string(&c - cases) + " shots & co";
    bus->stop_service();
    if (!c.service.empty()) {
      ASSERT_TRUE(bus->start_service(c.service)) << read_file(dir + "/service.err");
    }
    std::vector<std::string> e = env;
    if (c.no_bus) e.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/no-bus");
    fs::remove(dir + "/opened");
    const std::string out = dir + "/out", err = dir + "/err";
    Background intro({SUNBRIAR_BINARY, "--show-credit", "--screenshots", shots}, e, out, err);
    const std::string window = find_window(intro);
    ASSERT_NE(window, "") << read_file(err);
    sleep_ms(1200);
    EXPECT_EQ(x({"xdotool", "key", "--window", window, c.key}).exit_code, 0);
    ASSERT_EQ(wait_for_files(shots, 1).size(), 1u) << read_file(err);
    EXPECT_EQ(x({"xdotool", "key", "--window", window, "space"}).exit_code, 0);
    // The credit on screen, then PrintScreen there: the window is grabbed
    // around the key, and the screenshot is one of the screens it showed.
    std::vector<Dots> seen;
    bool credit = false;
    for (int i = 0; i < 200 && (!credit || seen.size() < 10); ++i, sleep_ms(20)) {
      std::vector<uint32_t> grab;
      if (!grabber.grab(std::stoul(window), 800, 600, &grab)) continue;
      const Dots d = dots_shown(grab, 800, 600);
      if (!credit && !is_credit(d)) continue;
      credit = true;
      seen.push_back(d);
      if (seen.size() == 5) {
        EXPECT_EQ(x({"xdotool", "key", "--window", window, "Print"}).exit_code, 0);
      }
    }
    ASSERT_TRUE(credit) << "the credit was not shown";
    const std::vector<std::string> names = wait_for_files(shots, 2);
    ASSERT_EQ(names.size(), 2u) << read_file(err);
    const std::regex frame_shot("sunbriar-\\d{4}(-\\d\\d){5}-frame-\\d{5}\\.png"),
        text_shot("sunbriar-\\d{4}(-\\d\\d){5}-text-screen\\.png");
    EXPECT_TRUE(std::regex_match(names[0], frame_shot)) << names[0];
    ASSERT_TRUE(std::regex_match(names[1], text_shot)) << names[1];
    testing_support::IndexedImage png;
    ASSERT_TRUE(testing_support::read_indexed_png(shots + "/" + names[1], &png));
    ASSERT_EQ(png.width * 1000 + png.height, TextScreen::width * 1000 + TextScreen::height);
    EXPECT_EQ(png.palette, (std::vector<uint8_t>{0, 0, 0, 0xAA, 0xAA, 0xAA}));
    EXPECT_TRUE(is_credit(png.pixels));
    EXPECT_NE(std::find(seen.begin(), seen.end(), png.pixels), seen.end())
        << "the text screen's screenshot is none of the screens shown";

    // The key ends it; its release may find the window gone, and is let go
    // of here, or it would repeat into the next run.
    x({"xdotool", "key", "--window", window, "Return"});
    EXPECT_EQ(intro.wait(10), 0) << read_file(err);
    x({"xdotool", "keyup", "Return"});
    EXPECT_EQ(read_file(err), "sunbriar: saved the frame on screen as " + shots + "/" + names[0] +
                                  "\nsunbriar: saved the text screen as " + shots + "/" + names[1] + "\n");

    std::vector<std::vector<std::string>> notes;
    for (const auto& call : bus->calls())
      if (call.at(0) == "Notify") notes.push_back(call);
    EXPECT_EQ(notes.size(), c.service.empty() ? 0u : 2u);
    std::string opened;
    for (size_t k = 0; k < notes.size(); ++k) {
      SCOPED_TRACE(names[k]);
      const std::string folder =
          c.markup ? shots.substr(0, shots.find('&')) + "&amp;" + shots.substr(shots.find('&') + 1) : shots;
      const std::vector<std::string> want = {"Notify",
                                             "sunbriar",
                                             "0",
                                             "sunbriar",
                                             "Screenshot saved",
                                             names[k] + " in " + folder,
                                             c.actions ? "default=Open" : "",
                                             "desktop-entry=sunbriar|image-path=" + file_uri(shots + "/" + names[k]),
                                             "-1"};
      EXPECT_EQ(notes[k], want);
      opened += "token-" + std::to_string(k + 1) + " " + shots + "/" + names[k] + "\n";
    }
    for (int i = 0; i < 100 && c.clicked && read_file(dir + "/opened") != opened; ++i) sleep_ms(50);
    EXPECT_EQ(read_file(dir + "/opened"), c.clicked ? opened : "");
  }
}

// A service that never answers holds up neither the window (a key right
// after PrintScreen ends the run as soon as ever) nor the end of the run,
// though every call to it would wait seconds before it gives up.
TEST_F(FullScreen, AStuckServiceHoldsUpNeitherTheWindowNorTheEnd) {
  ASSERT_TRUE(bus->start_service({"--stuck"})) << read_file(dir + "/service.err");
  const std::string shots = dir + "/shots", err = dir + "/err";
  Background intro({SUNBRIAR_BINARY, "--screenshots", shots}, env, dir + "/out", err);
  const std::string window = find_window(intro);
  ASSERT_NE(window, "") << read_file(err);
  sleep_ms(1200);
  EXPECT_EQ(x({"xdotool", "key", "--window", window, "Print"}).exit_code, 0);
  ASSERT_EQ(wait_for_files(shots, 1).size(), 1u) << read_file(err);
  const auto pressed = std::chrono::steady_clock::now();
  EXPECT_EQ(x({"xdotool", "key", "--window", window, "space"}).exit_code, 0);
  // The fade-out is half a second; a call to the service may wait 5.
  EXPECT_EQ(intro.wait(4), 0) << read_file(err);
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(4));
  ASSERT_FALSE(bus->calls().empty()) << "the service was never asked";
  EXPECT_EQ(bus->calls()[0], std::vector<std::string>{"GetCapabilities"});
}

// Where nothing could be saved, the notification says so, and why.
TEST_F(FullScreen, AScreenshotNotSavedIsToldWithWhy) {
  ASSERT_TRUE(bus->start_service({"--caps", "actions"})) << read_file(dir + "/service.err");
  {
    std::FILE* f = std::fopen((dir + "/a-file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  const std::string err = dir + "/err";
  Background intro({SUNBRIAR_BINARY, "--screenshots", dir + "/a-file/shots"}, env, dir + "/out", err);
  const std::string window = find_window(intro);
  ASSERT_NE(window, "") << read_file(err);
  sleep_ms(1200);
  EXPECT_EQ(x({"xdotool", "key", "--window", window, "Print"}).exit_code, 0);
  std::vector<std::vector<std::string>> calls;
  for (int i = 0; i < 100 && calls.size() < 2; ++i, sleep_ms(50)) calls = bus->calls();
  EXPECT_EQ(x({"xdotool", "key", "--window", window, "space"}).exit_code, 0);
  EXPECT_EQ(intro.wait(10), 0) << read_file(err);
  ASSERT_EQ(calls.size(), 2u);
  const std::vector<std::string> want = {"Notify",
                                         "sunbriar",
                                         "0",
                                         "sunbriar",
                                         "Screenshot not saved",
                                         dir + "/a-file/shots: Not a directory",
                                         "",
                                         "desktop-entry=sunbriar",
                                         "-1"};
  EXPECT_EQ(calls[1], want);
}

}  // namespace
