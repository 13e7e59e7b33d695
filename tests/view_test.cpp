// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The picture on the processor: its place in any window, the sharp
// enlargement, the redraw of only what changed, and the damaged rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "machine/pc/vga.h"
#include "view/argb.h"
#include "view/changes.h"
#include "view/damage.h"
#include "view/picture_converter.h"
#include "view/picture_fit.h"
#include "view/sharp_scaler.h"

namespace {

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
