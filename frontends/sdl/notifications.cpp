// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/notifications.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "frontends/sdl/notification_bus.h"

namespace sdl {

struct Notifications::State {
  struct Notice {
    std::string summary, body, open;
  };
  std::mutex mutex;
  std::condition_variable finished_cv;
  std::deque<Notice> queue;
  bool stop = false, finished = false;
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  ~State() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  void wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
  }
};

namespace {

// The bus's thread: sends what it is given, in order, and answers the
// service between times, until it is told to stop and has sent all.
void serve(const std::shared_ptr<Notifications::State>& s) {
  pthread_setname_np(pthread_self(), "notifications");
  NotificationBus bus;
  for (;;) {
    std::deque<Notifications::State::Notice> todo;
    {
      std::lock_guard lock(s->mutex);
      todo.swap(s->queue);
      if (todo.empty() && s->stop) {
        s->finished = true;
        s->finished_cv.notify_all();
        return;
      }
    }
    for (const auto& n : todo) bus.notify(n.summary, n.body, n.open);
    if (!todo.empty()) continue;
    bus.serve(s->wake_fd);
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(s->wake_fd, &count, sizeof count);
  }
}

}  // namespace

void Notifications::post(const std::string& summary, const std::string& body, const std::string& open) {
  if (!state_) {
    auto state = std::make_shared<State>();
    if (state->wake_fd < 0) return;
    try {
      thread_ = std::thread([state] { serve(state); });
    } catch (const std::system_error&) {
      return;  // no thread to talk to the bus: the title alone tells
    }
    state_ = std::move(state);
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back({summary, body, open});
  }
  state_->wake();
}

void Notifications::tell(const ScreenshotNote& note) {
  if (note.path.empty()) {
    post("Screenshot not saved", note.failure, "");
    return;
  }
  // Opened from elsewhere, and shown as a file: URI, the file needs its
  // whole path.
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(note.path, ec);
  post("Screenshot saved", path.filename().string() + " in " + note.folder, ec ? note.path : path.string());
}

Notifications::~Notifications() {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->stop = true;
  state_->wake();
  // What is still to be sent goes out unless the bus is stuck; the thread
  // owns what it uses, so it may be left to end with the process.
  if (state_->finished_cv.wait_for(lock, std::chrono::milliseconds(250), [this] { return state_->finished; })) {
    lock.unlock();
    thread_.join();
  } else {
    lock.unlock();
    thread_.detach();
  }
}

}  // namespace sdl
