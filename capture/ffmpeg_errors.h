// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// FFmpeg's error codes and log lines as text, for the video writer's
// messages. FFmpeg's own messages go nowhere (encoders are chatty at their
// info level); the last error line is kept to explain a failure whose return
// code alone says little.
#pragma once

#include <string>

#include "host/failure.h"

namespace capture {

// FFmpeg's text for an error code.
std::string av_message(int err);
// Routes FFmpeg's log to us (once per process) and forgets the last error line.
void take_over_logging();
// The last error line FFmpeg logged since take_over_logging(), if any.
std::string logged_error();

}  // namespace capture
