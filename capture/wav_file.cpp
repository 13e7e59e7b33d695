// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/wav_file.h"

#include "capture/wav_header.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace capture {

namespace {

// Gathers a WAV header and 16-bit stereo samples in a buffer and passes them to a SafeFile. open()
// resets the state and queues a header with provisional sizes, write() appends samples, and
// finish() flushes, rewrites the header where the file can seek, and commits. The first failure is
// kept in error_: later writes return false at once, and finish() reports it.
constexpr size_t header_size = wav_header_bytes;
constexpr size_t buffer_size = 64 * 1024;
constexpr unsigned max_rate = 0xFFFFFFFFu / 4;  // the byte rate field must hold rate * 4

}  // namespace

bool WavFile::fail(const std::string& message) {
  if (!failed_) {
    failed_ = true;
    error_.set(message);
  }
  return false;
}

bool WavFile::fail(const host::Failure& why) { return fail(why.message()); }

bool WavFile::open(const std::string& path, unsigned rate, host::Failure* error) {
  file_.abandon();
  frames_ = 0;
  failed_ = false;
  error_.clear();
  buffer_.clear();
  buffer_.reserve(buffer_size);

  if (rate == 0 || rate > max_rate) {
    if (error) error->set("cannot write WAV file '" + path + "': unsupported rate " + std::to_string(rate));
    return false;
  }
  host::Failure why;
  if (!file_.open(path, &why)) {
    if (error) error->set(why);
    return false;
  }
  // A FIFO cannot be rewound to fill in the sizes: it gets the "length
  // unknown" sizes that readers of streamed WAV accept, and keeps them.
  seekable_ = ::lseek(file_.fd(), 0, SEEK_CUR) >= 0;
  uint8_t header[header_size];
  make_wav_header(header, rate, seekable_ ? 0 : 0xFFFFFFFFu);
  // The header waits in the buffer, so the first write() finds it not empty and cannot send
  // samples to the file ahead of it.
  buffer_.assign(header, header + header_size);
  rate_ = rate;
  return true;
}

bool WavFile::flush() {
  if (buffer_.empty()) return true;
  host::Failure why;
  const bool ok = file_.write_all(buffer_.data(), buffer_.size(), &why);
  buffer_.clear();
  return ok || fail(why);
}

bool WavFile::write(const int16_t* stereo, size_t frames) {
  if (failed_) return false;
  if (file_.fd() < 0) return fail(file_error("write", file_.path(), EBADF));
  // Written as a subtraction because frames_ + frames could overflow; frames_ never exceeds
  // max_frames.
  if (frames > max_frames - frames_)
    return fail("cannot write WAV file '" + file_.path() + "': the data would exceed the 4 GiB a RIFF file holds");
  frames_ += frames;

  size_t samples = frames * 2;
  while (samples > 0) {
    if constexpr (std::endian::native == std::endian::little) {
      // Large blocks skip the buffer: the samples are already in file order.
      if (buffer_.empty() && samples * 2 >= buffer_size) {
        host::Failure why;
        return file_.write_all(stereo, samples * 2, &why) || fail(why);
      }
    }
    // With 65,500 of the 65,536 bytes filled, 18 samples fit; the buffer is then flushed and the
    // loop goes on with an empty one.
    const size_t n = std::min(samples, (buffer_size - buffer_.size()) / 2);
    const size_t at = buffer_.size();
    buffer_.resize(at + n * 2);
    for (size_t i = 0; i < n; ++i) put_le16(&buffer_[at + 2 * i], uint16_t(stereo[i]));
    stereo += n;
    samples -= n;
    if (buffer_.size() == buffer_size && !flush()) return false;
  }
  return true;
}

bool WavFile::finish(host::Failure* error) {
  auto report = [&] {
    file_.abandon();
    if (error) error->set(error_);
    return false;
  };
  if (file_.fd() < 0 && !failed_) fail(file_error("finish", file_.path(), EBADF));
  if (failed_ || !flush()) return report();

  if (seekable_) {
    uint8_t header[header_size];
    // Each frame takes 4 bytes, and the limit in write() keeps the product within the 32-bit
    // field.
    make_wav_header(header, rate_, uint32_t(frames_ * 4));
    // A short write does not set errno, so the 0 left here is what turns it into EIO below.
    errno = 0;
    if (::pwrite(file_.fd(), header, header_size, 0) != ssize_t(header_size)) {
      fail(file_error("write", file_.path(), errno ? errno : EIO));
      return report();
    }
  }
  host::Failure why;
  if (!file_.commit(true, &why)) {
    fail(why);
    return report();
  }
  return true;
}

}  // namespace capture
