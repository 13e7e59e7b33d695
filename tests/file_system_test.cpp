// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The outputs put in place on file systems of several kinds, and what is
// left when that goes wrong there: every run either puts all its outputs in
// place or leaves what was there as it was; where it cannot take something
// back it says what holds whose data, and never ends with success. Where no
// real file system fails on cue, a preloaded library makes one rename slow
// or fail (support/fault_rename.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
using testing_support::Mounted;
using testing_support::read_file;
using testing_support::run;
using testing_support::temp_dir;

// Every file and folder below `dir`, with each file's bytes.
std::map<std::string, std::string> contents(const std::string& dir) {
  // Keys are paths relative to `dir`, and the map sorts them, so two snapshots of an unchanged
  // tree compare equal whatever order the iterator took. A folder gets an entry of its own: an
  // empty one left behind still shows, and size() counts folders too. Modes, times and inode
  // numbers are not recorded.
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    all[e.path().lexically_relative(dir).string()] = e.is_directory() ? "<folder>" : read_file(e.path().string());
  return all;
}

// The names below `dir` whose last part starts with `start`.
std::vector<std::string> named(const std::string& dir, const std::string& start) {
  // Folders match as well as files, and the search goes on inside them. The results start with
  // `dir` itself, so callers can open them or look for them in a message.
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind(start, 0) == 0) found.push_back(e.path().string());
  return found;
}

// Counts at any depth, so frames still lying in a folder inside `dir` raise the number, and so
// does a user's file whose name starts the same way.
size_t frames_in(const std::string& dir) { return named(dir, "frame-").size(); }

// An existing file is emptied first. The stream is a temporary, so it is flushed and closed before
// the function returns, and a program started next sees the bytes.
void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The program's environment with the rename faults preloaded, keeping
// AddressSanitizer's options (which must let another library come first).
std::vector<std::string> with_faults(std::vector<std::string> faults) {
  faults.push_back(std::string("LD_PRELOAD=") + FAULT_RENAME);
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already set stay in front, joined by a colon: "a=1" becomes
  // "a=1:verify_asan_link_order=0". When the variable is unset there is no colon.
  faults.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
  return faults;
}

// Waits (at most 60 s) while `b` runs and `done` is false.
void wait_until(Background& b, const std::function<bool()>& done) {
  // 12000 rounds of 5 ms make the 60 s. Nothing tells the caller whether `done` came true, the
  // program ended or the time ran out; the exit code and messages checked later do. Asking
  // running() in each round keeps a program that stopped early from costing the whole minute.
  for (int i = 0; i < 12000 && b.running() && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A rename over a path puts another file there, so a changed number shows that the path was
// replaced without reading the file. A path that cannot be examined gives 0.
ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The header is left out and ids stay numeric, so the text holds just the entries and two lists
// can be compared as strings.
std::string acl_of(const std::string& path) { return run({"getfacl", "--omit-header", "--numeric", path}).out; }

// An earlier run's outputs, as the cases start from.
void earlier_run(const std::vector<std::string>& args) {
  // ASSERT returns from this function only, not from the lambda that called it or from the test.
  // The test therefore asks HasFatalFailure() once `before` is done.
  const testing_support::Result r = testing_support::sunbriar(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// One row of the table, run in a fixed order: `before` prepares `at`, a snapshot is taken, the
// program starts with `args` and `env`, `during` acts on it while it runs, then the exit code, the
// messages and the snapshot are checked, and `after` looks at what is left. `during` and `after`
// may be null; `before` and `args` may not.
struct Case {
  const char* name;  // the test's
  const char* what;
  std::optional<Mounted::Kind> fs;  // where `at` is: a file system of its own, else the tests' own
  const char* needs;                // a program the case needs, or null
  // `at`: where the outputs go, watched; `other`: a scratch folder beside it.
  std::function<void(const std::string& at, const std::string& other)> before;
  // A function and not a list, because the folders are made only when the test runs.
  std::function<std::vector<std::string>(const std::string& at, const std::string& other)> args;
  std::vector<std::string> env;
  std::function<void(Background&, const std::string& at, const std::string& other)> during;
  int code;
  // Parts of standard error that must appear and must not appear. They are looked for one by one,
  // in no particular order.
  std::vector<std::string> said, not_said;
  // False means only that no comparison is made, not that something must have changed.
  bool unchanged;  // `at` is as it was before the run
  // Runs even when earlier expectations failed, since those do not end the test, so it can also
  // undo what `before` set up.
  std::function<void(const std::string& at, const std::string& err)> after;
};

// A run with --overwrite over an earlier one on a file system of `kind`:
// all is replaced and nothing else is left.
Case replacing_on(const char* name, Mounted::Kind kind, const char* needs) {
  return {name,
          "outputs replace an earlier run's",
          kind,
          needs,
          [](const std::string& at, const std::string&) {
            earlier_run({"--headless", "--key-at", "100", "--capture", at + "/cap", "--wav", at + "/a.wav"});
          },
          [](const std::string& at, const std::string&) {
            // The key comes earlier than in the first run, so this run has fewer frames: 99
            // against 134. The 35 frames beyond its end have to go as well, not just the ones that
            // get a successor.
            return std::vector<std::string>{"--headless", "--key-at",    "50",    "--capture",
                                            at + "/cap",  "--overwrite", "--wav", at + "/a.wav"};
          },
          {},
          nullptr,
          0,
          {},
          {},
          false,
          [](const std::string& at, const std::string&) {
            EXPECT_EQ(frames_in(at + "/cap"), 99u);  // the shortest run
            EXPECT_TRUE(testing_support::read_wav(at + "/a.wav").ok);
            // 1 folder + 99 frames + 1 WAV = 101. A temporary file, a kept old file or a surplus
            // frame would raise the count.
            EXPECT_EQ(contents(at).size(), 101u) << "more than the folder, its frames and the WAV";
          }};
}

const std::vector<Case>& cases() {
  // Built once, on the first call, and alive until the program ends. The suite's size, the tests'
  // names and the tests themselves all read this one table, so an index means the same row
  // everywhere.
  static const std::vector<Case> all = {
      {"ASignalDuringTheSlowPutInPlace",
       "a signal while the put-in-place is under way on a slow disk takes back all it had put in place, and then "
       "removes the frames written aside, however long that takes",
       std::nullopt,
       nullptr,
       [](const std::string& at, const std::string&) {
         earlier_run({"--headless", "--key-at", "100", "--capture", at + "/cap", "--wav", at + "/a.wav"});
       },
       [](const std::string& at, const std::string&) {
         return std::vector<std::string>{"--headless", "--key-at",    "1000",  "--capture",
                                         at + "/cap",  "--overwrite", "--wav", at + "/a.wav"};
       },
       with_faults({"FAULT_SLOW_MS=3"}),
       [](Background& b, const std::string& at, const std::string&) {
         // Taken as soon as the program has started, while it still has its whole run to compute,
         // so this is the earlier run's WAV.
         const ino_t was = inode(at + "/a.wav");
         wait_until(b, [&] { return inode(at + "/a.wav") != was; });  // the first output is in place
         // By now the new WAV is in place and the slowed renames leave time for the signal to
         // arrive before the rest is done. A signal sent earlier would meet the run before there
         // is anything to take back.
         b.kill_now(SIGTERM);
       },
       128 + SIGTERM,
       {"interrupted while the outputs were put in place"},
       {"this run's"},
       true,
       nullptr},
      {"NoHardLinksOnExfat",
       "where there are no hard links, a failed output takes back the one it replaced",
       Mounted::Kind::exfat,
       "mount.exfat-fuse",
       [](const std::string& at, const std::string&) { write(at + "/a.wav", "old sound"); },
       [](const std::string& at, const std::string& other) {
         // Only the WAV goes to the exFAT folder; the video and the frames go to `other`, where
         // their fate does not touch the snapshot of `at`.
         return std::vector<std::string>{"--headless", "--key-at",       "3000",      "--wav",       at + "/a.wav",
                                         "--video",    other + "/a.mkv", "--capture", other + "/cap"};
       },
       {},
       [](Background& b, const std::string&, const std::string& other) {
         // The twentieth frame shows that the run is well under way, past any look at its output
         // paths when it starts, yet far from its end with a key at 3000.
         wait_until(b, [&] { return fs::exists(other + "/cap/frame-00020.png"); });
         // A file cannot be renamed over a folder, which gives the "Is a directory" expected
         // below. The old WAV must then be back at its path.
         fs::create_directory(other + "/a.mkv");  // the video's path, taken under the run
       },
       1,
       {"Is a directory"},
       {"this run's", "all the same"},
       true,
       nullptr},
      replacing_on("ReplacingOnExfat", Mounted::Kind::exfat, "mount.exfat-fuse"),
      {"ReplacingWhereNoChmodIsLetThrough",
       "where the file system lets no chmod through, as some that keep no modes, outputs replace an earlier run's",
       Mounted::Kind::bindfs_no_chmod,
       "bindfs",
       [](const std::string& at, const std::string&) {
         earlier_run({"--headless", "--key-at", "100", "--wav", at + "/a.wav", "--video", at + "/a.mkv"});
       },
       [](const std::string& at, const std::string&) {
         // There is no --overwrite here: a WAV and a video replace older ones without it.
         return std::vector<std::string>{"--headless",  "--key-at", "50",         "--wav",
                                         at + "/a.wav", "--video",  at + "/a.mkv"};
       },
       {},
       nullptr,
       0,
       {},
       {},
       false,
       [](const std::string& at, const std::string&) {
         EXPECT_TRUE(testing_support::read_wav(at + "/a.wav").ok);
         EXPECT_EQ(contents(at).size(), 2u) << "more than the WAV and the video";
       }},
      replacing_on("ReplacingOnTmpfs", Mounted::Kind::tmpfs, nullptr),
      replacing_on("ReplacingOnOverlay", Mounted::Kind::overlay, nullptr),
      replacing_on("ReplacingOnBindfs", Mounted::Kind::bindfs, "bindfs"),
      {"AnImmutableFrame",
       "a frame that cannot be replaced takes back the frames and files moved before it",
       std::nullopt,
       "chattr",
       [](const std::string& at, const std::string&) {
         earlier_run({"--headless", "--key-at", "100", "--capture", at + "/cap", "--wav", at + "/a.wav"});
         // Frame 120 exists in the earlier run, which has 134, and the new run with its later key
         // has one too. A rename cannot replace an immutable file and fails with "Operation not
         // permitted", with other frames already moved.
         const testing_support::Result r = run({"chattr", "+i", at + "/cap/frame-00120.png"});
         // The skip leaves only this lambda; the test itself stops at its IsSkipped() check.
         // `after` is not run then, which is fine because the flag was never set.
         if (r.exit_code != 0)
           GTEST_SKIP() << "the tests' folder takes no chattr +i (needs root and ext4 or the like): " << r.err;
       },
       [](const std::string& at, const std::string&) {
         return std::vector<std::string>{"--headless", "--key-at",    "200",   "--capture",
                                         at + "/cap",  "--overwrite", "--wav", at + "/a.wav"};
       },
       {},
       nullptr,
       1,
       {"frame-00120.png", "Operation not permitted"},
       {"this run's", "all the same"},
       true,
       [](const std::string& at, const std::string&) {
         // An immutable file cannot be deleted, so the flag has to come off before the folder can
         // be cleared. This comes after the snapshot was compared.
         run({"chattr", "-i", at + "/cap/frame-00120.png"});
       }},
      {"AnAccessList",
       "a replaced file keeps its access list",
       std::nullopt,
       "setfacl",
       [](const std::string& at, const std::string&) {
         write(at + "/a.wav", "old");
         // Fixes the starting mode, which would otherwise depend on the umask.
         ASSERT_EQ(::chmod((at + "/a.wav").c_str(), 0600), 0);
         // The mode's group bits show the mask once there is a list, so this file reads as 0640
         // although its own group has no access. Carrying over the mode alone would give that
         // group read access and lose user 65534; comparing the lists shows both.
         const testing_support::Result r = run({"setfacl", "-m", "u:65534:r,g::-,m::r", at + "/a.wav"});
         if (r.exit_code != 0) GTEST_SKIP() << "the tests' folder takes no access lists: " << r.err;
         // The lambdas share no variables, so the list travels to `after` in a file. It may lie in
         // `at` because this case compares no snapshot.
         write(at + "/acl-before", acl_of(at + "/a.wav"));
       },
       [](const std::string& at, const std::string&) {
         return std::vector<std::string>{"--headless", "--key-at", "1", "--wav", at + "/a.wav"};
       },
       {},
       nullptr,
       0,
       {},
       {},
       false,
       [](const std::string& at, const std::string&) {
         // Shows that the file really was replaced; otherwise an untouched file would pass the
         // next check.
         EXPECT_NE(read_file(at + "/a.wav"), "old");
         EXPECT_EQ(acl_of(at + "/a.wav"), read_file(at + "/acl-before"));
       }},
      {"ATakeBackThatFails",
       "a take-back that fails keeps the old data and says where",
       std::nullopt,
       nullptr,
       [](const std::string& at, const std::string&) {
         write(at + "/a.wav", "old sound");
         write(at + "/a.mkv", "old video");
       },
       [](const std::string& at, const std::string&) {
         return std::vector<std::string>{"--headless",  "--key-at", "100",        "--wav",
                                         at + "/a.wav", "--video",  at + "/a.mkv"};
       },
       // The video cannot be put in place; then the WAV cannot be taken back.
       with_faults({"FAULT_RENAME_FAIL=a.mkv:1:" + std::to_string(ENOSPC) + ",a.wav:2:" + std::to_string(EIO)}),
       nullptr,
       1,
       {"No space left on device", "is this run's, its old data kept as", "Input/output error"},
       {},
       false,
       [](const std::string& at, const std::string& err) {
         // The video's first rename fails, so its old file never left its path. The WAV's first
         // rename succeeds and its second, the take-back, fails, so the new sound stays at the
         // path.
         EXPECT_EQ(read_file(at + "/a.mkv"), "old video");
         EXPECT_TRUE(testing_support::read_wav(at + "/a.wav").ok);
         // The dot at the end leaves out "a.wav" itself and finds only names made from it.
         const std::vector<std::string> kept = named(at, "a.wav.");
         // Fatal, because kept[0] is used next.
         ASSERT_EQ(kept.size(), 1u);
         EXPECT_EQ(read_file(kept[0]), "old sound");
         EXPECT_NE(err.find("'" + kept[0] + "'"), std::string::npos) << "the kept file is not named";
       }},
      {"FramesAKilledRunLeftAside",
       "frames a killed run left aside are removed by the next run, which says so",
       std::nullopt,
       nullptr,
       [](const std::string& at, const std::string&) {
         earlier_run({"--headless", "--key-at", "100", "--capture", at + "/cap"});
         Background killed(
             {SUNBRIAR_BINARY, "--headless", "--key-at", "1000000", "--capture", at + "/cap", "--overwrite"}, {},
             "/dev/null", "/dev/null");
         // Waits for frame 200 in the folder set aside, so there is plenty to leave behind. The
         // key at 1000000 keeps the run from finishing first.
         wait_until(killed, [&] {
           const std::vector<std::string> aside = named(at + "/cap", ".new-frames");
           return !aside.empty() && fs::exists(aside[0] + "/frame-00200.png");
         });
         // SIGKILL cannot be caught, so the program gets no chance to clean up.
         killed.kill_now(SIGKILL);
         ASSERT_EQ(killed.wait(10), 128 + SIGKILL);
       },
       [](const std::string& at, const std::string&) {
         return std::vector<std::string>{"--headless", "--key-at", "100", "--capture", at + "/cap", "--overwrite"};
       },
       {},
       nullptr,
       0,
       {"removed", "frames that a run which did not finish left in"},
       {},
       false,
       [](const std::string& at, const std::string&) {
         EXPECT_EQ(named(at + "/cap", ".new-frames"), std::vector<std::string>{});
         // frames_in also looks inside folders, so the 200 or more frames left aside would show
         // here on top of the run's own 134.
         EXPECT_EQ(frames_in(at + "/cap"), 134u);
       }},
      {"AUsersFrameNameWithOverwrite",
       "a name the program never writes is the user's, with --overwrite",
       std::nullopt,
       nullptr,
       [](const std::string& at, const std::string&) {
         earlier_run({"--headless", "--key-at", "100", "--capture", at + "/cap"});
         // The program's names have five digits and count from 1. This one has six digits and the
         // next has number zero, so neither can be an earlier run's frame.
         write(at + "/cap/frame-000001.png", "mine");
         write(at + "/cap/frame-00000.png", "mine too");
       },
       [](const std::string& at, const std::string&) {
         return std::vector<std::string>{"--headless", "--key-at", "50", "--capture", at + "/cap", "--overwrite"};
       },
       {},
       nullptr,
       0,
       {},
       {},
       false,
       [](const std::string& at, const std::string&) {
         EXPECT_EQ(read_file(at + "/cap/frame-000001.png"), "mine");
         EXPECT_EQ(read_file(at + "/cap/frame-00000.png"), "mine too");
         // This run ends at frame 99, so frame 100 is the first of the earlier run's surplus.
         EXPECT_FALSE(fs::exists(at + "/cap/frame-00100.png")) << "the earlier run's last frames stayed";
       }},
      {"AUsersFrameNameWithoutOverwrite",
       "a name the program never writes is the user's, without --overwrite",
       std::nullopt,
       nullptr,
       [](const std::string& at, const std::string&) {
         fs::create_directory(at + "/cap");
         write(at + "/cap/frame-000001.png", "mine");
       },
       [](const std::string& at, const std::string&) {
         return std::vector<std::string>{"--headless", "--key-at", "1", "--capture", at + "/cap"};
       },
       {},
       nullptr,
       0,
       {},
       {},
       false,
       [](const std::string& at, const std::string&) {
         EXPECT_EQ(read_file(at + "/cap/frame-000001.png"), "mine");
         // The 99 frames of the shortest run and the user's file.
         EXPECT_EQ(frames_in(at + "/cap"), 100u);
       }},
  };
  return all;
}

// The parameter is an index into cases().
class FileSystems : public testing::TestWithParam<size_t> {};

TEST_P(FileSystems, OutputsArePutInPlaceWholeOrTakenBackAndWhatIsNotIsSaid) {
  const Case& c = cases()[GetParam()];
  SCOPED_TRACE(c.what);
  // A missing tool fails the test, while a file system that cannot be mounted here only skips it.
  if (c.needs && !testing_support::on_path(c.needs)) FAIL() << c.needs << " is missing (scripts/deps.sh installs it)";
  // Declared before the Background below and so destroyed after it: the mount outlasts the object
  // that runs the program on it.
  std::unique_ptr<Mounted> mounted;
  // Also takes the program's output files, which would otherwise change the snapshot of `at`.
  const std::string other = temp_dir("fs-other");
  std::string at = temp_dir("fs-at");
  if (c.fs) {
    mounted = std::make_unique<Mounted>(*c.fs, c.name);
    if (!mounted->ok()) GTEST_SKIP() << mounted->why_not();
    at = mounted->path();
  }
  c.before(at, other);
  // A fatal failure or a skip inside `before` returns only from there, so without this line the
  // program would run on a half-prepared folder.
  if (HasFatalFailure() || IsSkipped()) return;
  const std::map<std::string, std::string> was = contents(at);
  std::vector<std::string> argv = c.args(at, other);
  argv.insert(argv.begin(), SUNBRIAR_BINARY);
  Background b(argv, c.env, other + "/out", other + "/err");
  if (c.during) c.during(b, at, other);
  EXPECT_EQ(b.wait(120), c.code);
  const std::string err = read_file(other + "/err");
  for (const std::string& s : c.said) {
    EXPECT_NE(err.find(s), std::string::npos) << "no '" << s << "' in: " << err;
  }
  for (const std::string& s : c.not_said) {
    EXPECT_EQ(err.find(s), std::string::npos) << "'" << s << "' in: " << err;
  }
  if (c.unchanged) {
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both maps, with the bytes of the
    // files in them.
    EXPECT_TRUE(contents(at) == was) << "changed or left behind: " << err;
  }
  if (c.after) c.after(at, err);
}

// GoogleTest takes only letters, digits and underscores in these names, and no name twice, which
// binds Case::name.
INSTANTIATE_TEST_SUITE_P(Outputs, FileSystems, testing::Range<size_t>(0, cases().size()),
                         [](const testing::TestParamInfo<size_t>& param) { return cases()[param.param].name; });

}  // namespace
