// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Signals that end a run: they are taken on a thread of their own, so that
// what a run does to end (removing its unfinished files) need not be
// async-signal-safe. A closed pipe on standard output, or a file past the
// size limit, is a failed write, not a signal. A bus error (a file mapped in
// memory, such as the video module, cut short under the running program)
// cannot be blocked: the thread it strikes says so and waits, and the
// watching thread ends the run as for the others.
#pragma once

#include <functional>
#include <string>

#include "host/failure.h"

namespace program {

// Blocks the ending signals in the calling thread and every thread it starts
// from now on (so call it before starting any), and calls `on_signal` with
// the signal's number, on the watching thread, when one arrives. False with
// the reason if the watching thread cannot be started.
bool watch_signals(std::function<void(int)> on_signal, host::Failure* error);

}  // namespace program
