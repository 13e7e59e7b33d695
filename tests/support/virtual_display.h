// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// An X server of our own for tests that need a display: Xvfb on a display
// number it picks itself, stopped when the object goes.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testing_support {

// Whether `program` is an executable somewhere on PATH.
bool on_path(const std::string& program);

void sleep_ms(int ms);

// A display number that no X server holds, kept from any server that would
// take it while the object lives: the names a client of ":N" tries (the
// abstract and the file socket, then TCP on localhost) are bound here, so
// that a connection there is refused.
class UnusedDisplay {
 public:
  UnusedDisplay();
  ~UnusedDisplay();
  UnusedDisplay(const UnusedDisplay&) = delete;
  UnusedDisplay& operator=(const UnusedDisplay&) = delete;
  // ":N", or "" if no number could be had.
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::vector<int> held_;
};

class VirtualDisplay {
 public:
  // Keeps the server's display number and log in `dir`; `extra` goes on
  // the server's command line. Its screen is WIDTHxHEIGHTxDEPTH.
  explicit VirtualDisplay(const std::string& dir, const std::vector<std::string>& extra = {},
                          const std::string& screen = "1024x768x24");
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N" once the server accepts connections, "" if it did not start.
  std::string wait_ready(int timeout_s);

 private:
  std::string number_file_;
  Background server_;
};

}  // namespace testing_support
