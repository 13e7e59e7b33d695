/*
 * Writes 16-bit stereo samples to a PCM WAV file. Opening puts a provisional header in a buffer,
 * each write appends samples behind it, and finishing flushes, rewrites the header with the real
 * sizes and renames a temporary file over the target. Until that rename, an existing regular file
 * at the path stays as it was. The first failure sticks: later writes are refused and finishing
 * reports it.
 */
#include "platform/host/wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace host {

namespace {

constexpr size_t kHeaderSize = 44;
// Must be even, like the header size: 2-byte samples then fill the buffer exactly. With one odd
// byte left over, write would add nothing and loop forever.
constexpr size_t kBufferSize = 64 * 1024;
constexpr unsigned kMaxRate = 0xFFFFFFFFu / 4;   // the byte rate field must hold rate * 4

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The 44-byte header: RIFF/WAVE, a 16-byte PCM "fmt " chunk and the "data" chunk's header.
void make_header(uint8_t* h, unsigned rate, uint32_t data_bytes) {
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36: 1000 frames give 4000 data
  // bytes and 4036 here. The unknown length stays all ones, since adding 36 would wrap to 35.
  const uint32_t riff_bytes = data_bytes == 0xFFFFFFFFu ? data_bytes : data_bytes + 36;
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, riff_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);        // fmt chunk size
  put16(h + 20, 1);         // PCM
  put16(h + 22, 2);         // channels
  put32(h + 24, rate);
  put32(h + 28, rate * 4);  // bytes per second
  put16(h + 32, 4);         // bytes per frame
  put16(h + 34, 16);        // bits per sample
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data_bytes);
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

WavWriter::~WavWriter() { abandon(); }

// Safe to repeat. After a successful finish both the descriptor and the temporary path are
// cleared, so the destructor removes nothing.
void WavWriter::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!direct_ && !temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

bool WavWriter::fail(const std::string& what, int err) {
  if (!failed_) {
    failed_ = true;
    error_ = what + " " + quoted(path_) + ": " + std::strerror(err);
  }
  return false;
}

bool WavWriter::open(const std::string& path, unsigned rate, std::string* error) {
  abandon();
  path_ = path;
  frames_ = 0;
  failed_ = false;
  error_.clear();
  buffer_.clear();
  buffer_.reserve(kBufferSize);

  auto refuse = [&](const std::string& message) {
    abandon();
    if (error) *error = message;
    return false;
  };
  if (rate == 0 || rate > kMaxRate)
    return refuse("cannot write WAV file " + quoted(path) + ": unsupported rate " + std::to_string(rate));

  struct stat st;
  // An existing device or FIFO is written in place, because a rename would replace it with a
  // regular file.
  direct_ = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  if (direct_) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  } else {
    // The temporary sits beside the target so that the final rename stays within one file system.
    std::string temp = path + ".XXXXXX";
    fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ >= 0) {
      temp_path_ = temp;
      ::fchmod(fd_, 0644);
    }
  }
  if (fd_ < 0) return refuse("cannot create WAV file " + quoted(path) + ": " + std::strerror(errno));

  // A FIFO cannot be rewound to fill in the sizes: it gets the "length unknown" sizes that readers of
  // streamed WAV accept, and keeps them.
  seekable_ = ::lseek(fd_, 0, SEEK_CUR) >= 0;
  uint8_t header[kHeaderSize];
  make_header(header, rate, seekable_ ? 0 : 0xFFFFFFFFu);
  // The header takes 44 bytes of the buffer, so even a large first block starts by filling the
  // remaining 65492 bytes, or 16373 frames.
  buffer_.assign(header, header + kHeaderSize);
  rate_ = rate;
  return true;
}

bool WavWriter::write_all(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write WAV file", errno);
    }
    // A write may accept only part of the data, so go on from where it stopped.
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool WavWriter::flush() {
  if (buffer_.empty()) return true;
  const bool ok = write_all(buffer_.data(), buffer_.size());
  buffer_.clear();
  return ok;
}

bool WavWriter::write(const int16_t* stereo, size_t frames) {
  if (failed_) return false;
  if (fd_ < 0) return fail("cannot write WAV file", EBADF);
  // Subtracting avoids the overflow that frames_ + frames could have; frames_ never passes the
  // limit. A block that does not fit is refused whole.
  if (frames > kMaxFrames - frames_) {
    failed_ = true;
    error_ = "cannot write WAV file " + quoted(path_) + ": the data would exceed the 4 GiB a RIFF file holds";
    return false;
  }
  frames_ += frames;

  size_t samples = frames * 2;
  while (samples > 0) {
    if constexpr (std::endian::native == std::endian::little) {
      // Large blocks skip the buffer: the samples are already in file order.
      if (buffer_.empty() && samples * 2 >= kBufferSize) return write_all(stereo, samples * 2);
    }
    const size_t n = std::min(samples, (kBufferSize - buffer_.size()) / 2);
    const size_t at = buffer_.size();
    buffer_.resize(at + n * 2);
    for (size_t i = 0; i < n; ++i) put16(&buffer_[at + 2 * i], uint16_t(stereo[i]));
    stereo += n;
    samples -= n;
    if (buffer_.size() == kBufferSize && !flush()) return false;
  }
  return true;
}

bool WavWriter::finish(std::string* error) {
  auto report = [&] {
    abandon();
    if (error) *error = error_;
    return false;
  };
  // Reached when nothing is open, as on a second finish.
  if (fd_ < 0 && !failed_) fail("cannot finish WAV file", EBADF);
  if (failed_ || !flush()) return report();

  if (seekable_) {
    uint8_t header[kHeaderSize];
    make_header(header, rate_, uint32_t(frames_ * 4));
    // A short write leaves errno alone, so zero here means EIO is reported instead of a stale
    // error.
    errno = 0;
    if (::pwrite(fd_, header, kHeaderSize, 0) != ssize_t(kHeaderSize)) {
      fail("cannot write WAV file", errno ? errno : EIO);
      return report();
    }
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (!direct_ && ::fsync(fd_) != 0) {
    fail("cannot write WAV file", errno);
    return report();
  }
  const int fd = fd_;
  // Cleared first so that abandon cannot close the same descriptor again if close fails.
  fd_ = -1;
  if (::close(fd) != 0) {
    fail("cannot write WAV file", errno);
    return report();
  }
  if (!direct_) {
    if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
      fail("cannot replace", errno);
      return report();
    }
    temp_path_.clear();
    // Make the rename itself durable.
    const size_t slash = path_.find_last_of('/');
    // "a.wav" gives ".", "/a.wav" gives "/" and "out/a.wav" gives "out".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return true;
}

}  // namespace host
