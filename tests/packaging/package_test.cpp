// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The Debian package as a user gets it, without installing it into this
// machine: unpacked with dpkg-deb into a scratch folder and run from there;
// and `cmake --install` into a prefix of its own, run from there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/png_read.h"
#include "tests/support/process.h"
#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::credit;
using testing_support::read_file;
using testing_support::Result;
using testing_support::run;
using testing_support::sunbriar;
using testing_support::temp_dir;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The package that Package.Build made, or "" when it made none.
std::string deb_file() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(SUNBRIAR_PACKAGE_DIR, ec))
    if (e.path().extension() == ".deb") return e.path().string();
  return "";
}

std::string deb_field(const std::string& field) {
  const Result r = run({"dpkg-deb", "-f", deb_file(), field});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return trimmed(r.out);
}

// What each installed tree holds, under its prefix.
const char* const installed_files[] = {
    "games/sunbriar",
    "lib/games/sunbriar/libsunbriar_video.so",
    "share/sunbriar/SUNBRIAR.COM",
    "share/sunbriar/sunbriar.html",
    "share/man/man6/sunbriar.6.gz",
    "share/applications/sunbriar.desktop",
    "share/icons/hicolor/64x64/apps/sunbriar.png",
    "share/icons/hicolor/128x128/apps/sunbriar.png",
    "share/metainfo/" SUNBRIAR_APP_ID ".metainfo.xml",
    "share/doc/sunbriar/copyright",
    "share/doc/sunbriar/changelog.gz",
};

// A headless run with --video of the program at `program`: its exit code, and
// the video's bytes.
struct VideoRun {
  Result result;
  std::string video;
};
VideoRun video_run(const std::string& program, const std::string& dir) {
  const std::string path = dir + "/x.mkv";
  VideoRun v{run({program, "--headless", "--key-at", "1", "--video", path}), ""};
  if (fs::exists(path)) v.video = read_file(path);
  return v;
}

// The same run of the build's program, to hold the installed ones against.
const std::string& build_video() {
  static const std::string video = [] {
    const VideoRun v = video_run(SUNBRIAR_BINARY, temp_dir("build-video"));
    EXPECT_EQ(v.result.exit_code, 0) << v.result.err;
    return v.video;
  }();
  return video;
}

// Checks the tree installed under `prefix`: every file there, the program run
// from there (its module found from there), its DOS program and page the build's.
void expect_runs_from(const std::string& prefix) {
  for (const char* f : installed_files) EXPECT_TRUE(fs::is_regular_file(prefix + "/" + f)) << f << " is missing";
  const std::string program = prefix + "/games/sunbriar";
  const Result version = run({program, "--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, sunbriar({"--version"}).out);

  const VideoRun v = video_run(program, temp_dir("video"));
  EXPECT_EQ(v.result.exit_code, 0) << v.result.err;
  EXPECT_EQ(v.result.out, credit);
  EXPECT_FALSE(v.video.empty());
  EXPECT_TRUE(v.video == build_video()) << "the video differs from the build's of the same run";

  EXPECT_TRUE(read_file(prefix + "/share/sunbriar/SUNBRIAR.COM") == read_file(SUNBRIAR_COM))
      << "SUNBRIAR.COM is not the build's";
  EXPECT_TRUE(read_file(prefix + "/share/sunbriar/sunbriar.html") == read_file(SUNBRIAR_WEB_PAGE))
      << "sunbriar.html is not the page scripts/web built";
}

// scripts/package test wants every test run: there, what is missing fails.
bool everything_needed() { return std::getenv("SUNBRIAR_PACKAGE_NEEDS_PAGE") != nullptr; }

class Deb : public testing::Test {
 protected:
  void SetUp() override {
    if (!deb_file().empty()) return;
    if (everything_needed()) FAIL() << "no package in " SUNBRIAR_PACKAGE_DIR;
    GTEST_SKIP() << "no package in " SUNBRIAR_PACKAGE_DIR " (Package.Build made none)";
  }
};

// The package unpacked into a scratch folder, as its files would lie under /.
class Unpacked : public Deb {
 protected:
  void SetUp() override {
    Deb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root_ = temp_dir("unpacked");
    const Result r = run({"dpkg-deb", "-x", deb_file(), root_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::string usr() const { return root_ + "/usr"; }
  std::string root_;
};

TEST_F(Deb, HoldsNothingOutsideUsr) {
  const Result r = run({"dpkg-deb", "-c", deb_file()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  int files = 0;
  for (std::string line; std::getline(lines, line); ++files) {
    const std::string path = line.substr(line.rfind(' ') + 1);
    EXPECT_EQ(path.rfind("./usr/", 0), 0u) << path;
    EXPECT_NE(path.rfind("./usr/local/", 0), 0u) << path;
  }
  EXPECT_GT(files, 0);
}

TEST_F(Deb, HasTheVersionTheProgramPrints) {
  EXPECT_EQ("sunbriar " + deb_field("Version") + "\n", sunbriar({"--version"}).out);
}

// The dependencies come from the libraries the program and its module link.
TEST_F(Deb, DependsOnTheLibrariesItLinks) {
  const std::string depends = deb_field("Depends");
  for (const char* library : {"libc6 ", "libstdc++6 ", "libsdl2-", "libpng16-", "libzita-resampler", "libavcodec",
                              "libavformat", "libswscale", "libsystemd0"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " is not in Depends: " << depends;
}

TEST_F(Deb, LintianReportsNoError) {
  const Result r = run({"lintian", "--fail-on", "error", deb_file()}, {}, 280);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // Warnings and notes are shown, to be read.
  std::cout << r.out;
}

// Built and stripped as Debian's own packages are: lintian finds none of its
// hardening tags (bind at start, fortified functions, read-only relocations,
// position-independent code) and no compilers' version strings.
TEST_F(Deb, BinariesAreHardenedAndStrippedAsDebiansAre) {
  const Result r = run({"lintian", "--display-info", "--tag-display-limit", "0", "--tags",
                        "hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro,hardening-no-pie,"
                        "binary-has-unneeded-section",
                        deb_file()},
                       {}, 280);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// What lintian does not look for: the stack protector, and the control-flow
// markers (endbr64) that begin every function whose address is taken. The C
// runtime's start-up brings two of those to a binary built without them.
TEST_F(Unpacked, BinariesHaveTheStackProtectorAndControlFlowMarkers) {
  for (const char* binary : {"/games/sunbriar", "/lib/games/sunbriar/libsunbriar_video.so"}) {
    const std::string path = usr() + binary;
    const Result symbols = run({"readelf", "--dyn-syms", "--wide", path});
    ASSERT_EQ(symbols.exit_code, 0) << symbols.err;
    EXPECT_NE(symbols.out.find(" __stack_chk_fail"), std::string::npos) << binary << " has no stack protector";
    const std::string bytes = read_file(path), endbr64 = "\xF3\x0F\x1E\xFA";
    size_t markers = 0;
    for (size_t at = bytes.find(endbr64); at != std::string::npos; at = bytes.find(endbr64, at + 1)) ++markers;
    EXPECT_GT(markers, 100u) << binary << " is built without control-flow protection";
  }
}

TEST_F(Unpacked, RunsFromWhereItLies) { expect_runs_from(usr()); }

TEST_F(Unpacked, FindsItsVideoWriterOnlyInItsOwnPlace) {
  const std::string module = usr() + "/lib/games/sunbriar/libsunbriar_video.so";
  ASSERT_TRUE(fs::remove(module));
  const std::string dir = temp_dir("no-module");
  const VideoRun v = video_run(usr() + "/games/sunbriar", dir);
  EXPECT_EQ(v.result.exit_code, 1);
  EXPECT_NE(v.result.err.find("cannot load the video writer"), std::string::npos) << v.result.err;
  EXPECT_NE(v.result.err.find(module), std::string::npos) << v.result.err;
  EXPECT_TRUE(fs::is_empty(dir));
  // A run without --video does not need it.
  EXPECT_EQ(run({usr() + "/games/sunbriar", "--headless", "--key-at", "1"}).exit_code, 0);
}

// The menu entry starts the packaged program with the packaged icon, and the
// metainfo names the entry and the package's version.
TEST_F(Unpacked, MenuEntryNamesWhatThePackageHolds) {
  const std::string entry = read_file(usr() + "/share/applications/sunbriar.desktop");
  EXPECT_NE(entry.find("\nExec=sunbriar --show-credit\n"), std::string::npos) << entry;
  EXPECT_TRUE(fs::is_regular_file(usr() + "/games/sunbriar"));
  EXPECT_NE(entry.find("\nIcon=sunbriar\n"), std::string::npos) << entry;
  for (int size : {64, 128}) {
    testing_support::RgbImage icon;
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    ASSERT_TRUE(testing_support::read_rgb_png(usr() + "/share/icons/hicolor/" + name + "/apps/sunbriar.png", &icon));
    EXPECT_EQ(icon.width, size);
    EXPECT_EQ(icon.height, size);
  }
  const std::string metainfo = read_file(usr() + "/share/metainfo/" SUNBRIAR_APP_ID ".metainfo.xml");
  EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">sunbriar.desktop</launchable>"), std::string::npos);
  EXPECT_NE(metainfo.find("<release version=\"" + deb_field("Version") + "\""), std::string::npos) << metainfo;
}

// `cmake --install` into any prefix: the program found its module from there too.
TEST(Install, RunsFromAnyPrefix) {
  if (!fs::exists(SUNBRIAR_WEB_PAGE)) {
    if (everything_needed()) FAIL() << "the web page " SUNBRIAR_WEB_PAGE " is not built";
    GTEST_SKIP() << "the web page is not built (scripts/web)";
  }
  const std::string prefix = temp_dir("prefix") + "/some/where";
  // The install writes the build's install_manifest.txt, which lists what the
  // user's own last install put where (to uninstall it): it is kept.
  const fs::path manifest = SUNBRIAR_BUILD_DIR "/install_manifest.txt", kept = manifest.string() + ".kept";
  const bool had_manifest = fs::exists(manifest);
  if (had_manifest) fs::rename(manifest, kept);
  const Result r = run({SUNBRIAR_CMAKE, "--install", SUNBRIAR_BUILD_DIR, "--prefix", prefix});
  fs::remove(manifest);
  if (had_manifest) fs::rename(kept, manifest);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_runs_from(prefix);
}

}  // namespace
