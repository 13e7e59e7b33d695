// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/png_frames.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

#include "capture/frame_folder.h"
#include "platform/platform.h"

namespace capture {

bool FrameCapture::open(const std::string& dir, bool replace, unsigned workers, host::Failure* error) {
  FrameFolder folder;
  const bool opened = open_frame_folder(dir, replace, temps_, &folder, error);
  lock_fd_ = folder.lock_fd;  // closed with the capture, which the lock goes with
  if (!opened) return false;
  dir_fd_ = folder.dir_fd;
  write_fd_ = folder.write_fd;
  notice_ = folder.notice;
  dir_ = dir;
  count_ = 0;
  // Past four workers the run itself, handing the frames over, is what
  // limits; more only add contention.
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 5u) - 1;
  // Two frames a worker may wait.
  queue_.reset(2 * workers);
  // A worker the system will not start is one fewer; with none the capture
  // cannot go on.
  std::string not_started;
  for (unsigned i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "png-writer");
        work();
      });
    } catch (const std::system_error& e) {
      not_started = e.code().message();
      break;
    }
  }
  if (workers_.empty()) {
    error->set("cannot start a thread to write the captured frames: " + not_started);
    return false;
  }
  return true;
}

FrameCapture::~FrameCapture() {
  queue_.stop();
  stop_workers();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void FrameCapture::stop_workers() {
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

void FrameCapture::fail(const host::Failure& why) {
  {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    failed_ = true;
    error_.set(why);
  }
  queue_.stop();  // what is queued is dropped
}

void FrameCapture::work() {
  Job job;
  while (queue_.pop(job)) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05llu.png", static_cast<unsigned long long>(job.number));
    host::Failure why;
    bool ok = false;
    try {
      ok = write_frame(name, job, &why);
    } catch (const std::bad_alloc&) {
      why.set("out of memory");  // short enough to need no memory
    }
    if (!ok) return fail(why);
    std::lock_guard lock(mutex_);
    ++written_;
  }
}

bool FrameCapture::write(const uint8_t* pixels, const pc::Dac& dac) {
  return queue_.push(Job{++count_, std::vector<uint8_t>(pixels, pixels + screen_bytes), dac});
}

bool FrameCapture::finish() {
  queue_.close();
  stop_workers();
  std::lock_guard lock(mutex_);
  return !failed_;
}

host::Failure FrameCapture::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

uint64_t FrameCapture::frames_written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void FrameCapture::cancel() {
  host::Failure cancelled;
  cancelled.set("the capture was cancelled");
  fail(cancelled);
  stop_workers();
}

bool FrameCapture::write_frame(const char* name, const Job& job, host::Failure* error) {
  thread_local std::vector<uint8_t> png;
  const std::string shown = (std::filesystem::path(dir_) / name).string();
  host::Failure why;
  if (!encode_indexed_png(job.pixels.data(), job.dac, &png, &why)) {
    error->set("cannot write '" + shown + "': " + (why.failed() ? why.message() : "out of memory"));
    return false;
  }
  SafeFile file(temps_);
  return file.open_in(write_fd_, name, shown, error) && file.write_all(png.data(), png.size(), error) &&
         file.commit(false, error);
}

}  // namespace capture
