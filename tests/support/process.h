// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Running programs from tests.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct Result {
  int exit_code = -1;  // 128 + signal if killed
  std::string out, err;
};

// Runs `argv` with `env` added to the environment, waits for it (at most
// `timeout_s` seconds, then kills it) and returns its output.
Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, int timeout_s = 240);

// A program left running in the background; killed when destroyed.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             const std::string& out_file = "", const std::string& err_file = "");
  ~Background();
  int pid() const { return pid_; }
  bool running();
  // Waits for the program to end (at most timeout_s) and returns its exit code, -1 on timeout.
  int wait(int timeout_s);
  void kill_now(int sig);

 private:
  int pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

// The processes `pid` has started and not yet lost (none once it has ended).
std::vector<int> children(int pid);

// A fresh empty directory under the system's temporary directory.
std::string temp_dir(const std::string& name);

}  // namespace testing_support
