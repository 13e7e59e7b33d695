// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// PrintScreen's file: a name that is taken is never replaced; the next free
// one, STEM-2.png upward, is taken instead, and nothing else is left.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "capture/screenshot.h"
#include "tests/support/png_read.h"
#include "tests/support/process.h"
#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;

TEST(Screenshot, ATakenNameIsNeverReplaced) {
  const std::string dir = testing_support::temp_dir("screenshots");
  const std::string stem = "sunbriar-2026-12-19-08-47-12-frame-00105";
  {
    std::FILE* f = std::fopen((dir + "/" + stem + ".png").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("an earlier one", f);
    std::fclose(f);
  }
  uint8_t pixels[64000] = {};
  pc::Dac dac{};
  for (const char* want : {"-2.png", "-3.png"}) {
    std::string name;
    host::Failure why;
    ASSERT_TRUE(capture::save_screenshot(dir, stem, pixels, dac, &name, &why)) << why.message();
    EXPECT_EQ(name, stem + want);
    EXPECT_EQ(testing_support::read_file(dir + "/" + name).substr(1, 3), "PNG");
  }
  EXPECT_EQ(testing_support::read_file(dir + "/" + stem + ".png"), "an earlier one");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

}  // namespace
