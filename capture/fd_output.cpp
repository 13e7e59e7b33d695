// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/fd_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace capture {

namespace {

// Connects FFmpeg's buffered I/O to the caller's descriptor through callbacks that get their state
// as an opaque pointer. Writes and their seeks move the descriptor's own file position, while
// reading back uses pread at a position held in a Reader, so neither disturbs the other. Both
// share one FdOutput, which must outlive the contexts; once its err is set, further writes and
// seeks on the output are refused.
constexpr size_t io_buffer_size = 64 * 1024;

int write_output(void* opaque, uint8_t* buf, int size) {
  auto* out = static_cast<FdOutput*>(opaque);
  if (out->err) return AVERROR(out->err);
  int left = size;
  while (left > 0) {
    // The kernel may take less than asked: if 60 of 100 bytes go, buf moves on by 60 and the loop
    // writes the other 40.
    const ssize_t n = ::write(out->fd, buf, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write returning 0 sets no errno, so EIO stands in to keep err nonzero.
      out->err = n < 0 ? errno : EIO;
      return AVERROR(out->err);
    }
    buf += n;
    left -= int(n);
  }
  return size;
}

int64_t seek_fd(int fd, int64_t offset, int whence) {
  // A question about the size, not a move; only a regular file has an answer.
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return S_ISREG(st.st_mode) ? int64_t(st.st_size) : AVERROR(ENOSYS);
  }
  const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : int64_t(at);
}

int64_t seek_output(void* opaque, int64_t offset, int whence) {
  auto* out = static_cast<FdOutput*>(opaque);
  if (out->err) return AVERROR(out->err);
  return seek_fd(out->fd, offset, whence);
}

struct Reader {
  FdOutput* out;
  int64_t pos = 0;
};

int read_back(void* opaque, uint8_t* buf, int size) {
  auto* r = static_cast<Reader*>(opaque);
  for (;;) {
    const ssize_t n = ::pread(r->out->fd, buf, size_t(size), off_t(r->pos));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // An earlier errno stays, being nearer the cause.
      if (!r->out->err) r->out->err = errno;
      return AVERROR(errno);
    }
    // FFmpeg expects this code at the end of the data, not a count of 0.
    if (n == 0) return AVERROR_EOF;
    r->pos += n;
    return int(n);
  }
}

int64_t seek_back(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<Reader*>(opaque);
  if (whence & AVSEEK_SIZE) return seek_fd(r->out->fd, 0, AVSEEK_SIZE);
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      r->pos = offset;
      break;
    case SEEK_CUR:
      r->pos += offset;
      break;
    case SEEK_END: {
      const int64_t size = seek_fd(r->out->fd, 0, AVSEEK_SIZE);
      if (size < 0) return size;
      // The offset is normally negative: -100 in a file of 1000 bytes gives 900.
      r->pos = size + offset;
      break;
    }
    default:
      return AVERROR(EINVAL);
  }
  return r->pos;
}

int open_read_back(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
  // The one output is the caller's descriptor: no other file may be opened, and it is only read back.
  if (flags & AVIO_FLAG_WRITE) return AVERROR(EPERM);
  auto* buffer = static_cast<uint8_t*>(av_malloc(io_buffer_size));
  auto* reader = new Reader{static_cast<FdOutput*>(s->opaque)};
  *pb = buffer ? avio_alloc_context(buffer, int(io_buffer_size), 0, reader, read_back, nullptr, seek_back) : nullptr;
  if (!*pb) {
    av_free(buffer);
    delete reader;
    return AVERROR(ENOMEM);
  }
  return 0;
}

int close_read_back(AVFormatContext*, AVIOContext* pb) {
  if (!pb) return 0;
  delete static_cast<Reader*>(pb->opaque);
  // Freed through the context, since FFmpeg may have replaced the buffer first allocated.
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return 0;
}

}  // namespace

AVIOContext* open_fd_output(FdOutput* out, bool seekable) {
  auto* buffer = static_cast<uint8_t*>(av_malloc(io_buffer_size));
  if (!buffer) return nullptr;
  AVIOContext* pb = avio_alloc_context(buffer, int(io_buffer_size), 1, out, nullptr, write_output,
                                       seekable ? seek_output : nullptr);
  if (!pb) av_free(buffer);
  return pb;
}

// Nothing is flushed here: bytes still in the buffer are lost unless flushed before.
void close_fd_output(AVIOContext** pb) {
  if (*pb) av_freep(&(*pb)->buffer);
  avio_context_free(pb);
}

void read_back_through(AVFormatContext* fmt, FdOutput* out) {
  fmt->opaque = out;
  fmt->io_open = open_read_back;
  fmt->io_close2 = close_read_back;
}

}  // namespace capture
