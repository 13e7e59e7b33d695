// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "program/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace program {

namespace {

std::atomic<int> fault_signal{0};

// On the thread that touched the missing memory: the watching thread is
// told (by a signal it waits for), and this thread waits for the end, as
// going on would only fault again.
void on_fault(int sig) {
  static constexpr char message[] =
      "sunbriar: bus error: a file the program has mapped (its video module, say) was cut short under it\n";
  if (fault_signal.exchange(sig) == 0) {
    [[maybe_unused]] const ssize_t n = ::write(2, message, sizeof message - 1);
    ::kill(::getpid(), SIGTERM);
  }
  for (;;) ::pause();
}

}  // namespace

bool watch_signals(std::function<void(int)> on_signal, host::Failure* error) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);  // a file grown past its limit is a failed write too
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);  // the terminal closed
  sigaddset(&set, SIGQUIT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    std::thread([set, on_signal = std::move(on_signal)] {
      pthread_setname_np(pthread_self(), "signals");
      int sig = 0;
      if (sigwait(&set, &sig) == 0) on_signal(fault_signal.load() ? fault_signal.load() : sig);
    }).detach();
  } catch (const std::system_error& e) {
    error->set("cannot start a thread to watch for signals: " + e.code().message());
    return false;
  }
  struct sigaction fault {};
  fault.sa_handler = on_fault;
  sigemptyset(&fault.sa_mask);
  sigaction(SIGBUS, &fault, nullptr);
  return true;
}

}  // namespace program
