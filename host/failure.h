// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// How the host's code fails: every part of it that can fail (the output
// files, the video writer, the window, the sound device, the command line)
// says why in a Failure, one line in the user's words, and the program
// reports it in one place, report() below, which alone writes the program's
// name in front. Standard library only.
#pragma once

#include <functional>
#include <string>

namespace host {

class Failure {
 public:
  Failure() = default;

  // Notes why, and a library's error code where one says more (FFmpeg's;
  // 0 for none). Returns false, for `return failure->set(...)`.
  bool set(std::string message, int code = 0) {
    reason_ = message;
    message_ = std::move(message);
    code_ = code;
    return false;
  }
  // Notes why as what failed (a path, say) and the reason alone:
  // "what: reason". Returns false as set().
  bool set_at(const std::string& what, std::string reason) {
    message_ = what + ": " + reason;
    reason_ = std::move(reason);
    code_ = 0;
    return false;
  }
  // Takes another's failure as its own; false as set().
  bool set(const Failure& other) {
    *this = other;
    return false;
  }
  void clear() { set(std::string()); }

  bool failed() const { return !message_.empty(); }
  const std::string& message() const { return message_; }
  // Why, without what failed: the whole message unless set_at() said what.
  const std::string& reason() const { return reason_; }
  int code() const { return code_; }

 private:
  std::string message_, reason_;
  int code_ = 0;
};

// How a part that goes on working (the outputs while the intro runs, the
// live run's window and sound) tells what happens as it happens, one line:
// through the program's own Say, which reports it.
using Say = std::function<void(const std::string&)>;

// The one place the program speaks on standard error: "sunbriar: " and the
// line (a failure, or a note such as --stats's figures), on a line of its
// own. A hook set with on_report runs first (the progress line clears
// itself there).
void report(const std::string& line);
inline void report(const Failure& failure) { report(failure.message()); }
// As report(), the line made from a printf format.
void reportf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void on_report(void (*before)());

}  // namespace host
