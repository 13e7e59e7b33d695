// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/png_frames.h"

#include <png.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

#include "capture/frame_folder.h"
#include "platform/platform.h"

namespace capture {

namespace {

struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWrite() { png_destroy_write_struct(&png, &info); }
};

struct Sink {
  std::vector<uint8_t>* out;
  host::Failure* error;
};

void png_error_fn(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  if (sink && sink->error) sink->error->set(message);
  png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

void png_write_fn(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + size);
}

void png_flush_fn(png_structp) {}

// libpng and zlib allocate the same few blocks for every image (the
// compressor's state is a quarter of a megabyte). Kept per thread and
// reused, they cost no page faults after the first frame.
struct BlockCache {
  struct Block {
    size_t size;
    void* p;
  };
  std::vector<Block> free;
  ~BlockCache() {
    for (const Block& b : free) std::free(static_cast<uint8_t*>(b.p) - 16);
  }
};
thread_local BlockCache block_cache;

png_voidp cached_malloc(png_structp, png_alloc_size_t size) {
  auto& f = block_cache.free;
  // Room for every block to come back, made here: nothing may throw inside
  // libpng, and freeing must not need memory.
  if (f.capacity() == 0) try {
      f.reserve(32);
    } catch (const std::bad_alloc&) {
    }
  for (size_t i = 0; i < f.size(); ++i)
    if (f[i].size == size) {
      void* p = f[i].p;
      f[i] = f.back();
      f.pop_back();
      return p;  // the block's user part, as handed out first
    }
  // The size is kept in front of the block, for the free below.
  auto* p = static_cast<size_t*>(std::malloc(size + 16));
  if (!p) return nullptr;
  *p = size;
  return reinterpret_cast<uint8_t*>(p) + 16;
}

void cached_free(png_structp, png_voidp p) {
  if (!p) return;
  void* block = static_cast<uint8_t*>(p) - 16;
  const size_t size = *static_cast<size_t*>(block);
  auto& f = block_cache.free;
  if (f.size() < f.capacity())
    f.push_back({size, p});
  else
    std::free(block);
}

}  // namespace

// Everything libpng needs in one function, so that its longjmp leaves no C++
// object half-built.
bool encode_indexed_png(const uint8_t* pixels, const pc::Dac& dac, std::vector<uint8_t>* png, host::Failure* error) {
  uint8_t rgb[256 * 3];
  for (int i = 0; i < 256 * 3; ++i) rgb[i] = pc::expand6(dac[i]);
  return encode_indexed_png(pixels, screen_width, screen_height, rgb, 256, png, error);
}

bool encode_indexed_png(const uint8_t* pixels, int width, int height, const uint8_t* rgb, int colours,
                        std::vector<uint8_t>* png, host::Failure* error) {
  png->clear();
  Sink sink{png, error};
  PngWrite w;
  w.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &sink, png_error_fn, png_warning_fn, nullptr,
                                    cached_malloc, cached_free);
  if (!w.png) return false;
  w.info = png_create_info_struct(w.png);
  if (!w.info) return false;
  png_color palette[256];
  for (int i = 0; i < colours; ++i) palette[i] = png_color{rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
  std::vector<png_bytep> rows;
  try {
    rows.resize(static_cast<size_t>(height));
  } catch (const std::bad_alloc&) {
    error->set("out of memory");
    return false;
  }
  for (int y = 0; y < height; ++y) rows[size_t(y)] = const_cast<png_bytep>(pixels + size_t(y) * size_t(width));
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_set_write_fn(w.png, &sink, png_write_fn, png_flush_fn);
  // The fastest level: five times quicker than the default for about 60%
  // more bytes, which keeps a capture's cost per frame small.
  png_set_compression_level(w.png, 1);
  png_set_IHDR(w.png, w.info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(w.png, w.info, palette, colours);
  png_set_rows(w.png, w.info, rows.data());
  png_write_png(w.png, w.info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

bool is_frame_name(const std::string& name) {
  if (name.size() < 15 || name.compare(0, 6, "frame-") != 0 || name.compare(name.size() - 4, 4, ".png") != 0)
    return false;
  const std::string digits = name.substr(6, name.size() - 10);
  // Written as "%05llu" from 1 on: five digits, or more with no zero in front.
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits == "00000") return false;
  return digits.size() == 5 || digits[0] != '0';
}

bool FrameCapture::open(const std::string& dir, bool replace, unsigned workers, host::Failure* error) {
  FrameFolder folder;
  const bool opened = open_frame_folder(dir, replace, temps_, &folder, error);
  lock_fd_ = folder.lock_fd;  // closed with the capture, which the lock goes with
  if (!opened) return false;
  dir_fd_ = folder.dir_fd;
  write_fd_ = folder.write_fd;
  notice_ = folder.notice;
  dir_ = dir;
  count_ = 0;
  // Past four workers the run itself, handing the frames over, is what
  // limits; more only add contention.
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 5u) - 1;
  // Two frames a worker may wait.
  queue_.reset(2 * workers);
  // A worker the system will not start is one fewer; with none the capture
  // cannot go on.
  std::string not_started;
  for (unsigned i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "png-writer");
        work();
      });
    } catch (const std::system_error& e) {
      not_started = e.code().message();
      break;
    }
  }
  if (workers_.empty()) {
    error->set("cannot start a thread to write the captured frames: " + not_started);
    return false;
  }
  return true;
}

FrameCapture::~FrameCapture() {
  queue_.stop();
  stop_workers();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void FrameCapture::stop_workers() {
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

void FrameCapture::fail(const host::Failure& why) {
  {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    failed_ = true;
    error_.set(why);
  }
  queue_.stop();  // what is queued is dropped
}

void FrameCapture::work() {
  Job job;
  while (queue_.pop(job)) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05llu.png", static_cast<unsigned long long>(job.number));
    host::Failure why;
    bool ok = false;
    try {
      ok = write_frame(name, job, &why);
    } catch (const std::bad_alloc&) {
      why.set("out of memory");  // short enough to need no memory
    }
    if (!ok) return fail(why);
    std::lock_guard lock(mutex_);
    ++written_;
  }
}

bool FrameCapture::write(const uint8_t* pixels, const pc::Dac& dac) {
  return queue_.push(Job{++count_, std::vector<uint8_t>(pixels, pixels + screen_bytes), dac});
}

bool FrameCapture::finish() {
  queue_.close();
  stop_workers();
  std::lock_guard lock(mutex_);
  return !failed_;
}

host::Failure FrameCapture::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

uint64_t FrameCapture::frames_written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void FrameCapture::cancel() {
  host::Failure cancelled;
  cancelled.set("the capture was cancelled");
  fail(cancelled);
  stop_workers();
}

bool FrameCapture::write_frame(const char* name, const Job& job, host::Failure* error) {
  thread_local std::vector<uint8_t> png;
  const std::string shown = (std::filesystem::path(dir_) / name).string();
  host::Failure why;
  if (!encode_indexed_png(job.pixels.data(), job.dac, &png, &why)) {
    error->set("cannot write '" + shown + "': " + (why.failed() ? why.message() : "out of memory"));
    return false;
  }
  SafeFile file(temps_);
  return file.open_in(write_fd_, name, shown, error) && file.write_all(png.data(), png.size(), error) &&
         file.commit(false, error);
}

}  // namespace capture
