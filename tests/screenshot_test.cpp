// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// PrintScreen's file: a name that is taken (by a file, or a link to
// nothing) is never replaced or written through; the next free one,
// STEM-2.png upward, is taken instead, and nothing else is left, on each
// kind of file system a pictures folder may be on (a USB stick's exFAT
// has neither hard links nor unnamed files).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/screenshot.h"
#include "tests/support/mounts.h"
#include "tests/support/png_read.h"
#include "tests/support/process.h"
#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Mounted;

struct Where {
  const char* name;
  std::optional<Mounted::Kind> kind;  // none: the tests' own temporary folder
};

class Screenshot : public testing::TestWithParam<Where> {};

TEST_P(Screenshot, ATakenNameIsNeverReplaced) {
  std::unique_ptr<Mounted> mounted;
  std::string dir = testing_support::temp_dir("screenshots");
  if (GetParam().kind) {
    mounted = std::make_unique<Mounted>(*GetParam().kind, std::string("screenshots-") + GetParam().name);
    if (!mounted->ok()) GTEST_SKIP() << mounted->why_not();
    dir = mounted->path();
  }
  const std::string stem = "sunbriar-2026-12-19-08-47-12-frame-00105";
  {
    std::FILE* f = std::fopen((dir + "/" + stem + ".png").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("an earlier one", f);
    std::fclose(f);
  }
  std::error_code no_links;
  fs::create_symlink(dir + "/nowhere", dir + "/" + stem + "-3.png", no_links);
  uint8_t pixels[64000] = {};
  pc::Dac dac{};
  const char* const taken[] = {"-2.png", no_links ? "-3.png" : "-4.png"};
  for (const char* want : taken) {
    std::string name;
    host::Failure why;
    ASSERT_TRUE(capture::save_screenshot(dir, stem, pixels, dac, &name, &why)) << why.message();
    EXPECT_EQ(name, stem + want);
    EXPECT_EQ(testing_support::read_file(dir + "/" + name).substr(1, 3), "PNG");
  }
  EXPECT_EQ(testing_support::read_file(dir + "/" + stem + ".png"), "an earlier one");
  EXPECT_FALSE(fs::exists(dir + "/nowhere")) << "written through a link";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), no_links ? 3 : 4);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Screenshot,
                         testing::Values(Where{"TheTestsOwnFolder", std::nullopt},
                                         Where{"tmpfs", Mounted::Kind::tmpfs}, Where{"exFAT", Mounted::Kind::exfat},
                                         Where{"overlay", Mounted::Kind::overlay},
                                         Where{"bindfs", Mounted::Kind::bindfs}),
                         [](const testing::TestParamInfo<Where>& param) { return param.param.name; });

}  // namespace
