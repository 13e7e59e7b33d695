// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/png_read.h"
#include "tests/support/program.h"

// Starts child programs, with their output sent to files, and collects their exit codes. spawn()
// prepares the arguments, environment and redirections; Background owns the resulting pid, and
// run() wraps one in a scratch directory to return the output as strings. reaped_ is set once
// waitpid has collected the child: from then on the kernel may reuse the pid, so it must not be
// signalled or waited for again.
extern char** environ;

namespace testing_support {

namespace {

int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
          const std::string& err) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Entries of `env` replace inherited ones of the same name. The desktop's
  // compositor the tests may run under is never inherited: the program
  // would take it before the X server a test gives it.
  const auto name_of = [](const std::string& e) {
    return e.substr(0, e.find('='));
  };
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool replaced = name_of(entry) == "WAYLAND_DISPLAY";
    for (const auto& x : env) replaced = replaced || name_of(x) == name_of(entry);
    if (!replaced) envs.push_back(entry);
  }
  for (const auto& e : env) envs.push_back(e);
  std::vector<char*> envp;
  // Pointers are taken only once envs has stopped growing, since a push_back could move the
  // strings.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  // posix_spawnp returns an error number and may leave pid unspecified, so failure is set to -1,
  // which Background's methods check for.
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// A program ended by SIGKILL (9) gives 128 + 9 = 137.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::vector<int> children(int pid) {
  std::vector<int> pids;
  // If the process is gone the file cannot be opened, the first read fails and the list is empty.
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (int child; list >> child;) pids.push_back(child);
  return pids;
}

std::string temp_dir(const std::string& name) {
  namespace fs = std::filesystem;
  // Process 4321 asking for "run" gets sunbriar-test-4321-run. Asking for the same name again
  // empties the earlier directory.
  const fs::path p = fs::temp_directory_path() / ("sunbriar-test-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(p);
  fs::create_directories(p);
  return p.string();
}

Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeout_s) {
  const std::string dir = temp_dir("run");
  const std::string out = dir + "/out", err = dir + "/err";
  Result r;
  {
    Background b(argv, env, out, err);
    r.exit_code = b.wait(timeout_s);
  }
  r.out = read_file(out);
  r.err = read_file(err);
  std::filesystem::remove_all(dir);
  return r;
}

Background::Background(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& out_file, const std::string& err_file)
    : pid_(spawn(argv, env, out_file, err_file)) {}

Background::~Background() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

bool Background::running() {
  if (pid_ <= 0 || reaped_) return false;
  // WNOHANG returns 0 while the child runs. When it has ended, its status is kept in status_ for
  // wait() to decode, so polling first loses nothing.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

int Background::wait(int timeout_s) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (running()) {
    // Checked after running(), so a program that has already ended gives its own code even with a
    // timeout of 0.
    if (std::chrono::steady_clock::now() > deadline) {
      kill_now(SIGKILL);
      waitpid(pid_, &status_, 0);
      reaped_ = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return decode(status_);
}

void Background::kill_now(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

}  // namespace testing_support

namespace testing_support {

void remove_scratch_dirs() {
  namespace fs = std::filesystem;
  // The closing dash keeps process 12 from removing the directories of process 123.
  const std::string prefix = "sunbriar-test-" + std::to_string(getpid()) + "-";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path(), ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) fs::remove_all(e.path(), ec);
}

}  // namespace testing_support
