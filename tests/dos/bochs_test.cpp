// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// SUNBRIAR.COM in Bochs, which enforces real mode's 64 KB segment limits
// (DOSBox does not): a build whose data segments lacked their 4 GB limits
// would fault here. There is no DOS to boot, so the floppy holds a loader of
// our own (tests/dos/loader.asm) that starts the program behind a PSP, serves
// its DOS calls, presses a key at a set frame and reports on the debug port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dos/native.h"
#include "tests/support/png_read.h"
#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/virtual_display.h"

namespace {

using testing_support::read_file;
using testing_support::temp_dir;

// The loader's report: its "@@ " lines, keyword first.
struct Report {
  std::vector<std::pair<std::string, std::string>> lines;
  std::string log;  // all the emulator said, for messages

  bool has(const std::string& key) const { return !all(key).empty(); }
  // The rest of every line with this keyword, in order.
  std::vector<std::string> all(const std::string& key) const {
    std::vector<std::string> v;
    for (const auto& [k, rest] : lines)
      if (k == key) v.push_back(rest);
    return v;
  }
  std::string one(const std::string& key) const {
    const auto v = all(key);
    if (v.size() == 1) return v[0];
    std::string count = "(";
    count += std::to_string(v.size());
    count += " lines)";
    return count;
  }
  // Every line but the bulky ones, for failure messages.
  std::string summary() const {
    std::string s;
    for (const auto& [k, rest] : lines)
      s += "\n  " + k + " " + (k == "screen" || k == "dac" ? std::to_string(rest.size() / 2) + " bytes" : rest);
    return s.empty() ? "\n  (no report)\n" + log.substr(0, 2000) : s;
  }
};

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

Report parse(const std::string& out) {
  Report r;
  r.log = out;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("@@ ", 0) != 0) continue;
    const size_t space = line.find(' ', 3);
    if (space == std::string::npos)
      r.lines.emplace_back(line.substr(3), "");
    else
      r.lines.emplace_back(line.substr(3, space - 3), line.substr(space + 1));
  }
  return r;
}

class Bochs : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing_support::on_path("bochs")) return;
    dir_ = new std::string(temp_dir("bochs"));
    display_ = new testing_support::VirtualDisplay(*dir_);
    name_ = new std::string(display_->wait_ready(20));
    native_ = new dos_tests::NativeRun(dos_tests::run_native(BOCHS_KEY_FRAME, false, *dir_ + "/native"));
  }
  static void TearDownTestSuite() {
    delete native_;
    delete name_;
    delete display_;
    delete dir_;
    native_ = nullptr;
    name_ = nullptr;
    display_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!testing_support::on_path("bochs")) GTEST_SKIP() << "Bochs is not installed (apt-get install bochs bochs-x)";
    ASSERT_NE(*name_, "") << "Xvfb did not start: " << read_file(*dir_ + "/xvfb.log");
    ASSERT_EQ(native_->why, "");
  }

  // Boots the floppy image in Bochs and returns the loader's report.
  static Report boot(const std::string& image, const std::string& name) {
    const std::string dir = *dir_ + "/" + name;
    std::filesystem::create_directories(dir);
    const std::string rc = dir + "/bochsrc", commands = dir + "/commands";
    std::ostringstream conf;
    conf << "megs: 16\n"
         << "romimage: file=" BOCHS_BIOS "\n"
         << "vgaromimage: file=" VGA_BIOS "\n"
         << "floppya: 1_44=" << image << ", status=inserted, write_protected=1\n"
         << "boot: floppy\n"
         << "display_library: x\n"
         << "log: " << dir << "/bochs.log\n"
         << "panic: action=fatal\n"
         << "error: action=report\n"
         << "info: action=ignore\n"
         << "debug: action=ignore\n"
         << "port_e9_hack: enabled=1\n"
         // Emulated time follows the instructions, so a run is the same
         // every time; 10 million a second leaves each frame room to spare.
         // A triple fault stops the emulator instead of rebooting the floppy.
         << "cpu: ips=10000000, reset_on_triple_fault=0\n"
         << "clock: sync=none, time0=946684800\n"
         << "speaker: enabled=0\n";
    std::ofstream(rc) << conf.str();
    // Bochs starts in its debugger: go on, and quit when the machine stops.
    std::ofstream(commands) << "c\nquit\n";
    const testing_support::Result r =
        testing_support::run({"bochs", "-q", "-f", rc, "-rc", commands}, {"DISPLAY=" + *name_}, 90);
    return parse(r.out);
  }

  // A whole run with the key at BOCHS_KEY_FRAME: what the loader saw of
  // the screen and the palette then equals the native frame, the credit is
  // the native one, and the program ends cleanly.
  static void expect_whole_run(const Report& r) {
    SCOPED_TRACE(r.summary());
    EXPECT_FALSE(r.has("fault"));
    EXPECT_FALSE(r.has("unsupported"));
    EXPECT_EQ(r.one("frame"), std::to_string(BOCHS_KEY_FRAME));
    const testing_support::IndexedImage& want = native_->frames.at(BOCHS_KEY_FRAME - 1);
    const std::string screen = from_hex(r.one("screen"));
    ASSERT_EQ(screen.size(), 64000u);
    size_t differ = 0;
    for (size_t i = 0; i < screen.size(); ++i) differ += uint8_t(screen[i]) != want.pixels[i];
    EXPECT_EQ(differ, 0u) << "pixels of the screen differ from the native frame";
    const std::string dac = from_hex(r.one("dac"));
    ASSERT_EQ(dac.size(), 768u);
    std::string wrong;
    for (size_t c = 0; c < 768; ++c)
      if (dos_tests::expand6(uint8_t(dac[c])) != want.palette[c] && wrong.size() < 200)
        wrong += " colour " + std::to_string(c / 3) + "." + std::to_string(c % 3);
    EXPECT_EQ(wrong, "") << "the DAC differs from the native frame's palette";
    EXPECT_EQ(from_hex(r.one("print")), dos_tests::to_cp437(native_->out)) << "not the native build's credit";
    EXPECT_FALSE(r.has("write")) << "nothing but the credit is printed";
    EXPECT_EQ(r.one("exit"), "00");
    EXPECT_TRUE(r.has("vectors")) << "the program never ended";
    EXPECT_EQ(r.one("vectors"), "restored");
    EXPECT_EQ(r.one("mode"), "03");
    EXPECT_EQ(r.one("keys-left"), "0") << "the key that ended the loop is taken out of the buffer";
    EXPECT_TRUE(r.has("end"));
  }

  static std::string* dir_;
  static testing_support::VirtualDisplay* display_;
  static std::string* name_;
  static dos_tests::NativeRun* native_;
};
std::string* Bochs::dir_ = nullptr;
testing_support::VirtualDisplay* Bochs::display_ = nullptr;
std::string* Bochs::name_ = nullptr;
dos_tests::NativeRun* Bochs::native_ = nullptr;

TEST_F(Bochs, RunsToTheEndWithTheNativeFrameOnTheScreen) {
  expect_whole_run(boot(BOCHS_IMAGE_DIR "/run.img", "run"));
}

// A memory manager's block move inside an interrupt reloads the segment
// registers in protected mode, which sets their limits back to 64 KB; the
// program's fault handler gives the 4 GB back and the run goes on unchanged.
TEST_F(Bochs, GivesBackSegmentLimitsThatAnInterruptReset) {
  const Report r = boot(BOCHS_IMAGE_DIR "/reset.img", "reset");
  EXPECT_EQ(r.one("limits-reset"), std::to_string(BOCHS_RESET_AT)) << r.summary();
  expect_whole_run(r);
}

struct Refusal {
  const char* what;
  const char* image;
  const char* message_start;
  const char* message_end;
  int more_than_kb;  // the message's figure of kilobytes must exceed this (0: no figure)
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

class BochsRefusal : public Bochs, public testing::WithParamInterface<Refusal> {};

// Where the program cannot work it says why on standard error (handle 2),
// prints no credit and ends with exit code 1, before touching the machine.
TEST_P(BochsRefusal, SaysWhyOnStandardErrorAndEndsWithCode1) {
  const Refusal& c = GetParam();
  const Report r = boot(std::string(BOCHS_IMAGE_DIR "/") + c.image, c.image);
  SCOPED_TRACE(r.summary());
  EXPECT_FALSE(r.has("fault"));
  EXPECT_FALSE(r.has("unsupported"));
  EXPECT_FALSE(r.has("print"));
  ASSERT_EQ(r.all("write").size(), 1u);
  const std::string write = r.one("write");
  ASSERT_EQ(write.substr(0, 3), "02 ") << "not standard error";
  const std::string message = from_hex(write.substr(3));
  EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
  EXPECT_TRUE(message.ends_with(c.message_end)) << message;
  if (c.more_than_kb > 0) {
    const int kb = std::atoi(message.c_str() + std::strlen(c.message_start));
    EXPECT_GT(kb, c.more_than_kb) << message;
    EXPECT_LE(kb, 640) << message;
  }
  EXPECT_EQ(r.one("exit"), "01");
  EXPECT_FALSE(r.has("frame")) << "the intro ran";
  EXPECT_TRUE(r.has("end"));
}

INSTANTIATE_TEST_SUITE_P(Machine, BochsRefusal,
                         testing::Values(Refusal{"Virtual8086Mode", "v86.img",
                                                 "SUNBRIAR cannot run in virtual 8086 mode",
                                                 "DOS window of another system.\r\n", 0},
                                         // The loader gives the program 64 KB from its PSP on.
                                         Refusal{"TooLittleMemory", "lowmem.img", "SUNBRIAR needs ",
                                                 " KB of free conventional memory.\r\n", 64}),
                         [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.what); });

}  // namespace
