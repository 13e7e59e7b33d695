// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The video's output: FFmpeg's muxer writes and seeks through these on the
// caller's descriptor, which stays the caller's to close. The first failed
// write's errno is kept, since FFmpeg's muxers do not all pass a failed write
// on.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace capture {

struct FdOutput {
  int fd = -1;
  int err = 0;  // errno of the first failed write or read back
};

// A buffered context that writes to out->fd and, if `seekable`, seeks in it;
// null when out of memory. close_fd_output frees it.
AVIOContext* open_fd_output(FdOutput* out, bool seekable);
void close_fd_output(AVIOContext** pb);

// Moving the MP4's index to the front of the file (so that a browser can
// start playing before it has the whole file) reads back what was written:
// the muxer asks for the output again, for reading. This gives `fmt` the same
// descriptor for that, read at offsets of its own, and refuses any other
// file. The muxer does not check that these reads succeed, so a failure is
// kept in out->err.
void read_back_through(AVFormatContext* fmt, FdOutput* out);

}  // namespace capture
