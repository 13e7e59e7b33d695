// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A run's outputs as the user finds them after it: all of them whole, or
// none; files replaced as they were protected; nothing of ours left where it
// could be removed, and a word about what could not; the video writer taken
// only from the program's own place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/mounts.h"
#include "tests/support/png_read.h"
#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/virtual_display.h"
#include "tests/support/wav_read.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Background;
using testing_support::read_file;
using testing_support::Result;
using testing_support::run;
using testing_support::sunbriar;
using testing_support::temp_dir;

constexpr uid_t nobody = 65534;

std::string frame_path(const std::string& dir, unsigned k) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%05u.png", k);
  return dir + name;
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(e.path().lexically_relative(dir).string());
  return names;
}

// Waits (at most 30 s) while `b` runs and `path` does not exist.
void wait_for(Background& b, const std::string& path) {
  for (int i = 0; i < 6000 && b.running() && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The program copied into `dir` (with its video module, if `module` is
// given), as an installed program that finds its module beside itself.
std::string program_in(const std::string& dir, const std::string& module = "") {
  fs::create_directories(dir);
  fs::copy_file(SUNBRIAR_BINARY, dir + "/sunbriar");
  if (!module.empty()) fs::copy_file(module, dir + "/libsunbriar_video.so");
  return dir + "/sunbriar";
}

std::string module_beside_the_program() { return (fs::path(SUNBRIAR_BINARY).parent_path() / "libsunbriar_video.so"); }

// `args` run by a user who is not root: as nobody when the tests run as root
// (as CI does), else as the user running them. Its files and folders must be
// nobody's to write.
std::vector<std::string> as_user(std::vector<std::string> args) {
  if (::geteuid() == 0) args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return args;
}

// A folder the user of as_user() owns.
std::string user_dir(const std::string& name) {
  const std::string dir = temp_dir(name);
  fs::permissions(dir, fs::perms::all);
  if (::geteuid() == 0 && ::chown(dir.c_str(), nobody, nobody) != 0) ADD_FAILURE() << "cannot chown " << dir;
  return dir;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool have_setpriv() { return ::geteuid() != 0 || testing_support::on_path("setpriv"); }

// --- The video writer ----------------------------------------------------------------

// A module that cannot be used (cut short, not a shared object, missing) is
// found out before anything is made: a clear message, exit code 1, nothing
// left, never a crash.
TEST(VideoModule, OneThatCannotBeUsedFailsBeforeAnythingIsMade) {
  const std::string module = read_file(module_beside_the_program());
  ASSERT_GT(module.size(), 100000u);
  struct Case {
    const char* what;
    std::string contents;  // of the module beside the program; none: no module
    bool present;
  };
  const Case cases[] = {
      {"cut short", module.substr(0, 20000), true},
      {"cut short of its last part", module.substr(0, module.size() - 64), true},
      {"not a shared object", "#!/bin/sh\n", true},
      {"missing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = temp_dir("bad-module");
    const std::string program = program_in(dir + "/bin");
    if (c.present) std::ofstream(dir + "/bin/libsunbriar_video.so", std::ios::binary) << c.contents;
    fs::create_directory(dir + "/out");
    const std::string out = dir + "/out";
    const Result r = run({program, "--headless", "--key-at", "1", "--capture", out + "/cap", "--wav",
                          out + "/run.wav", "--video", out + "/run.mkv"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err.rfind("sunbriar: cannot load the video writer", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(out)) << "left " << fs::directory_iterator(out)->path();
  }
}

// The module cut short under a running program: the next call into it is a
// bus error, which ends the run as a signal does, with nothing left.
TEST(VideoModule, CutShortDuringARunEndsItWithNothingLeft) {
  const std::string dir = temp_dir("module-cut");
  const std::string program = program_in(dir + "/bin", module_beside_the_program());
  const std::string out = dir + "/out";
  fs::create_directory(out);
  Background b({program, "--headless", "--key-at", "1000000", "--capture", out + "/cap", "--wav", out + "/run.wav",
                "--video", out + "/run.mkv"},
               {}, dir + "/stdout", dir + "/stderr");
  wait_for(b, frame_path(out + "/cap", 20));
  ASSERT_TRUE(b.running()) << read_file(dir + "/stderr");
  fs::resize_file(dir + "/bin/libsunbriar_video.so", 4096);
  EXPECT_EQ(b.wait(20), 128 + SIGBUS) << read_file(dir + "/stderr");
  EXPECT_NE(read_file(dir + "/stderr").find("bus error"), std::string::npos) << read_file(dir + "/stderr");
  EXPECT_TRUE(fs::is_empty(out)) << "left " << fs::directory_iterator(out)->path();
}

// Where the program's own path cannot be read (no /proc), a module in the
// current folder is never loaded: only the installed one, at its absolute
// path. The planted module makes a file when it is loaded.
TEST(VideoModule, WithoutProcNoneIsTakenFromTheCurrentFolder) {
  if (!testing_support::on_path("unshare")) GTEST_SKIP() << "unshare (util-linux) is not installed";
  const std::string dir = temp_dir("no-proc");
  const std::string program = program_in(dir + "/bin");
  fs::create_directory(dir + "/here");
  fs::copy_file(PLANTED_MODULE, dir + "/here/libsunbriar_video.so");
  std::vector<std::string> hidden = {"unshare", "--mount"};
  if (::geteuid() != 0) hidden.push_back("--map-root-user");
  const Result r =
      run(hidden + std::vector<std::string>{
                       "/bin/sh", "-c",
                       "mount -t tmpfs none /proc || exit 99; cd \"$1\" && exec \"$0\" --headless --key-at 1 --video "
                       "out.mkv",
                       program, dir + "/here"});
  if (r.exit_code == 99 || r.err.find("unshare:") != std::string::npos)
    GTEST_SKIP() << "cannot hide /proc in a mount namespace of its own: " << r.err;
  EXPECT_FALSE(fs::exists(dir + "/here/planted-module-ran")) << "the module in the current folder was loaded";
  EXPECT_FALSE(fs::exists(dir + "/here/out.mkv"));
  bool installed = false;
  for (const char* prefix : {"/usr/local", "/usr"})
    installed = installed || fs::exists(std::string(prefix) + "/lib/games/sunbriar/libsunbriar_video.so");
  if (!installed) {
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("cannot load the video writer"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/proc/self/exe"), std::string::npos) << r.err;
  }
}

// --- A run's outputs as one --------------------------------------------------------

// A failure at the very end (the video's index past the file-size limit, the
// credit into a closed pipe) leaves none of the run's outputs, as a failure
// mid-run does.
TEST(Outputs, AFailureAtTheEndLeavesNoneOfTheOutputs) {
  const std::string dir = temp_dir("as-one");
  // The video's size, to set the limit just below it: its last write fails.
  const Result sized = sunbriar({"--headless", "--key-at", "1", "--video", dir + "/sized.mp4"});
  ASSERT_EQ(sized.exit_code, 0) << sized.err;
  const uintmax_t video_blocks = (fs::file_size(dir + "/sized.mp4") - 1) / 512;
  fs::remove(dir + "/sized.mp4");
  struct Case {
    const char* what;
    std::string shell;  // runs "$0" (the program) with "$@" (the outputs in "$o")
    const char* said;
  };
  const Case cases[] = {
      {"the video's index past the limit",
       "ulimit -f " + std::to_string(video_blocks) +
           "; exec \"$0\" --headless --key-at 1 \"$@\" --video \"$o/run.mp4\"",
       "File too large"},
      {"the credit into a closed pipe",
       "{ \"$0\" --headless --key-at 100 \"$@\"; echo $? > \"$o.code\"; } | true; exit $(cat \"$o.code\")",
       "standard output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir + "/out";
    fs::create_directory(out);
    const Result r = run({"/bin/sh", "-c", "o=\"$1\"; set -- --capture \"$o/cap\" --wav \"$o/run.wav\"; " + c.shell,
                          SUNBRIAR_BINARY, out});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(out)) << "left " << fs::directory_iterator(out)->path();
    fs::remove_all(out);
  }
}

// A frame whose file cannot be written, while the run hands over many more,
// ends the run at once: it says which frame and why, exits with 1, and
// leaves no frame and no folder of its own behind.
TEST(FrameCapture, AFrameThatCannotBeWrittenEndsTheRunWithNothingLeft) {
  const std::string dir = temp_dir("capture-fails");
  // A file-size limit of 2 KiB stands in for a full disk: the frames soon outgrow it.
  const Result r = run({"/bin/sh", "-c", "ulimit -f 4; exec \"$0\" --headless --key-at 300 --capture \"$1\"",
                        SUNBRIAR_BINARY, dir + "/cap"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir + "/cap/frame-"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir)) << "left " << fs::directory_iterator(dir)->path();
}

// An interrupted --overwrite keeps the frames of the earlier run: the new
// ones replace them only once they are all written.
TEST(Outputs, AnInterruptedOverwriteKeepsTheEarlierFrames) {
  const std::string dir = temp_dir("overwrite");
  ASSERT_EQ(sunbriar({"--headless", "--key-at", "100", "--capture", dir}).exit_code, 0);
  const std::set<std::string> before = entries(dir);
  ASSERT_EQ(before.size(), 134u);
  const std::string first = read_file(frame_path(dir, 1));
  Background b({SUNBRIAR_BINARY, "--headless", "--key-at", "1000000", "--capture", dir, "--overwrite"}, {},
               "/dev/null", "/dev/null");
  // Until the new run has written frames of its own, aside (or, wrongly, in
  // the folder itself).
  std::string aside;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (b.running() && aside.empty() && !fs::exists(frame_path(dir, 135)) &&
         std::chrono::steady_clock::now() < until) {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_directory() && fs::exists(frame_path(e.path().string(), 200))) aside = e.path().string();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(aside, "") << "no new frames written aside";
  b.kill_now(SIGTERM);
  EXPECT_EQ(b.wait(10), 128 + SIGTERM);
  EXPECT_EQ(entries(dir), before);
  EXPECT_EQ(read_file(frame_path(dir, 1)), first);
}

// --- Files replaced ------------------------------------------------------------------

TEST(Outputs, AReplacedFileKeepsItsModeOwnerAndGroup) {
  struct Case {
    const char* what;
    unsigned mode;
    bool owned_by_nobody;  // needs root to set up
  };
  const Case cases[] = {
      {"a private file", 0600, false},
      {"a file for the group", 0640, false},
      {"another user's file", 0640, true},
      {"a file with a set-group-id bit", 02664, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owned_by_nobody && ::geteuid() != 0) continue;  // only root can give a file away
    const std::string dir = temp_dir("kept");
    const std::string wav = dir + "/run.wav";
    std::ofstream(wav) << "old";
    if (c.owned_by_nobody) {
      ASSERT_EQ(::chown(wav.c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod(wav.c_str(), c.mode), 0);
    struct stat was {};
    ASSERT_EQ(::stat(wav.c_str(), &was), 0);
    const Result r =
        run({"/bin/sh", "-c", "umask 077; exec \"$0\" --headless --key-at 1 --wav \"$1\"", SUNBRIAR_BINARY, wav});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat now {};
    ASSERT_EQ(::stat(wav.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, was.st_ino) << "written in place, not replaced";
    EXPECT_EQ(now.st_mode & 07777, c.mode);
    EXPECT_EQ(now.st_uid, was.st_uid);
    EXPECT_EQ(now.st_gid, was.st_gid);
    EXPECT_TRUE(testing_support::read_wav(wav).ok);
  }
}

// A file the user may not write, or whose owner a new file could not keep,
// or one that nothing can be renamed onto, is refused before the run; a file
// with other hard links is replaced under its own name only.
TEST(Outputs, FilesThatCannotBeReplacedAreRefusedUpFront) {
  if (!have_setpriv()) GTEST_SKIP() << "setpriv (util-linux) is needed to run as a user who is not root";
  const std::string dir = user_dir("refused");
  const std::string mine = dir + "/mine.wav", roots = dir + "/roots.wav";
  std::ofstream(mine) << "old";
  std::ofstream(roots) << "old";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(mine.c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(::chmod(mine.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(roots.c_str(), 0666), 0);
  const std::string program = program_in(dir + "/bin");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* said;
  };
  std::vector<Case> cases = {
      {"read-only", as_user({program, "--headless", "--key-at", "1", "--wav", mine}), "read-only"},
      {"read-only, for the video", as_user({program, "--headless", "--key-at", "1", "--video", dir + "/ro.mkv"}),
       "read-only"},
      {"read-only, for root too", {program, "--headless", "--key-at", "1", "--wav", mine}, "read-only"},
  };
  std::ofstream(dir + "/ro.mkv") << "old";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir + "/ro.mkv").c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(::chmod((dir + "/ro.mkv").c_str(), 0444), 0);
  if (::geteuid() == 0) {
    // Writable by all, but a new file in its place would be nobody's.
    ASSERT_EQ(::chown(roots.c_str(), 0, 0), 0);
    cases.push_back({"another user's", as_user({program, "--headless", "--key-at", "1", "--wav", roots}),
                     "belongs to another user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = run(c.args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_file(mine), "old");
  EXPECT_EQ(read_file(roots), "old");
  EXPECT_EQ(read_file(dir + "/ro.mkv"), "old");

  // A hard link keeps the old data; the name given gets the new file.
  const std::string linked = dir + "/linked.wav", other = dir + "/other-name.wav";
  std::ofstream(linked) << "old";
  fs::create_hard_link(linked, other);
  ASSERT_EQ(sunbriar({"--headless", "--key-at", "1", "--wav", linked}).exit_code, 0);
  EXPECT_TRUE(testing_support::read_wav(linked).ok);
  EXPECT_EQ(read_file(other), "old");
  EXPECT_EQ(fs::hard_link_count(other), 1u);
}

TEST(Outputs, AMountPointIsRefusedUpFront) {
  const std::string dir = temp_dir("mounted");
  std::ofstream(dir + "/target.wav") << "old";
  std::ofstream(dir + "/source") << "mounted";
  const testing_support::Mount mounted({"--bind", dir + "/source"}, dir + "/target.wav");
  if (!mounted.ok()) GTEST_SKIP() << "cannot bind-mount a file (needs root): " << mounted.said();
  const Result r = sunbriar({"--headless", "--key-at", "2000", "--wav", dir + "/target.wav"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("mounted"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir + "/target.wav"), "mounted");
  EXPECT_EQ(entries(dir), (std::set<std::string>{"source", "target.wav"}));
}

// An output that cannot be put in place at the end (something mounted on
// it during the run) takes the others back: the file already replaced gets
// its old data again.
TEST(Outputs, OneThatCannotBePutInPlaceAtTheEndUndoesTheOthers) {
  const std::string dir = temp_dir("undone"), logs = temp_dir("undone-logs");
  const std::string wav = dir + "/run.wav", video = dir + "/run.mkv", frames = dir + "/cap";
  std::ofstream(wav) << "old sound";
  std::ofstream(video) << "old video";
  std::ofstream(dir + "/source") << "mounted";
  Background b(
      {SUNBRIAR_BINARY, "--headless", "--key-at", "3000", "--wav", wav, "--video", video, "--capture", frames}, {},
      "/dev/null", logs + "/err");
  wait_for(b, frame_path(frames, 20));
  ASSERT_TRUE(b.running()) << read_file(logs + "/err");
  const testing_support::Mount mounted({"--bind", dir + "/source"}, video);
  if (!mounted.ok()) GTEST_SKIP() << "cannot bind-mount a file (needs root): " << mounted.said();
  EXPECT_EQ(b.wait(120), 1);
  const std::string err = read_file(logs + "/err");
  EXPECT_NE(err.find("Device or resource busy"), std::string::npos) << err;
  EXPECT_EQ(err.find("all the same"), std::string::npos) << err;
  EXPECT_EQ(read_file(wav), "old sound");
  EXPECT_EQ(read_file(video), "mounted");
  EXPECT_EQ(entries(dir), (std::set<std::string>{"run.wav", "run.mkv", "source"}));
}

TEST(Outputs, APathEndingInASlashIsSaidToNameAFolder) {
  const std::string dir = temp_dir("slash");
  for (const char* option : {"--wav", "--video"}) {
    SCOPED_TRACE(option);
    const std::string path = dir + (std::string(option) == "--wav" ? "/x.wav/" : "/x.mkv/");
    const Result r = sunbriar({"--headless", "--key-at", "1", option, path});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("'" + path + "' ends in a slash, so it names a folder"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir));
  }
}

// --- Nothing left behind, or a word about it --------------------------------------

// The temporaries have no name until they are whole: a SIGKILL, or a folder
// made read-only under the run, leaves nothing of them.
TEST(Outputs, TemporariesLeaveNothingEvenWhenKilledOrLockedOut) {
  if (!have_setpriv()) GTEST_SKIP() << "setpriv (util-linux) is needed to run as a user who is not root";
  const std::string dir = user_dir("unnamed");
  const std::string program = program_in(dir + "/bin");
  const std::string wavs = dir + "/w", frames = dir + "/frames";
  fs::create_directory(wavs);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(wavs.c_str(), nobody, nobody), 0);
  }
  {
    SCOPED_TRACE("killed");
    Background b(
        as_user({program, "--headless", "--key-at", "1000000", "--wav", wavs + "/x.wav", "--capture", frames}), {},
        "/dev/null", "/dev/null");
    wait_for(b, frame_path(frames, 20));
    b.kill_now(SIGKILL);
    EXPECT_EQ(b.wait(10), 128 + SIGKILL);
    EXPECT_TRUE(fs::is_empty(wavs)) << "left " << fs::directory_iterator(wavs)->path();
    fs::remove_all(frames);
  }
  {
    SCOPED_TRACE("the recording's folder made read-only");
    Background b(as_user({program, "--headless", "--key-at", "8000", "--wav", wavs + "/x.wav", "--capture", frames}),
                 {}, dir + "/stdout", dir + "/stderr");
    wait_for(b, frame_path(frames, 20));
    ASSERT_TRUE(b.running()) << "the run ended too soon to be locked out";
    fs::permissions(wavs, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(b.wait(60), 1);
    const std::string err = read_file(dir + "/stderr");
    EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(wavs)) << "left " << fs::directory_iterator(wavs)->path();
    EXPECT_FALSE(fs::exists(frames)) << "the frames stayed";
    fs::permissions(wavs, fs::perms::owner_all);
  }
}

// Frames that cannot be removed (their folder made read-only under the run)
// are reported with where they are.
TEST(Outputs, WhatCannotBeRemovedIsSaidWithWhereItIs) {
  if (!have_setpriv()) GTEST_SKIP() << "setpriv (util-linux) is needed to run as a user who is not root";
  const std::string dir = user_dir("locked-frames");
  const std::string program = program_in(dir + "/bin");
  const std::string frames = dir + "/made/frames";
  Background b(as_user({program, "--headless", "--key-at", "1000000", "--capture", frames}), {}, "/dev/null",
               dir + "/stderr");
  wait_for(b, frame_path(frames, 30));
  ASSERT_TRUE(b.running());
  fs::permissions(frames, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(b.wait(30), 1);
  const std::string err = read_file(dir + "/stderr");
  EXPECT_NE(err.find("files left in '" + frames + "' (Permission denied)"), std::string::npos) << err;
  EXPECT_NE(err.find("the folder '" + frames + "' it made"), std::string::npos) << err;
  fs::permissions(frames, fs::perms::owner_all);
}

// --- The progress line -------------------------------------------------------------

// On a narrow terminal the progress line still fits one line, so that it is
// rewritten in place. The run is one that no machine ends within the second
// before the line first shows; it is stopped once a few lines have come.
TEST(Progress, FitsTheTerminalsWidth) {
  for (int columns : {80, 40, 20, 8}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    const std::string dir = temp_dir("narrow");
    const std::string command =
        "stty cols " + std::to_string(columns) + "; exec '" + SUNBRIAR_BINARY + "' --headless --key-at 100000000";
    Background b({"script", "-qec", command, "/dev/null"}, {}, dir + "/shown");
    // The lines shown whole so far: each one is followed by the next.
    std::vector<std::string> lines;
    const auto shown_lines = [&] {
      lines.clear();
      const std::string out = read_file(dir + "/shown");
      for (size_t at = out.find("\r\033[K"); at != std::string::npos; at = out.find("\r\033[K", at + 1)) {
        const size_t from = at + 4, to = out.find_first_of("\r\n", from);
        if (to == std::string::npos) break;
        if (to > from) lines.push_back(out.substr(from, to - from));
      }
      return lines.size();
    };
    for (int i = 0; i < 3000 && b.running() && shown_lines() < 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(lines.size(), 3u) << read_file(dir + "/shown");
    for (const std::string& line : lines) EXPECT_LT(line.size(), size_t(columns)) << "'" << line << "'";
    // The program, not script(1), which would linger after it.
    for (int child : testing_support::children(b.pid())) ::kill(child, SIGTERM);
    EXPECT_NE(b.wait(10), -1);
  }
}

}  // namespace
