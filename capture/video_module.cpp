// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The video module's entry point: the encoder as the program's VideoSink.
#include "capture/video_output.h"

extern "C" __attribute__((visibility("default"))) capture::VideoSink* sunbriar_make_video_sink(
    capture::TempFiles* temps) {
  return new capture::VideoOutput(*temps);
}
