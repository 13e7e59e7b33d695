// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/ffmpeg_errors.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>

namespace capture {

namespace {

// Turns FFmpeg's error codes into text and keeps the latest error line it logs. FFmpeg may log
// from threads of its own, so the mutex guards the one string that the callback, the reset and the
// reader share.
std::mutex log_mutex;
std::string last_log_error;

void log_callback(void* avcl, int level, const char* fmt, va_list args) {
  // Levels rise with verbosity: an error (16) or a fatal one (8) is kept, a warning (24) dropped.
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  std::lock_guard lock(log_mutex);
  last_log_error = s;
}

}  // namespace

std::string av_message(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

void take_over_logging() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(log_callback); });
  std::lock_guard lock(log_mutex);
  last_log_error.clear();
}

std::string logged_error() {
  std::lock_guard lock(log_mutex);
  return last_log_error;
}

}  // namespace capture
