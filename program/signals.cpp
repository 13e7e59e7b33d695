// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "program/signals.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>

namespace program {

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
      if (sigwait(&set, &sig) == 0) on_signal(sig);
    }).detach();
  } catch (const std::system_error& e) {
    error->set("cannot start a thread to watch for signals: " + e.code().message());
    return false;
  }
  return true;
}

}  // namespace program
