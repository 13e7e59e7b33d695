// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The host's models of the PC: the port bus, the VGA's retrace and DAC, the
// keyboard buffer, the console's code page and the picture's placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "machine/pc/bus.h"
#include "machine/pc/console.h"
#include "machine/pc/keyboard.h"
#include "frontends/sdl/keymap.h"
#include "machine/pc/machine.h"
#include "view/picture_fit.h"
#include "view/argb.h"
#include "view/changes.h"
#include "view/damage.h"
#include "view/picture_converter.h"
#include "view/sharp_scaler.h"
#include "machine/pc/vga.h"
#include "intro/display.h"
#include "tests/intro_fixture.h"
#include "platform/platform.h"

namespace {

TEST(Bus, UnclaimedPortsReadAsAnEmptyBus) {
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  pc::Bus bus;
  bus.attach(&vga);
  for (uint16_t p : {0x000, 0x220, 0x300, 0x3C6, 0xFFFF}) EXPECT_EQ(bus.in8(p), 0xFF) << p;
  EXPECT_TRUE(bus.interrupts_enabled());
  const uint16_t was = bus.interrupts_off();
  EXPECT_EQ(was, 1);
  EXPECT_EQ(bus.interrupts_off(), 0);
  bus.interrupts_restore(was);
  EXPECT_TRUE(bus.interrupts_enabled());
}

TEST(Vga, DacTakesThreeComponentsPerColourAndKeepsSixBits) {
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  vga.out8(0x3C8, 254);
  for (uint8_t v : {1, 2, 3, 4, 5, 0xFF}) vga.out8(0x3C9, v);
  EXPECT_EQ(vga.dac()[254 * 3 + 0], 1);
  EXPECT_EQ(vga.dac()[254 * 3 + 2], 3);
  EXPECT_EQ(vga.dac()[255 * 3 + 0], 4);
  EXPECT_EQ(vga.dac()[255 * 3 + 2], 0x3F);
  vga.out8(0x3C9, 9);  // the index wraps to colour 0
  EXPECT_EQ(vga.dac()[0], 9);
  vga.out8(0x3C7, 254);
  EXPECT_EQ(vga.in8(0x3C9), 1);
  EXPECT_EQ(vga.in8(0x3C9), 2);
}

TEST(Vga, ModeSetClearsTheScreen) {
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  std::vector<uint8_t> src(64000, 7);
  vga.set_mode(vga_graphics_mode);
  vga.screen_copy(src.data());
  EXPECT_EQ(vga.screen()[63999], 7);
  vga.set_mode(vga_graphics_mode);
  EXPECT_EQ(vga.screen()[63999], 0);
}

// Given the places to write its pictures, the VGA writes each new one (a
// frame, the screen a mode set clears) into the next and shows it there,
// and leaves the one it showed before as it was.
TEST(Vga, WritesEachNewPictureWhereTheHostPlacesIt) {
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  std::vector<std::vector<uint8_t>> places(3, std::vector<uint8_t>(64000, 0xEE));
  size_t next = 0;
  vga.set_screen_memory([&] { return places[next++ % places.size()].data(); });
  std::vector<const uint8_t*> shown;
  vga.on_scanout([&](const pc::Scanout& s) { shown.push_back(s.pixels); });
  vga.set_mode(vga_graphics_mode);
  std::vector<uint8_t> src(64000, 7);
  vga.screen_copy(src.data());
  src.assign(64000, 9);
  vga.screen_copy(src.data());
  ASSERT_EQ(shown.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(shown[i], places[i].data()) << i;
  EXPECT_EQ(vga.screen(), places[2].data());
  EXPECT_EQ(places[0], std::vector<uint8_t>(64000, 0));
  EXPECT_EQ(places[1], std::vector<uint8_t>(64000, 7));
  EXPECT_EQ(places[2], std::vector<uint8_t>(64000, 9));
}

TEST(Vga, ModeSetLoadsTheBiosPalette) {
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  vga.out8(0x3C8, 0);
  for (int i = 0; i < 768; ++i) vga.out8(0x3C9, 0x15);
  vga.set_mode(vga_graphics_mode);
  // Spot checks across the table's parts: EGA colours, the grey ramp, the
  // three intensities of the hue wheels, the blacks at the end.
  struct Entry {
    int index, r, g, b;
  };
  for (const Entry e : {Entry{0, 0, 0, 0},
                        {1, 0, 0, 42},
                        {6, 42, 21, 0},
                        {15, 63, 63, 63},
                        {17, 5, 5, 5},
                        {31, 63, 63, 63},
                        {32, 0, 0, 63},
                        {49, 0, 63, 16},
                        {103, 45, 49, 63},
                        {104, 0, 0, 28},
                        {175, 20, 22, 28},
                        {176, 0, 0, 16},
                        {247, 11, 12, 16},
                        {248, 0, 0, 0},
                        {255, 0, 0, 0}}) {
    SCOPED_TRACE("colour " + std::to_string(e.index));
    EXPECT_EQ(vga.dac()[e.index * 3 + 0], e.r);
    EXPECT_EQ(vga.dac()[e.index * 3 + 1], e.g);
    EXPECT_EQ(vga.dac()[e.index * 3 + 2], e.b);
  }
  // Text mode leaves the DAC as it was.
  vga.out8(0x3C8, 200);
  vga.out8(0x3C9, 1);
  vga.set_mode(vga_text_mode);
  EXPECT_EQ(vga.dac()[200 * 3], 1);
}

// wait_retrace against the model, on a virtual clock.
struct Retrace : ::testing::Test {
  pc::Machine machine{pc::MachineConfig{true, std::nullopt, 0, nullptr}};
  pc::Machine::Scope scope{machine};
  uint64_t now() { return machine.clock().now_ns(); }
};

TEST_F(Retrace, FramesComeAtTheModesRefreshRate) {
  wait_retrace();
  const uint64_t first = now();
  EXPECT_TRUE(pc::Vga::in_retrace(first));
  EXPECT_EQ(first, pc::Vga::retrace_start_ns(1));
  EXPECT_NEAR(double(first), 412.0 * 800 / 25.175e6 * 1e9, 1.0);
  for (int i = 0; i < 7008; ++i) wait_retrace();  // about 100 s
  const double rate = 7008.0 / (double(now() - first) / 1e9);
  EXPECT_NEAR(rate, 70.086, 0.0005);
  EXPECT_EQ(machine.vga().retraces(), 7009u);
}

TEST_F(Retrace, CalledDuringARetraceItWaitsForTheNext) {
  wait_retrace();
  const uint64_t t1 = now();
  wait_retrace();  // the retrace is still on: wait for its end, then the next one
  const uint64_t t2 = now();
  EXPECT_NEAR(double(t2 - t1), 1e9 / 70.086, 1000.0);
  EXPECT_EQ(machine.vga().retraces(), 2u);
}

TEST_F(Retrace, RetraceLastsTwoLines) {
  wait_retrace();
  const uint64_t start = now();
  // Poll as a program would: the bit stays set for 64 us and then clears.
  while (port_in8(0x3DA) & 8) {
  }
  EXPECT_NEAR(double(now() - start), 2 * 800 / 25.175e6 * 1e9, 1.0);
}

TEST(Keyboard, BufferHoldsFifteenKeystrokesOldestFirst) {
  pc::Keyboard k;
  EXPECT_FALSE(k.waiting());
  for (uint16_t i = 1; i <= 16; ++i) EXPECT_EQ(k.push(i), i <= 15) << i;
  EXPECT_TRUE(k.waiting());
  EXPECT_EQ(k.read(), 1);
  EXPECT_EQ(k.size(), 14u);
}

// A host whose intro cannot block (a browser page) waits its own way.
TEST(Keyboard, ReadCallsTheWaiterUntilAKeystrokeComes) {
  pc::Keyboard k;
  int waits = 0;
  k.set_waiter([&] {
    if (++waits == 3) k.push(0x1C0D);
  });
  EXPECT_EQ(k.read(), 0x1C0D);
  EXPECT_EQ(waits, 3);
  k.push(0x3920);
  EXPECT_EQ(k.read(), 0x3920);  // one was there: no wait
  EXPECT_EQ(waits, 3);
}

// A host's own clock in place of the machine's: the intro waits on it alone.
TEST(Machine, RunsOnAClockOfTheHostsOwn) {
  struct Stepping final : pc::Clock {
    uint64_t now = 0, sleeps = 0;
    uint64_t now_ns() const override { return now; }
    void sleep_until(uint64_t t) override {
      ++sleeps;
      now = std::max(now, t);
    }
  } clock;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  pc::MachineConfig config{false, std::nullopt, 1, out};
  config.clock = &clock;
  pc::Machine m(config);
  EXPECT_EQ(&m.clock(), &clock);
  EXPECT_EQ(m.run(intro_program), 0);
  std::fclose(out);
  EXPECT_EQ(m.vga().retraces(), 99u);  // the key at frame 1: 65 + 34 frames
  EXPECT_EQ(clock.now, pc::Vga::retrace_start_ns(99));
  // Each wait: to the end of the retrace the last frame began in, then to the
  // next one's start; the first finds no retrace under way.
  EXPECT_EQ(clock.sleeps, 2u * 99 - 1);
}

TEST(Keymap, OnlyKeysThatGiveAKeystrokeOnAPcCount) {
  struct Case {
    SDL_Scancode key;
    uint16_t mod, keystroke;
  };
  for (const Case c : {Case{SDL_SCANCODE_SPACE, 0, 0x3920},
                       {SDL_SCANCODE_A, 0, 0x1E61},
                       {SDL_SCANCODE_A, KMOD_LSHIFT, 0x1E41},
                       {SDL_SCANCODE_A, KMOD_CAPS, 0x1E41},
                       {SDL_SCANCODE_C, KMOD_LCTRL, 0x2E03},
                       {SDL_SCANCODE_X, KMOD_LALT, 0x2D00},
                       {SDL_SCANCODE_RETURN, 0, 0x1C0D},
                       {SDL_SCANCODE_ESCAPE, 0, 0x011B},
                       {SDL_SCANCODE_F1, 0, 0x3B00},
                       {SDL_SCANCODE_UP, 0, 0x4800},
                       {SDL_SCANCODE_1, KMOD_RSHIFT, 0x0221},
                       {SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, 0},
                       {SDL_SCANCODE_RCTRL, KMOD_RCTRL, 0},
                       {SDL_SCANCODE_LALT, KMOD_LALT, 0},
                       {SDL_SCANCODE_CAPSLOCK, 0, 0},
                       {SDL_SCANCODE_NUMLOCKCLEAR, 0, 0},
                       {SDL_SCANCODE_SCROLLLOCK, 0, 0},
                       {SDL_SCANCODE_LGUI, 0, 0},
                       {SDL_SCANCODE_PRINTSCREEN, 0, 0},
                       {SDL_SCANCODE_NONUSBACKSLASH, 0, 0x565C},
                       {SDL_SCANCODE_NONUSBACKSLASH, KMOD_LSHIFT, 0x567C}}) {
    SCOPED_TRACE(SDL_GetScancodeName(c.key));
    EXPECT_EQ(sdl::pc_keystroke(c.key, c.mod), c.keystroke);
  }
}

TEST(Console, CodePage437ComesOutAsUtf8) {
  EXPECT_EQ(pc::cp437_to_utf8(0xFE), "\xE2\x96\xA0");  // ■
  EXPECT_EQ(pc::cp437_to_utf8(0x82), "\xC3\xA9");      // é
  EXPECT_EQ(pc::cp437_to_utf8(0xB0), "\xE2\x96\x91");  // ░
  EXPECT_EQ(pc::cp437_to_utf8(0xFF), "\xC2\xA0");
  EXPECT_EQ(pc::cp437_to_utf8(0x01), "\xE2\x98\xBA");  // ☺
  EXPECT_EQ(pc::cp437_to_utf8('\r'), "\r");
  EXPECT_EQ(pc::cp437_to_utf8('\n'), "\n");
  EXPECT_EQ(pc::cp437_to_utf8('A'), "A");
  std::FILE* f = std::tmpfile();
  pc::Console c(f);
  EXPECT_TRUE(c.print("ab$cd"));
  std::rewind(f);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 2u);
  EXPECT_STREQ(buf, "ab");
  std::fclose(f);
}

TEST(Placement, PictureKeepsItsShapeInAnyWindow) {
  struct Case {
    int w, h;
    view::Rect r;
  };
  for (const Case c : {Case{640, 480, {0, 0, 640, 480}},
                       {1920, 1080, {240, 0, 1440, 1080}},
                       {1280, 1024, {0, 32, 1280, 960}},
                       {320, 240, {0, 0, 320, 240}},
                       {1000, 300, {300, 0, 400, 300}}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const view::Rect r = view::fit_picture(c.w, c.h);
    EXPECT_EQ(r.x, c.r.x);
    EXPECT_EQ(r.y, c.r.y);
    EXPECT_EQ(r.w, c.r.w);
    EXPECT_EQ(r.h, c.r.h);
  }
}

TEST(Placement, SharpEnlargementBlendsOnlyAtPixelEdges) {
  // A checkerboard of two colours, enlarged to 640x480: columns double
  // exactly; rows are 2.4 screen rows each, so only the screen rows that a
  // picture row's edge crosses mix the two colours.
  std::vector<uint8_t> px(64000);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) px[size_t(y * 320 + x)] = uint8_t((x + y) & 1);
  uint32_t pal[256] = {};
  pal[0] = 0xFF000000;
  pal[1] = 0xFFFFFFFF;
  view::SharpScaler s;
  s.configure(640, 480);
  std::vector<uint32_t> out(640 * 480);
  s.render(px.data(), pal, out.data(), 640);
  int mixed_rows = 0;
  for (int y = 0; y < 480; ++y) {
    bool mixed = false;
    for (int x = 0; x < 640; ++x) {
      const uint32_t p = out[size_t(y * 640 + x)];
      if (p != pal[0] && p != pal[1]) mixed = true;
      // Horizontally exact: screen columns 2x and 2x+1 are equal.
      if (x % 2 == 1) {
        ASSERT_EQ(p, out[size_t(y * 640 + x - 1)]);
      }
    }
    mixed_rows += mixed;
    // The centre row of each picture row is its own colour.
    const int src = int(std::floor((y + 0.5) / 2.4));
    if (std::floor(2.4 * src + 1.2) == y) {
      ASSERT_EQ(out[size_t(y * 640)], pal[size_t(src & 1)]) << y;
    }
  }
  EXPECT_GT(mixed_rows, 0);
  EXPECT_LT(mixed_rows, 200);  // at most one screen row per picture row edge
  // At twice the size in both directions nothing blends at all.
  s.configure(640, 400);
  std::vector<uint32_t> out2(640 * 400);
  s.render(px.data(), pal, out2.data(), 640);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) ASSERT_EQ(out2[size_t(y * 640 + x)], pal[size_t(((x / 2) + (y / 2)) & 1)]);
}

}  // namespace

namespace {

TEST(Placement, RedrawingOnlyTheChangesGivesTheWholeRedraw) {
  // Two pictures that differ in scattered runs, at several window sizes:
  // drawing the first and then only the changes must equal drawing the
  // second outright, in the window's framebuffer and in the 320x200 texture.
  std::vector<uint8_t> a(64000), b;
  uint32_t state = 1;
  auto next = [&] {
    return state = state * 1664525u + 1013904223u;
  };
  for (auto& p : a) p = uint8_t(next() >> 29);
  b = a;
  for (int i = 0; i < 300; ++i) {
    const size_t at = next() % 63990, len = 1 + next() % 9;
    for (size_t k = 0; k < len; ++k) b[at + k] = uint8_t(next() >> 29);
  }
  pc::Dac dac{};
  for (size_t i = 0; i < dac.size(); ++i) dac[i] = uint8_t(next() & 63);
  uint32_t pal[256];
  view::dac_to_argb(dac, pal);
  for (const auto& [w, h] : {std::pair{640, 480}, {1000, 750}, {333, 250}, {1440, 1080}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    view::SharpScaler s;
    s.configure(w, h);
    std::vector<uint32_t> whole(size_t(w) * size_t(h)), changed(whole.size());
    s.render(b.data(), pal, whole.data(), w);
    s.render(a.data(), pal, changed.data(), w);
    view::RowSpans spans;
    view::changed_spans(a.data(), b.data(), &spans);
    ASSERT_TRUE(spans.any());
    // Every window pixel that differs between the two lies in a damaged
    // rectangle, however few rectangles are allowed.
    std::vector<uint32_t> before = changed;
    s.render_changes(b.data(), pal, spans, changed.data(), w);
    EXPECT_TRUE(whole == changed);
    for (const int max : {64, 3, 1}) {
      SCOPED_TRACE("at most " + std::to_string(max) + " rectangles");
      std::vector<view::Rect> rects(static_cast<size_t>(max));
      const int n = view::damage(s, spans, rects.data(), max);
      ASSERT_GT(n, 0);
      ASSERT_LE(n, max);
      std::vector<bool> covered(whole.size());
      for (int i = 0; i < n; ++i) {
        const view::Rect& r = rects[size_t(i)];
        ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= w && r.y + r.h <= h);
        for (int y = r.y; y < r.y + r.h; ++y)
          for (int x = r.x; x < r.x + r.w; ++x) covered[size_t(y) * size_t(w) + size_t(x)] = true;
      }
      size_t missed = 0;
      for (size_t i = 0; i < whole.size(); ++i) missed += whole[i] != before[i] && !covered[i];
      EXPECT_EQ(missed, 0u);
    }
    // Changes within a block of the picture damage only the block's part of
    // the window, give or take a blended pixel.
    std::vector<uint8_t> c = b;
    for (int y = 100; y < 120; ++y)
      for (int x = 60; x < 80; x += 3) c[size_t(y * 320 + x)] ^= 1;
    view::changed_spans(b.data(), c.data(), &spans);
    view::Rect rects[64];
    const int n = view::damage(s, spans, rects, 64);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
      const view::Rect& r = rects[i];
      EXPECT_GE(r.x, 60 * w / 320 - 1);
      EXPECT_LE(r.x + r.w, (80 * w + 319) / 320 + 1);
      EXPECT_GE(r.y, 100 * h / 200 - 1);
      EXPECT_LE(r.y + r.h, (120 * h + 199) / 200 + 1);
    }
  }
  std::vector<uint32_t> whole(64000), changed(64000);
  view::indexed_to_argb(b.data(), pal, whole.data());
  view::PictureConverter c;
  EXPECT_TRUE(c.update(a.data(), dac, changed.data()));
  EXPECT_TRUE(c.update(b.data(), dac, changed.data()));
  EXPECT_TRUE(whole == changed);
  EXPECT_FALSE(c.update(b.data(), dac, changed.data()));
}

TEST(Placement, NewColoursRedrawThePixelsTheyRecolour) {
  // A step of a fade changes some colours and leaves others: redrawing what
  // the tracker says changed must give the whole redraw in the new colours,
  // in the window's framebuffer and in the 320x200 texture, with the
  // picture's indices changed too or not.
  std::vector<uint8_t> a(64000);
  uint32_t state = 3;
  auto next = [&] {
    return state = state * 1664525u + 1013904223u;
  };
  for (int y = 0; y < 200; ++y)  // blocks of 20x25 pixels, a colour each
    for (int x = 0; x < 320; ++x) a[size_t(y * 320 + x)] = uint8_t(y / 25 * 16 + x / 20);
  pc::Dac before{}, after{};
  for (size_t i = 0; i < before.size(); ++i) before[i] = uint8_t(next() & 63);
  after = before;
  for (const int c : {3, 41, 100}) after[size_t(c) * 3 + 1] ^= 5;
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "indices changed too" : "same indices");
    std::vector<uint8_t> b = a;
    if (moved)
      for (int i = 0; i < 50; ++i) b[next() % 64000] = uint8_t(next() >> 25);
    view::ChangeTracker t;
    ASSERT_EQ(t.update(a.data(), before), view::ChangeTracker::Change::all);
    view::SharpScaler s;
    s.configure(1000, 750);
    std::vector<uint32_t> drawn(1000 * 750), whole(drawn.size());
    s.render(a.data(), t.argb(), drawn.data(), 1000);
    ASSERT_EQ(t.update(b.data(), after), view::ChangeTracker::Change::some);
    EXPECT_LT(t.spans().pixels(), 64000 / 8);  // three blocks, and what moved
    s.render_changes(b.data(), t.argb(), t.spans(), drawn.data(), 1000);
    uint32_t pal[256];
    view::dac_to_argb(after, pal);
    s.render(b.data(), pal, whole.data(), 1000);
    EXPECT_TRUE(drawn == whole);
    EXPECT_EQ(t.update(b.data(), after), view::ChangeTracker::Change::none);
    std::vector<uint32_t> texture(64000), expected(64000);
    view::PictureConverter c;
    c.update(a.data(), before, texture.data());
    EXPECT_TRUE(c.update(b.data(), after, texture.data()));
    view::indexed_to_argb(b.data(), pal, expected.data());
    EXPECT_TRUE(texture == expected);
  }
}

TEST(Placement, DamageComesInBandsAsTheXServerTakesThemForAClip) {
  // The processor's presenter hands the damaged rectangles to the X server
  // as the clip of one request, declared banded: in bands of rows, those of
  // a band sharing top and height, in order across and apart, the bands in
  // order down and apart. Scattered changes of all sizes, at several window
  // sizes and limits on the count.
  uint32_t state = 7;
  auto next = [&] {
    return state = state * 1664525u + 1013904223u;
  };
  std::vector<uint8_t> a(64000);
  for (auto& p : a) p = uint8_t(next() >> 29);
  for (const auto& [w, h] : {std::pair{640, 480}, {1024, 768}, {333, 250}, {1920, 1440}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    view::SharpScaler s;
    s.configure(w, h);
    for (const int changes : {1, 40, 600, 6000}) {
      std::vector<uint8_t> b = a;
      for (int i = 0; i < changes; ++i) b[next() % 64000] ^= 1;
      view::RowSpans spans;
      view::changed_spans(a.data(), b.data(), &spans);
      for (const int max : {256, 20, 1}) {
        SCOPED_TRACE(std::to_string(changes) + " changes, at most " + std::to_string(max));
        std::vector<view::Rect> r(static_cast<size_t>(max));
        const int n = view::damage(s, spans, r.data(), max);
        ASSERT_GT(n, 0);
        ASSERT_LE(n, max);
        for (int i = 0; i < n; ++i) {
          ASSERT_TRUE(r[size_t(i)].w > 0 && r[size_t(i)].h > 0);
          if (i == 0) continue;
          const view::Rect& p = r[size_t(i) - 1];
          const view::Rect& q = r[size_t(i)];
          if (q.y == p.y) {
            EXPECT_EQ(q.h, p.h) << i;
            EXPECT_GT(q.x, p.x + p.w) << i;
          } else {
            EXPECT_GE(q.y, p.y + p.h) << i;
          }
        }
      }
    }
  }
}

}  // namespace

#include "machine/pc/card_device.h"

namespace {

TEST(CardDevice, AWriteIsHeardFromTheSampleItWasMadeAt) {
  pc::VirtualClock clock;
  pc::CardDevice card(clock, 0x220);
  card.enable_recording(41160 * 2);
  auto reg8 = [&](uint8_t r, uint8_t v) {
    card.out8(0x323, r);
    card.out8(0x325, v);
  };
  auto reg16 = [&](uint8_t r, uint16_t v) {
    card.out8(0x323, r);
    card.out16(0x324, v);
  };
  reg8(0x4C, 0);
  reg8(0x4C, 1);
  reg8(0x0E, 0xCE);  // 15 voices: 41,160 Hz
  for (uint32_t a = 0; a < 257; ++a) {
    reg16(0x43, uint16_t(a));
    reg8(0x44, 0);
    card.out8(0x327, 0x7F);
  }
  card.out8(0x322, 1);
  reg16(0x0A, 0);
  reg16(0x0B, 0);
  reg16(0x02, 0);
  reg16(0x03, 0);
  reg16(0x04, 2);
  reg16(0x05, 0);
  reg16(0x09, 0);
  reg8(0x0C, 8);
  reg8(0x00, 8);
  reg16(0x01, 294);
  reg8(0x4C, 3);
  // 100 ms in, the volume goes up; 200 ms in the recording ends.
  clock.sleep_until(100'000'000);
  reg16(0x09, 60000);
  card.run_until(200'000'000);
  std::vector<int16_t> s(41160 * 4);
  const size_t n = card.take_recorded(s.data(), s.size() / 2);
  ASSERT_EQ(n, 8232u);  // 0.2 s at 41,160 Hz
  size_t first = n;
  for (size_t i = 0; i < n; ++i)
    if (s[i * 2] != 0) {
      first = i;
      break;
    }
  EXPECT_EQ(first, 4116u);  // exactly 0.1 s
  EXPECT_NE(s[(n - 1) * 2], 0);
}

}  // namespace

namespace {

// The bus's thread keeps the card over a run of accesses; the audio thread's
// take of the log never waits for it, and once the bus turns to another port
// the next take has the card render up to the present moment, and brings
// every access in order with the position it was made at.
TEST(CardDevice, TakingTheLogNeverWaitsForARunOfAccessesAndBringsThemInPlace) {
  pc::VirtualClock clock;
  pc::CardDevice card(clock, 0x220);
  pc::Bus bus;
  bus.attach(&card);
  card.start_log();
  const unsigned rate = card.mixing_rate();
  std::vector<pc::CardAccess> log;
  uint64_t now = 0;
  const auto take_elsewhere = [&] {
    std::atomic<bool> done{false};
    bool took = false;
    std::thread audio([&] {
      took = card.take_log(log, &now);
      done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
      ADD_FAILURE() << "the take waited for the bus's thread";
      bus.release();
    }
    audio.join();
    return took;
  };
  bus.out8(0x323, 0x4C);  // a run of accesses begins
  clock.sleep_until(1'000'000);
  bus.out8(0x325, 0x01);  // heard: made at the first millisecond
  EXPECT_FALSE(take_elsewhere());
  bus.in8(0x300);  // the bus turns to a port nobody answers
  ASSERT_TRUE(take_elsewhere());
  EXPECT_NEAR(double(now), rate / 1000.0, 1.0);  // the card rendered to the present moment
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].port, 0x323);
  EXPECT_EQ(log[0].tick, 0u);  // not heard: the card was not brought up to date for it
  EXPECT_EQ(log[1].port, 0x325);
  EXPECT_EQ(log[1].value, 0x01);
  EXPECT_EQ(log[1].kind, pc::CardAccess::write8);
  EXPECT_EQ(log[1].tick, now);
  // What was taken is gone from the log; a take with nothing new brings nothing.
  log.clear();
  ASSERT_TRUE(take_elsewhere());
  EXPECT_TRUE(log.empty());
}

}  // namespace
