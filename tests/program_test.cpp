// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The program as a user runs it: the real binary, headless, on its command
// line, its standard output, the frames it captures and the sound it records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <ostream>
#include <set>
#include <string>
#include <vector>
#include <thread>
#include <chrono>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include "picture/picture.h"
#include "machine/pc/vga.h"
#include "tests/support/mounts.h"
#include "tests/support/png_read.h"
#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/wav_read.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::read_wav;
using testing_support::Result;
using testing_support::run;
using testing_support::temp_dir;
using testing_support::Wav;


using testing_support::credit;

using testing_support::sunbriar;

// --- Time ----------------------------------------------------------------------
// The VGA's dot clock is 25.175 MHz; a frame is 359200 dots and its vertical
// retrace starts 329600 dots in. A nanosecond count is rounded up.
uint64_t retrace_ns(uint64_t n) {
  const uint64_t dot = (n - 1) * 359200 + 329600;
  return (dot * 40000 + 1006) / 1007;
}

constexpr uint64_t mixing_rate = 41160;

// The first sample at or after retrace n (the sample the card renders at that moment).
size_t retrace_sample(uint64_t n) { return size_t(retrace_ns(n) * mixing_rate / 1000000000ull); }

uint64_t frames_for(uint64_t key_at) { return std::max<uint64_t>(key_at, 65) + 34; }

// --- Recordings -----------------------------------------------------------------
bool all_zero(const Wav& w, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (w.left[i] != 0 || w.right[i] != 0) return false;
  return true;
}

// The card's 12-bit volume (the register's top 12 bits) as a linear gain.
double gain(unsigned volume_register) { return std::pow(1.002709201, double(volume_register >> 4) - 4095.0); }

// The drone's volume register during frame k of a run whose key arrives at `key_at`.
unsigned drone_volume(uint64_t k, uint64_t key_at) {
  const uint64_t fade_out_from = std::max<uint64_t>(key_at, 65) + 1;
  if (k < fade_out_from) return unsigned(std::min<uint64_t>(40000 + 1200 * k, 60000));
  return unsigned(60000 - 600 * (k - fade_out_from + 1));
}

// --- Frames ---------------------------------------------------------------------
std::string frame_path(const std::string& dir, uint64_t k) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%05llu.png", static_cast<unsigned long long>(k));
  return dir + "/" + name;
}

size_t files_in(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

uint8_t expand(unsigned v) { return uint8_t((v << 2) | (v >> 4)); }

// DAC component c (colour c / 3) in frame k: the fade-in lowers everything
// from white a step a frame to the picture's colours, the fade-out lowers
// them two steps a frame to black. Colours the picture leaves out keep what
// the video BIOS loaded with the mode.
unsigned dac_component(unsigned c, uint64_t k, uint64_t key_at) {
  if (c >= palette_bytes) return pc::vga_bios_palette[c];
  const int target = target_palette[c];
  const uint64_t fade_out_from = std::max<uint64_t>(key_at, 65) + 1;
  if (k <= 64) return unsigned(std::max(target, 63 - int(k)));
  if (k < fade_out_from) return unsigned(target);
  return unsigned(std::max(0, target - 2 * int(k - fade_out_from + 1)));
}

// A path no one can create a file under, root included.
std::string unwritable_path(const std::string& dir) {
  std::ofstream(dir + "/file") << "x";
  return dir + "/file/sub";
}

// --- The command line ------------------------------------------------------------

class RefusedCommandLine : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RefusedCommandLine, ExitsWithUsageErrorAndPrintsNothingOnStandardOutput) {
  const Result r = sunbriar(GetParam());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Options, RefusedCommandLine,
                         testing::Values(std::vector<std::string>{"--no-such-option"},
                                         std::vector<std::string>{"--headless", "--key-at", "0"},
                                         std::vector<std::string>{"--headless", "--key-at", "x"},
                                         std::vector<std::string>{"--headless", "--key-at", "-3"},
                                         std::vector<std::string>{"--headless", "--key-at"},
                                         std::vector<std::string>{"--headless"},
                                         std::vector<std::string>{"--headless", "--key-at", "5", "--gus", "270"},
                                         std::vector<std::string>{"--headless", "--key-at", "5", "--gus", "0x2A0"},
                                         std::vector<std::string>{"--headless", "--key-at", "5", "--gus", "foo"},
                                         std::vector<std::string>{"--headless", "--key-at", "5", "--gus", "225"},
                                         std::vector<std::string>{"--headless", "--key-at", "5", "--gus", "1f0"},
                                         std::vector<std::string>{"--headless", "--key-at", "5", "--gus", ""},
                                         std::vector<std::string>{"--headless", "--key-at", "5", "--capture", ""},
                                         std::vector<std::string>{"--headless", "--key-at", "5", "--wav", ""},
                                         std::vector<std::string>{"--headless", "--key-at", "5", "--overwrite"}));

TEST(CommandLine, ArgumentsNoOptionTakesAreListedInTheOrderGiven) {
  const Result r = sunbriar({"--headless", "--key-at", "5", "x", "--", "a", "b", "--window", "c"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("not expected: x -- a b --window c\n"), std::string::npos) << r.err;
}

TEST(CommandLine, FrameNumbersArePlainDecimal) {
  for (const char* bad : {"0x100", " 5", "5 ", "+5", "1e3", "abc", "5x"}) {
    SCOPED_TRACE(std::string("'") + bad + "'");
    const Result r = sunbriar({"--headless", "--key-at", bad});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("not a whole number"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Leading zeros do not make it octal.
  const std::string dir = temp_dir("decimal");
  const Result r = sunbriar({"--headless", "--key-at", "0100", "--capture", dir});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(files_in(dir), frames_for(100));
}

TEST(CommandLine, HelpAndVersionThatCannotBeWrittenFail) {
  for (const char* option : {"--help", "--version"}) {
    for (const char* redirect : {"> /dev/full", ">&-"}) {
      SCOPED_TRACE(std::string(option) + " " + redirect);
      const Result r = run({"/bin/sh", "-c", std::string("exec \"$0\" ") + option + " " + redirect, SUNBRIAR_BINARY});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    }
  }
}

TEST(CommandLine, HelpAndVersionSucceedWithoutRunningTheIntro) {
  const Result help = sunbriar({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--key-at"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("Intro by"), std::string::npos);

  const Result version = sunbriar({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("sunbriar ", 0), 0u) << version.out;
  EXPECT_EQ(version.out.find("Intro by"), std::string::npos);
}

// --- A headless run ---------------------------------------------------------------

TEST(HeadlessRun, PrintsOnlyTheCreditAndCapturesOneFramePerRetrace) {
  // A key in the buffer before the loop first looks still lets the loop run once.
  for (uint64_t key_at : {1, 2, 64, 65, 66, 100, 300}) {
    SCOPED_TRACE("--key-at " + std::to_string(key_at));
    const std::string dir = temp_dir("frames-" + std::to_string(key_at)) + "/made/by/the/run";
    const Result r = sunbriar({"--headless", "--key-at", std::to_string(key_at), "--capture", dir});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, credit);
    EXPECT_EQ(r.err, "");
    const uint64_t frames = frames_for(key_at);
    EXPECT_EQ(files_in(dir), frames);
    EXPECT_TRUE(fs::exists(frame_path(dir, frames)));
    EXPECT_FALSE(fs::exists(frame_path(dir, frames + 1)));
  }
}

// A run of `argv`, capturing into `frames`, held up early for a little over
// a second (the process `pid_of` names stopped, then let go), so that it lasts
// long enough for progress on any machine; returns its exit code.
int held_up_run(const std::vector<std::string>& argv, const std::string& frames, const std::string& out,
                const std::string& err, int (*pid_of)(int)) {
  testing_support::Background b(argv, {}, out, err);
  for (int i = 0; i < 6000 && b.running() && !fs::exists(frame_path(frames, 20)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int pid = pid_of(b.pid());
  EXPECT_GT(pid, 0) << "the run ended before it could be held up";
  if (pid > 0 && ::kill(pid, SIGSTOP) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ::kill(pid, SIGCONT);
    ::kill(b.pid(), SIGCONT);  // script(1) stops itself when its child stops
  }
  return b.wait(120);
}

TEST(HeadlessRun, ALongRunShowsProgressOnATerminalOnly) {
  const std::string dir = temp_dir("progress");
  const auto itself = [](int pid) {
    return pid;
  };
  const int quiet = held_up_run({SUNBRIAR_BINARY, "--headless", "--key-at", "15000", "--capture", dir + "/a"},
                                dir + "/a", "/dev/null", dir + "/err", itself);
  ASSERT_EQ(quiet, 0) << read_file(dir + "/err");
  EXPECT_EQ(read_file(dir + "/err"), "") << "progress went to a file";
  // script(1) gives the program a terminal; the program is its child.
  const auto child = [](int pid) {
    const std::vector<int> c = testing_support::children(pid);
    return c.size() == 1 ? c[0] : -1;
  };
  const std::string command =
      std::string("exec '") + SUNBRIAR_BINARY + "' --headless --key-at 15000 --capture " + dir + "/b";
  ASSERT_EQ(held_up_run({"script", "-qec", command, "/dev/null"}, dir + "/b", dir + "/shown", "/dev/null", child), 0)
      << read_file(dir + "/shown");
  const std::string shown = read_file(dir + "/shown");
  const size_t line = shown.find("sunbriar: frame ");
  ASSERT_NE(line, std::string::npos) << shown;
  EXPECT_NE(shown.find(" of 15034, ", line), std::string::npos) << shown;
  EXPECT_NE(shown.find(" s left", line), std::string::npos) << shown;
  // The line is cleared before the credit.
  EXPECT_NE(shown.find("\033[KIntro by"), std::string::npos) << shown;
}

TEST(HeadlessRun, StatisticsGoToStandardErrorOnly) {
  const Result r = sunbriar({"--headless", "--key-at", "1", "--stats"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, credit);
  EXPECT_NE(r.err.find("99 frames"), std::string::npos) << r.err;
}

TEST(HeadlessRun, FramesCarryTheFadingPaletteAndOnlyThePicturesColours) {
  constexpr uint64_t key_at = 100;
  const std::string dir = temp_dir("palette");
  const Result r = sunbriar({"--headless", "--key-at", std::to_string(key_at), "--capture", dir});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::set<uint8_t> picture_colours = {0, 4, 5, 12, 13, 28, 29, 48};
  const uint64_t frames = frames_for(key_at);

  std::vector<uint8_t> first_pixels;
  bool animated = false;
  for (uint64_t k = 1; k <= frames; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    testing_support::IndexedImage img;
    ASSERT_TRUE(testing_support::read_indexed_png(frame_path(dir, k), &img));
    ASSERT_EQ(img.width, 320);
    ASSERT_EQ(img.height, 200);
    ASSERT_EQ(img.bit_depth, 8);
    ASSERT_EQ(img.palette.size(), 256u * 3);

    std::string wrong;
    for (unsigned c = 0; c < 256 * 3; ++c) {
      const uint8_t want = expand(dac_component(c, k, key_at));
      if (img.palette[c] != want && wrong.size() < 200)
        wrong += " colour " + std::to_string(c / 3) + "." + std::to_string(c % 3) + ": " +
                 std::to_string(img.palette[c]) + " not " + std::to_string(want);
    }
    EXPECT_EQ(wrong, "");

    std::set<uint8_t> used(img.pixels.begin(), img.pixels.end());
    for (uint8_t c : used) EXPECT_TRUE(picture_colours.count(c)) << "colour index " << int(c);

    if (k == 1) {
      // All but white at the start of the fade-in.
      EXPECT_EQ(img.palette[0], 251);
      first_pixels = img.pixels;
    } else if (img.pixels != first_pixels) {
      animated = true;
    }
    if (k > frames - 2) {
      EXPECT_TRUE(
          std::all_of(img.palette.begin(), img.palette.begin() + palette_bytes, [](uint8_t b) { return b == 0; }));
    }
  }
  EXPECT_TRUE(animated) << "every frame shows the same picture";
}

TEST(HeadlessRun, SameRunGivesTheSameFilesByteForByte) {
  const std::vector<std::string> common = {"--headless", "--key-at", "150"};
  std::string dirs[2], wavs[2];
  for (int i = 0; i < 2; ++i) {
    dirs[i] = temp_dir("same-" + std::to_string(i));
    wavs[i] = dirs[i] + "/run.wav";
    auto args = common;
    args.insert(args.end(), {"--capture", dirs[i] + "/frames", "--wav", wavs[i]});
    const Result r = sunbriar(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  const std::string a = read_file(wavs[0]);
  EXPECT_GT(a.size(), 44u);
  EXPECT_TRUE(a == read_file(wavs[1])) << "the recordings differ";
  ASSERT_EQ(files_in(dirs[0] + "/frames"), frames_for(150));
  ASSERT_EQ(files_in(dirs[1] + "/frames"), frames_for(150));
  for (uint64_t k = 1; k <= frames_for(150); ++k)
    EXPECT_TRUE(read_file(frame_path(dirs[0] + "/frames", k)) == read_file(frame_path(dirs[1] + "/frames", k)))
        << "frame " << k << " differs";
}

TEST(HeadlessRun, UnwritableOutputsFailBeforeTheFirstFrame) {
  const std::string dir = temp_dir("unwritable");
  const std::string bad = unwritable_path(dir);
  const std::string frames = dir + "/frames";
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"capture directory below a file", {"--capture", bad}},
      {"capture directory that is a file", {"--capture", dir + "/file"}},
      {"recording below a file", {"--wav", bad + "/run.wav", "--capture", frames}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--headless", "--key-at", "100"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = sunbriar(args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_LT(r.exit_code, 128) << "ended by a signal";
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    EXPECT_FALSE(fs::exists(frame_path(frames, 1)));
    EXPECT_FALSE(fs::exists(frame_path(bad, 1)));
  }
}

// --- Output files ------------------------------------------------------------------

// Two outputs that would be written to one file, or one where the capture
// writes its frames, are refused before anything is made.
TEST(Outputs, OutputsInOneFileAreRefusedBeforeTheFirstFrame) {
  const std::string dir = temp_dir("aliases");
  std::ofstream(dir + "/t.wav") << "old";
  fs::create_symlink(dir + "/t.wav", dir + "/link-to-t.mkv");
  fs::create_directory(dir + "/cap");
  fs::create_symlink(dir + "/cap", dir + "/cap-link");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"one name for both", {"--wav", dir + "/same.mkv", "--video", dir + "/same.mkv"}},
      {"one name spelt two ways", {"--wav", dir + "/same.mkv", "--video", dir + "/cap/../same.mkv"}},
      {"a symlink to the other", {"--wav", dir + "/t.wav", "--video", dir + "/link-to-t.mkv"}},
      {"the recording named like a frame", {"--capture", dir + "/cap", "--wav", dir + "/cap/frame-00001.png"}},
      {"the recording named like a frame, through a link to the folder",
       {"--capture", dir + "/cap", "--wav", dir + "/cap-link/frame-00099.png"}},
      {"the recording named like a frame, in a folder still to be made",
       {"--capture", dir + "/new", "--wav", dir + "/new/frame-123456.png"}},
      {"the recording is the capture's folder", {"--capture", dir + "/D", "--wav", dir + "/D"}},
      {"the capture's folder inside the recording", {"--capture", dir + "/F/sub", "--wav", dir + "/F"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--headless", "--key-at", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = sunbriar(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(read_file(dir + "/t.wav"), "old");
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"t.wav", "link-to-t.mkv", "cap", "cap-link"}));
    EXPECT_TRUE(fs::is_empty(dir + "/cap"));
  }
  // A frame's name for a file beside the capture's folder, or a name in it
  // that is not a frame's, is fine.
  const Result r = sunbriar({"--headless", "--key-at", "1", "--capture", dir + "/cap", "--wav", dir + "/cap/run.wav",
                             "--video", dir + "/frame-00001.png.mkv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read_wav(dir + "/cap/run.wav").ok);
}

TEST(Outputs, AnOutputThatIsStandardOutputIsRefused) {
  const std::string dir = temp_dir("stdout-alias");
  // A video's name must say its kind: a link so named leads to standard output.
  fs::create_symlink("/dev/stdout", dir + "/stdout.mkv");
  for (const char* option : {"--wav", "--video"}) {
    SCOPED_TRACE(option);
    const bool wav = std::string(option) == "--wav";
    const std::string name = dir + (wav ? "/out.wav" : "/out.mkv");
    const Result r = run({"/bin/sh", "-c", "exec \"$0\" --headless --key-at 1 \"$1\" \"$2\" > \"$3\"",
                          SUNBRIAR_BINARY, option, wav ? "/dev/stdout" : dir + "/stdout.mkv", name});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(name), "");
  }
}

TEST(Outputs, OnlyRegularFilesOrNewPathsAreWritten) {
  const std::string dir = temp_dir("special");
  std::ofstream(dir + "/target.wav") << "old";
  fs::create_symlink(dir + "/target.wav", dir + "/link.wav");
  fs::create_symlink(dir + "/nowhere.wav", dir + "/dangling.wav");
  ASSERT_EQ(mkfifo((dir + "/fifo.wav").c_str(), 0644), 0);
  fs::create_directory(dir + "/folder.wav");
  {
    SCOPED_TRACE("a symlink to a regular file writes that file and stays a link");
    const Result r = sunbriar({"--headless", "--key-at", "1", "--wav", dir + "/link.wav"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir + "/link.wav"));
    EXPECT_TRUE(read_wav(dir + "/target.wav").ok);
  }
  for (const std::string& name :
       std::vector<std::string>{"/dev/null", dir + "/fifo.wav", dir + "/folder.wav", dir + "/dangling.wav"}) {
    SCOPED_TRACE(name);
    const std::string frames = dir + "/frames-made-for-nothing";
    const Result r = sunbriar({"--headless", "--key-at", "1", "--capture", frames, "--wav", name});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(frames)) << "a run that never started left a folder it made";
  }
  EXPECT_FALSE(fs::exists(dir + "/nowhere.wav"));
}

TEST(Outputs, TemporaryFilesAreOursAloneAndModesFollowTheUmask) {
  const std::string dir = temp_dir("temporaries");
  const std::string frames = dir + "/frames", wav = dir + "/run.wav";
  fs::create_directory(frames);
  // Names an earlier version used for its temporaries: planted links must
  // not be written through, and files there must not stop the run.
  std::ofstream(dir + "/victim") << "untouched";
  fs::create_symlink(dir + "/victim", frames + "/frame-00003.png.partial");
  std::ofstream(frames + "/frame-00004.png.partial") << "someone else's";
  const Result r = run({"/bin/sh", "-c", "umask 027; exec \"$0\" --headless --key-at 1 --capture \"$1\" --wav \"$2\"",
                        SUNBRIAR_BINARY, frames, wav});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir + "/victim"), "untouched");
  EXPECT_EQ(read_file(frames + "/frame-00004.png.partial"), "someone else's");
  for (const std::string& f : {wav, frame_path(frames, 3)}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
}

TEST(Outputs, TheCreditNeverGoesIntoAFile) {
  // With standard output closed, the first file opened would take its place
  // and the credit would go into it unnoticed. Standard output stays closed
  // to the run: the credit has nowhere to go, which fails the run, and the
  // outputs go with it.
  const std::string dir = temp_dir("closed-stdout");
  const Result r = run({"/bin/sh", "-c", "exec \"$0\" --headless --key-at 1 --wav \"$1\" --capture \"$2\" >&-",
                        SUNBRIAR_BINARY, dir + "/run.wav", dir + "/cap"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir)) << "left " << fs::directory_iterator(dir)->path();
}

TEST(Outputs, ACaptureFolderHoldsOneRun) {
  const std::string dir = temp_dir("one-run");
  ASSERT_EQ(sunbriar({"--headless", "--key-at", "100", "--capture", dir}).exit_code, 0);
  ASSERT_EQ(files_in(dir), frames_for(100));
  const std::string first = read_file(frame_path(dir, 1));

  const Result refused = sunbriar({"--headless", "--key-at", "1", "--capture", dir});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("--overwrite"), std::string::npos) << refused.err;
  EXPECT_EQ(files_in(dir), frames_for(100)) << "a refused run changed the folder";
  EXPECT_EQ(read_file(frame_path(dir, 1)), first);

  const Result replaced = sunbriar({"--headless", "--key-at", "1", "--capture", dir, "--overwrite"});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
  EXPECT_EQ(files_in(dir), frames_for(1));
  EXPECT_FALSE(fs::exists(frame_path(dir, frames_for(1) + 1)));

  // A second run into a folder that a run is capturing into is refused.
  const std::string busy = temp_dir("busy");
  testing_support::Background capturing({SUNBRIAR_BINARY, "--headless", "--key-at", "1000000", "--capture", busy});
  while (capturing.running() && files_in(busy) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const Result second = sunbriar({"--headless", "--key-at", "1", "--capture", busy, "--overwrite"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("another run"), std::string::npos) << second.err;
  EXPECT_TRUE(capturing.running());
}

TEST(Outputs, ARecordingTooLongForAWavFileIsRefusedUpFront) {
  // About 7.9 hours: more than the 4 GiB a RIFF file can hold at 41,160 Hz.
  const std::string wav = temp_dir("too-long") + "/run.wav";
  const Result r = sunbriar({"--headless", "--key-at", "2000000", "--wav", wav});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("4 GiB"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(wav));
}

TEST(HeadlessRun, RecordingToAFullDiskFails) {
  // A file-size limit of 64 KiB stands in for a full disk: the recording's
  // writes fail part way, at the end (key-at 1) or long before (key-at 2000).
  for (uint64_t key_at : {1, 2000}) {
    SCOPED_TRACE("--key-at " + std::to_string(key_at));
    const std::string wav = temp_dir("full-" + std::to_string(key_at)) + "/run.wav";
    const Result r = run({"/bin/sh", "-c", "ulimit -f 128; exec \"$0\" --headless --key-at \"$1\" --wav \"$2\"",
                          SUNBRIAR_BINARY, std::to_string(key_at), wav});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(wav));
    for (const auto& e : fs::directory_iterator(fs::path(wav).parent_path())) ADD_FAILURE() << "left " << e.path();
  }
}

TEST(HeadlessRun, AStandardOutputThatCannotBeWrittenIsAnError) {
  // The credit is the run's one output: losing it is a failure, and it must
  // not kill the program by a signal either.
  const std::string dir = temp_dir("stdout");
  testing_support::Background b({SUNBRIAR_BINARY, "--headless", "--key-at", "1"}, {}, "/dev/full", dir + "/err");
  const int code = b.wait(60);
  EXPECT_EQ(code, 1);
  EXPECT_NE(testing_support::read_file(dir + "/err").find("standard output"), std::string::npos);
}

TEST(HeadlessRun, InterruptedRunsEndAtOnceAndLeaveNoFileOfOursBehind) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    const std::string dir = temp_dir("interrupted");
    const std::string wav = dir + "/drone.wav", frames = dir + "/frames";
    // A run that would last for hours; let it get going, then stop it.
    testing_support::Background b(
        {SUNBRIAR_BINARY, "--headless", "--key-at", "1000000", "--wav", wav, "--capture", frames}, {}, dir + "/out",
        dir + "/err");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(b.running());
    b.kill_now(sig);
    EXPECT_EQ(b.wait(10), 128 + sig);
    EXPECT_FALSE(fs::exists(wav));
    // The capture did not finish: its frames go, and the folder it made.
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_TRUE(e.path().filename() == "out" || e.path().filename() == "err") << e.path();
    EXPECT_EQ(testing_support::read_file(dir + "/out"), "");
  }
}

// A capture that does not finish takes away what it made: its frames, and
// the folders it made; a folder that was there keeps what it held.
TEST(HeadlessRun, AnUnfinishedCaptureLeavesOnlyWhatWasThereBefore) {
  for (const int sig : {SIGINT, SIGTERM}) {
    for (const bool existed : {false, true}) {
      SCOPED_TRACE(std::to_string(sig) + (existed ? ", into a folder that was there" : ", into new folders"));
      const std::string dir = temp_dir("unfinished");
      const std::string frames = existed ? dir + "/frames" : dir + "/made/by/the/run";
      if (existed) {
        fs::create_directory(frames);
        std::ofstream(frames + "/notes.txt") << "mine";
      }
      testing_support::Background b({SUNBRIAR_BINARY, "--headless", "--key-at", "1000000", "--capture", frames}, {},
                                    "/dev/null", "/dev/null");
      while (b.running() && !(fs::exists(frame_path(frames, 30))))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      b.kill_now(sig);
      EXPECT_EQ(b.wait(10), 128 + sig);
      std::set<std::string> left;
      for (const auto& e : fs::recursive_directory_iterator(dir))
        left.insert(e.path().lexically_relative(dir).string());
      EXPECT_EQ(left, (existed ? std::set<std::string>{"frames", "frames/notes.txt"} : std::set<std::string>{}));
      // And the next run into it is not refused.
      EXPECT_EQ(sunbriar({"--headless", "--key-at", "1", "--capture", frames}).exit_code, 0);
    }
  }
}

// Full disk: a small file system of its own (needs root, as CI has).
TEST(HeadlessRun, ACaptureThatFillsTheDiskLeavesNothingOfItsOwn) {
  const std::string dir = temp_dir("tmpfs");
  const testing_support::Mount mounted({"-t", "tmpfs", "-o", "size=200k", "tmpfs"}, dir);
  if (!mounted.ok()) GTEST_SKIP() << "cannot mount a small tmpfs to fill (needs root): " << mounted.said();
  fs::create_directory(dir + "/there");
  std::ofstream(dir + "/there/notes.txt") << "mine";
  for (const std::string& frames : {dir + "/new/cap", dir + "/there"}) {
    SCOPED_TRACE(frames);
    const Result r = sunbriar({"--headless", "--key-at", "300", "--capture", frames, "--wav", dir + "/run.wav"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      left.insert(e.path().lexically_relative(dir).string());
    EXPECT_EQ(left, (std::set<std::string>{"there", "there/notes.txt"}));
  }
}

// A temporary goes with its folder: moved during the run, the folder is left
// with nothing of ours once the run is interrupted.
TEST(HeadlessRun, TemporariesFollowTheirFolderWhenItIsMoved) {
  const std::string dir = temp_dir("moved");
  fs::create_directory(dir + "/sub");
  testing_support::Background b({SUNBRIAR_BINARY, "--headless", "--key-at", "1000000", "--wav", dir + "/sub/run.wav",
                                 "--capture", dir + "/sub/cap"},
                                {}, "/dev/null", "/dev/null");
  while (b.running() && !fs::exists(frame_path(dir + "/sub/cap", 10)))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fs::rename(dir + "/sub", dir + "/moved");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  b.kill_now(SIGINT);
  EXPECT_EQ(b.wait(10), 128 + SIGINT);
  std::set<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir)) left.insert(e.path().lexically_relative(dir).string());
  EXPECT_EQ(left, std::set<std::string>{"moved"});
}

// A thread the system will not start is a clear failure with nothing left,
// never a crash. Threads get a stack the size of the stack limit, here 1 GB,
// in an address space of 0.9, 1.5 or 2.6 GB: no thread starts, one does (the
// signals' watcher), two do (and one worker writes the frames).
TEST(HeadlessRun, AThreadThatCannotStartIsAFailureWithNothingLeft) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a small address space";
#else
  struct Case {
    const char* address_space_kb;
    const char* option;
    int exit_code;
  };
  const Case cases[] = {
      {"900000", "--capture", 1},
      {"1500000", "--capture", 1},
      {"1500000", "--video", 1},
      {"2600000", "--capture", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("ulimit -v ") + c.address_space_kb + " " + c.option);
    const std::string dir = temp_dir("threads");
    const std::string output = dir + (std::string(c.option) == "--video" ? "/run.mkv" : "/cap");
    const Result r = run({"/bin/sh", "-c",
                          std::string("ulimit -s 1000000; ulimit -v ") + c.address_space_kb +
                              "; exec \"$0\" --headless --key-at 100 \"$1\" \"$2\"",
                          SUNBRIAR_BINARY, c.option, output});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(files_in(output), frames_for(100));
      continue;
    }
    EXPECT_EQ(r.err.rfind("sunbriar: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("cannot start a thread"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(fs::is_empty(dir)) << "left " << fs::directory_iterator(dir)->path();
  }
#endif
}

// A temporary's name fits wherever its target's does: names up to the 255
// bytes a file system takes.
TEST(Outputs, AnyNameTheFolderTakesCanBeWritten) {
  const std::string dir = temp_dir("long-names");
  std::string utf8;
  while (utf8.size() + 2 <= 251) utf8 += "\xC3\xA9";  // é, two bytes each
  for (const std::string& name : {std::string(235, 'a') + ".wav", std::string(251, 'b') + ".wav", utf8 + ".wav"}) {
    SCOPED_TRACE(std::to_string(name.size()) + " bytes");
    const Result r = sunbriar({"--headless", "--key-at", "1", "--wav", dir + "/" + name});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_wav(dir + "/" + name).ok);
  }
  EXPECT_EQ(files_in(dir), 3u);
}

// --- The recording ----------------------------------------------------------------

TEST(Recording, IsStereo16BitPcmFromStartUpToTheEndOfTheLastFrame) {
  for (uint64_t key_at : {1, 65, 300}) {
    SCOPED_TRACE("--key-at " + std::to_string(key_at));
    const std::string path = temp_dir("length-" + std::to_string(key_at)) + "/run.wav";
    const Result r = sunbriar({"--headless", "--key-at", std::to_string(key_at), "--wav", path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, credit);
    const Wav w = read_wav(path);
    ASSERT_TRUE(w.ok) << w.why;
    EXPECT_EQ(w.format, 1u);
    EXPECT_EQ(w.channels, 2u);
    EXPECT_EQ(w.rate, mixing_rate);
    EXPECT_EQ(w.bits, 16u);
    EXPECT_EQ(w.block_align, 4u);
    EXPECT_EQ(w.byte_rate, mixing_rate * 4);
    EXPECT_EQ(w.left.size(), retrace_sample(frames_for(key_at) + 1));
  }
}

struct CardAt {
  std::vector<std::string> option;  // none: the default
  bool heard;
};

void PrintTo(const CardAt& c, std::ostream* os) {
  *os << (c.option.empty() ? std::string("no --gus") : c.option[0] + " " + c.option[1])
      << (c.heard ? ", heard" : ", silent");
}

class CardBase : public testing::TestWithParam<CardAt> {};

TEST_P(CardBase, DroneIsHeardOnlyWhereTheIntroFindsTheCard) {
  std::vector<std::string> args = {"--headless", "--key-at", "1"};
  args.insert(args.end(), GetParam().option.begin(), GetParam().option.end());
  const std::string path = temp_dir("card") + "/run.wav";
  args.insert(args.end(), {"--wav", path});
  const Result r = sunbriar(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, credit);
  const Wav w = read_wav(path);
  ASSERT_TRUE(w.ok) << w.why;
  EXPECT_EQ(w.left.size(), retrace_sample(frames_for(1) + 1));
  EXPECT_EQ(!all_zero(w, 0, w.left.size()), GetParam().heard);
}

INSTANTIATE_TEST_SUITE_P(Ports, CardBase,
                         testing::Values(CardAt{{}, true}, CardAt{{"--gus", "220"}, true},
                                         CardAt{{"--gus", "0x220"}, true}, CardAt{{"--gus", "200"}, true},
                                         CardAt{{"--gus", "0x240"}, true}, CardAt{{"--gus", "260"}, true},
                                         CardAt{{"--gus", "0x210"}, false}, CardAt{{"--gus", "230"}, false},
                                         CardAt{{"--gus", "250"}, false}, CardAt{{"--gus", "none"}, false}),
                         [](const testing::TestParamInfo<CardAt>& p) {
                           return (p.param.option.empty() ? std::string("default") : "gus_" + p.param.option[1]) +
                                  (p.param.heard ? "_heard" : "_silent");
                         });

// Per-frame sound levels of a run with its key at frame 490: the pulse is
// narrow through the fade-in and the fade-out (widths 1..64 and 19..1), so
// the two voices are both high through most of every frame there and a
// frame's loudest sample measures the volume the frame set.
TEST(Recording, DroneSwellsHoldsAndSinksWithTheVolumeThenFallsSilent) {
  constexpr uint64_t key_at = 490;
  const uint64_t frames = frames_for(key_at);
  const std::string path = temp_dir("envelope") + "/run.wav";
  const Result r = sunbriar({"--headless", "--key-at", std::to_string(key_at), "--wav", path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Wav w = read_wav(path);
  ASSERT_TRUE(w.ok) << w.why;
  ASSERT_EQ(w.left.size(), retrace_sample(frames + 1));

  // Nothing before the first frame sets a volume; nothing after the last,
  // which silences the card.
  EXPECT_TRUE(all_zero(w, 0, retrace_sample(1)));
  EXPECT_FALSE(all_zero(w, retrace_sample(1), retrace_sample(2)));
  EXPECT_TRUE(all_zero(w, retrace_sample(frames), w.left.size()));
  EXPECT_FALSE(all_zero(w, retrace_sample(frames - 1), retrace_sample(frames)));

  const auto peak = [&](size_t from, size_t to) {
    int p = 0;
    for (size_t i = from; i < to; ++i) p = std::max({p, std::abs(int(w.left[i])), std::abs(int(w.right[i]))});
    return double(p);
  };
  // The loudest sample against the gain the volume gives: the same ratio in
  // every frame of the fade-in and of the fade-out.
  const double scale = peak(retrace_sample(1), retrace_sample(2)) / gain(drone_volume(1, key_at));
  ASSERT_GT(scale, 0);
  for (uint64_t k = 1; k < frames; ++k) {
    if (k > 64 && k <= key_at) continue;
    SCOPED_TRACE("frame " + std::to_string(k) + ", volume " + std::to_string(drone_volume(k, key_at)));
    const double expected = scale * gain(drone_volume(k, key_at));
    EXPECT_NEAR(peak(retrace_sample(k), retrace_sample(k + 1)), expected, expected * 0.01 + 2);
  }
  // The fade-in takes the volume from 41200 up to its ceiling in 17 frames.
  EXPECT_GT(peak(retrace_sample(17), retrace_sample(18)), 20 * peak(retrace_sample(1), retrace_sample(2)));

  // Steady between the fades: the loudest sample of every second (most of a
  // beat of the two voices) is the ceiling's.
  const double steady = scale * gain(60000);
  const size_t second = mixing_rate;
  for (size_t from = retrace_sample(65); from + second <= retrace_sample(key_at + 1); from += second) {
    SCOPED_TRACE("from sample " + std::to_string(from));
    EXPECT_NEAR(peak(from, from + second), steady, steady * 0.01 + 2);
  }
}

// --- The drone's pitch and its pulse-width sweep, from a long steady run --------

class LongRun : public testing::Test {
 protected:
  static constexpr uint64_t key_at = 2000;
  static void SetUpTestSuite() {
    const std::string path = temp_dir("long") + "/run.wav";
    const Result r = sunbriar({"--headless", "--key-at", std::to_string(key_at), "--wav", path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    wav_ = new Wav(read_wav(path));
    ASSERT_TRUE(wav_->ok) << wav_->why;
    ASSERT_EQ(wav_->left.size(), retrace_sample(frames_for(key_at) + 1));
  }
  static void TearDownTestSuite() {
    delete wav_;
    wav_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(wav_, nullptr); }

  // Both channels together.
  static double mono(size_t i) { return double(wav_->left[i]) + double(wav_->right[i]); }

  static Wav* wav_;
};
Wav* LongRun::wav_ = nullptr;

// The drone is two voices looping a 256-sample wave, at frequency values 294
// and 298 of a 41160 Hz card: 294 / 1024 * 41160 / 256 Hz and the same for 298.
TEST_F(LongRun, SoundPeaksAtTheTwoVoicesPitches) {
  const size_t from = retrace_sample(65), to = retrace_sample(key_at + 1);
  const double f1 = 294.0 / 1024 * mixing_rate / 256, f2 = 298.0 / 1024 * mixing_rate / 256;

  // Both channels, summed over blocks of 16 samples (2572.5 a second, ample
  // for 46 Hz), then the Hann-windowed power at f by a direct Fourier sum.
  constexpr size_t block = 16;
  std::vector<double> x;
  for (size_t i = from; i + block <= to; i += block) {
    double sum = 0;
    for (size_t j = i; j < i + block; ++j) sum += mono(j);
    x.push_back(sum);
  }
  const double rate = double(mixing_rate) / block;
  const auto power = [&](double f) {
    std::complex<double> acc = 0;
    const double n = double(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / n);
      acc += x[i] * hann * std::polar(1.0, -2 * std::numbers::pi * f * double(i) / rate);
    }
    return std::norm(acc);
  };

  // Scan 44..49 Hz in steps of 0.01 Hz (the record is 27 s: peaks 0.07 Hz wide).
  std::vector<double> f, p;
  for (int i = 0; i <= 500; ++i) {
    f.push_back(44.0 + 0.01 * i);
    p.push_back(power(f.back()));
  }
  // The two strongest local peaks.
  std::vector<size_t> peaks;
  for (size_t i = 1; i + 1 < p.size(); ++i)
    if (p[i] > p[i - 1] && p[i] >= p[i + 1]) peaks.push_back(i);
  ASSERT_GE(peaks.size(), 2u);
  std::sort(peaks.begin(), peaks.end(), [&](size_t a, size_t b) { return p[a] > p[b]; });
  double lo = f[peaks[0]], hi = f[peaks[1]];
  if (lo > hi) std::swap(lo, hi);
  EXPECT_NEAR(lo, f1, 0.02);
  EXPECT_NEAR(hi, f2, 0.02);

  // Well above everything else near them: the sidebands the sweep of the
  // pulse width puts around each pitch included.
  const double weaker = std::min(p[peaks[0]], p[peaks[1]]);
  for (size_t i = 0; i < f.size(); ++i) {
    if (std::abs(f[i] - f1) < 0.06 || std::abs(f[i] - f2) < 0.06) continue;
    SCOPED_TRACE("at " + std::to_string(f[i]) + " Hz");
    EXPECT_GT(weaker, 3 * p[i]);
  }
}

// Every frame the pulse width steps by one sample, 1 up to 255 and back: 508
// frames a sweep. The wave's mean, measured over one loop of the first voice
// from the start of each frame, follows the width.
TEST_F(LongRun, PulseWidthSweepsEvery508Frames) {
  const double loop = 256.0 * 1024 / 294;    // samples a loop of the first voice
  const uint64_t first = 65, last = key_at;  // the steady frames
  std::vector<double> mean;                  // by frame, from `first`
  double peak = 0;
  for (uint64_t k = first; k <= last; ++k) {
    const size_t from = retrace_sample(k), to = from + size_t(std::lround(loop));
    double sum = 0;
    for (size_t i = from; i < to; ++i) {
      sum += mono(i);
      peak = std::max(peak, std::abs(mono(i)));
    }
    mean.push_back(sum / double(to - from));
  }
  ASSERT_GT(peak, 0);
  for (double& m : mean) m /= peak;

  // Narrow pulses leave the wave almost all high, wide ones almost all low.
  EXPECT_GT(*std::max_element(mean.begin(), mean.end()), 0.9);
  EXPECT_LT(*std::min_element(mean.begin(), mean.end()), -0.9);

  // The sweep repeats after 508 frames, and half a sweep on it is mirrored.
  const auto mismatch = [&](size_t lag, double sign) {
    double d = 0;
    for (size_t i = 0; i + lag < mean.size(); ++i) d += std::abs(mean[i + lag] - sign * mean[i]);
    return d / double(mean.size() - lag);
  };
  size_t best = 0;
  for (size_t lag = 300; lag <= 700; ++lag)
    if (best == 0 || mismatch(lag, 1) < mismatch(best, 1)) best = lag;
  EXPECT_EQ(best, 508u);
  EXPECT_LT(mismatch(508, 1), 0.02);
  EXPECT_GT(mismatch(508 - 20, 1), 0.05);
  EXPECT_LT(mismatch(254, -1), 0.02);
}

}  // namespace
