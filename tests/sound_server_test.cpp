// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The program in a window with a sound server of the test's own (PulseAudio
// on a null sink, on a socket in the test's folder) that goes away, comes
// back, stops answering or never did: the picture and the exit never wait
// on it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/png_read.h"
#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/virtual_display.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Background;
using testing_support::credit;
using testing_support::on_path;
using testing_support::read_file;
using testing_support::run;
using testing_support::sleep_ms;
using testing_support::VirtualDisplay;

// PulseAudio on a null sink, answering on a socket of its own in `dir`.
class PulseServer {
 public:
  explicit PulseServer(const std::string& dir) : dir_(dir), socket_(dir + "/native") {}
  // False if it did not come up.
  bool start() {
    server_ = std::make_unique<Background>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                                 "-L", "module-null-sink", "-L",
                                 "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1"},
        std::vector<std::string>{"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_}, dir_ + "/pulse.out",
        dir_ + "/pulse.err");
    for (int i = 0; i < 100 && !fs::exists(socket_); ++i) sleep_ms(50);
    return fs::exists(socket_);
  }
  void signal(int sig) { server_->kill_now(sig); }
  // The server killed and its socket gone.
  void end() {
    server_.reset();
    fs::remove(socket_);
  }
  const std::string& socket() const { return socket_; }
  std::string address() const { return "unix:" + socket_; }
  // The streams that play on it, one line each.
  std::string streams() const {
    return run({"pactl", "list", "short", "sink-inputs"}, {"PULSE_SERVER=" + address()}, 10).out;
  }
  // Waits until a stream plays; false if none came.
  bool wait_for_a_stream() const {
    for (int i = 0; i < 100; ++i, sleep_ms(50))
      if (!streams().empty()) return true;
    return false;
  }

 private:
  std::string dir_, socket_;
  std::unique_ptr<Background> server_;
};

// A socket that takes connections and never says a word.
class SilentSocket {
 public:
  explicit SilentSocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 64) == 0;
  }
  ~SilentSocket() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool listening() const { return listening_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool listening_ = false;
};

struct SoundServer : ::testing::Test {
  void SetUp() override {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(on_path("pulseaudio") && on_path("pactl")) << "PulseAudio is needed as the sound server";
    dir = testing_support::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    display = std::make_unique<VirtualDisplay>(dir);
    display_name = display->wait_ready(20);
    ASSERT_NE(display_name, "") << read_file(dir + "/xvfb.log");
  }
  std::string dir, display_name;
  std::unique_ptr<VirtualDisplay> display;
};

// The sound server going away mid-run is said once; the intro goes on, and
// once a server is back the sound plays there again. --stats tells of it.
TEST_F(SoundServer, GoingAwayIsSaidOnceAndTheSoundComesBack) {
  PulseServer server(dir);
  ASSERT_TRUE(server.start()) << "PulseAudio did not start: " << read_file(dir + "/pulse.err");
  const std::vector<std::string> env = {"DISPLAY=" + display_name, "SDL_AUDIODRIVER=pulseaudio",
                                        "PULSE_SERVER=" + server.address()};
  const std::string err = dir + "/err";
  Background intro({SUNBRIAR_BINARY, "--window", "--stats", "--key-at", "350"}, env, dir + "/out", err);
  ASSERT_TRUE(server.wait_for_a_stream()) << "no sound to begin with: " << read_file(err);
  server.end();
  sleep_ms(1500);
  const std::string gone = "sunbriar: the sound device went away";
  std::string said = read_file(err);
  EXPECT_NE(said.find(gone), std::string::npos) << said;
  ASSERT_TRUE(server.start());
  for (int i = 0; i < 100 && read_file(err).find("sound plays again") == std::string::npos; ++i) sleep_ms(50);
  EXPECT_NE(server.streams(), "") << "no sound after the server came back: " << read_file(err);
  ASSERT_EQ(intro.wait(20), 0) << read_file(err);
  said = read_file(err);
  EXPECT_EQ(said.find(gone), said.rfind(gone)) << "said more than once: " << said;
  EXPECT_NE(said.find("sunbriar: a sound device is back: the sound plays again\n"), std::string::npos) << said;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(said, m,
                        std::regex(R"(sunbriar: sound: .* (\d+) callbacks; the device went away once, ([\d.]+) s )"
                                   R"(without sound\n)")))
      << said;
  EXPECT_GT(std::stod(m[2]), 1.0);
  EXPECT_LT(std::stod(m[2]), 5.0);
}

// However the sound server fails, the picture goes on at the display's
// pace, the run ends when the intro does (the exit waits for the server a
// short while at most), and everything it recorded is in place.
TEST_F(SoundServer, ThatStallsOrIsGoneHoldsUpNeitherThePictureNorTheExit) {
  enum class Server { silent, stopped_mid_run, killed_mid_run, killed_then_silent, alsa_null };
  const struct Case {
    const char* name;
    Server server;
    const char* said;  // a line of standard error
  } cases[] = {
      {"a socket that takes the connection and never answers", Server::silent,
       "sunbriar: the sound server does not answer: the run ends without waiting for it\n"},
      // Ctrl+C while the exit waits for it: what is in place stays.
      {"a server stopped (SIGSTOP) mid-run, and Ctrl+C at the end", Server::stopped_mid_run,
       " s of processor time\n"},
      {"a server killed mid-run, for good", Server::killed_mid_run, " s without sound, and none came back\n"},
      {"a server killed mid-run, its socket then one that never answers", Server::killed_then_silent,
       "sunbriar: the sound server does not answer: the run ends without waiting for it\n"},
      {"ALSA's null device, which takes the sound as fast as it is given", Server::alsa_null,
       "sunbriar: the sound device takes the sound far faster than it can play it"},
  };
  // The processor time of each run, and how long a run took.
  std::map<Server, double> processor;
  double seconds = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string run_dir = dir + "/" + std::to_string(&c - cases);
    fs::create_directories(run_dir);
    PulseServer server(run_dir);
    std::unique_ptr<SilentSocket> silent;
    std::vector<std::string> env = {"DISPLAY=" + display_name, "SDL_AUDIODRIVER=pulseaudio",
                                    "PULSE_SERVER=" + server.address()};
    if (c.server == Server::alsa_null) env = {"DISPLAY=" + display_name, "SDL_AUDIODRIVER=alsa", "AUDIODEV=null"};
    if (c.server == Server::silent) {
      silent = std::make_unique<SilentSocket>(server.socket());
      ASSERT_TRUE(silent->listening());
    } else if (c.server != Server::alsa_null) {
      ASSERT_TRUE(server.start()) << "PulseAudio did not start: " << read_file(run_dir + "/pulse.err");
    }
    const std::string wav = run_dir + "/run.wav", frames = run_dir + "/frames", err = run_dir + "/err";
    Background intro({SUNBRIAR_BINARY, "--window", "--stats", "--key-at", "140", "--wav", wav, "--capture", frames},
                     env, run_dir + "/out", err);
    if (c.server == Server::stopped_mid_run || c.server == Server::killed_mid_run ||
        c.server == Server::killed_then_silent) {
      ASSERT_TRUE(server.wait_for_a_stream()) << "no sound to begin with: " << read_file(err);
      if (c.server == Server::stopped_mid_run) {
        server.signal(SIGSTOP);
      } else {
        server.end();
        if (c.server == Server::killed_then_silent) silent = std::make_unique<SilentSocket>(server.socket());
      }
    }
    if (c.server == Server::stopped_mid_run) {
      // The figures come once the outputs are in place.
      for (int i = 0; i < 200 && read_file(err).find(" s of processor time\n") == std::string::npos; ++i)
        sleep_ms(50);
      intro.kill_now(SIGINT);
    }
    // 174 frames are 2.5 s: the exit waits on nothing for long.
    const int code = intro.wait(20);
    if (c.server == Server::stopped_mid_run) server.signal(SIGCONT);
    EXPECT_EQ(code, 0) << read_file(err);
    if (code != 0) continue;
    const std::string said = read_file(err);
    EXPECT_EQ(read_file(run_dir + "/out"), credit);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_GT(read_file(wav).size(), 44u + 2 * 41160 * 4) << "the recording is not in place";
    EXPECT_TRUE(fs::exists(frames + "/frame-00174.png")) << "the capture is not in place";
    std::smatch m;
    if (!std::regex_search(said, m,
                           std::regex(R"((\d+) frames in ([\d.]+) s; (\d+) pictures shown, .* ([\d.]+) s of )"
                                      R"(processor time)"))) {
      ADD_FAILURE() << "no figures: " << said;
      continue;
    }
    // The window never stood still for long: it drew most of the frames.
    EXPECT_GE(std::stod(m[3]), 0.75 * std::stod(m[1])) << said;
    processor[c.server] = std::stod(m[4]);
    seconds = std::stod(m[2]);
  }
  // Nothing span: a device that takes the sound as fast as it is given
  // costs the processor little more than a run whose sound went away. A
  // spinning sound thread is a whole core for the whole run; half of one
  // leaves room for the looks before the device is let go of, which a
  // sanitizer makes dearer.
  if (processor.count(Server::alsa_null) && processor.count(Server::killed_mid_run)) {
    EXPECT_LT(processor[Server::alsa_null], processor[Server::killed_mid_run] + 0.5 * seconds);
  }
}

}  // namespace
