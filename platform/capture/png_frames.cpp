/*
 * Turns a screen of colour indices and its DAC colours into an indexed PNG, first in memory, then
 * on disk under a numbered name. FrameCapture::open() settles the folder and restarts the
 * numbering; write() passes its frame to write_indexed_png(), which encodes the whole image before
 * it creates a file, so an encoding failure touches nothing on disk. libpng reaches the caller's
 * byte vector and message string through one Sink, and its errors jump back into
 * encode_indexed_png().
 */
#include "platform/capture/png_frames.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace capture {

namespace {

// Frees both libpng structures on every return path, including the one taken after a longjmp; null
// members are accepted, so a half-finished setup is fine.
struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWrite() { png_destroy_write_struct(&png, &info); }
};

struct Sink {
  std::vector<uint8_t>* out;
  std::string* error;
};

// libpng requires an error handler not to return, hence the jump; the message is copied out first.
void png_error_fn(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  if (sink && sink->error) *sink->error = message;
  png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

void png_write_fn(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + size);
}

void png_flush_fn(png_structp) {}

}  // namespace

// Everything libpng needs in one function, so that its longjmp leaves no C++
// object half-built.
bool encode_indexed_png(const uint8_t* pixels, const pc::Dac& dac, std::vector<uint8_t>* png, std::string* error) {
  png->clear();
  Sink sink{png, error};
  PngWrite w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_error_fn, png_warning_fn);
  if (!w.png) return false;
  w.info = png_create_info_struct(w.png);
  if (!w.info) return false;
  png_color palette[256];
  for (int i = 0; i < 256; ++i)
    palette[i] = png_color{pc::expand6(dac[i * 3]), pc::expand6(dac[i * 3 + 1]), pc::expand6(dac[i * 3 + 2])};
  png_bytep rows[screen_height];
  for (int y = 0; y < screen_height; ++y) rows[y] = const_cast<png_bytep>(pixels + y * screen_width);
  // Errors raised by the calls below land here. The arrays and objects above are already complete,
  // so returning runs their destructors normally; *png may then hold part of an image.
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_set_write_fn(w.png, &sink, png_write_fn, png_flush_fn);
  png_set_compression_level(w.png, 6);
  png_set_IHDR(w.png, w.info, screen_width, screen_height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(w.png, w.info, palette, 256);
  png_set_rows(w.png, w.info, rows);
  png_write_png(w.png, w.info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

bool write_indexed_png(const std::string& path, const uint8_t* pixels, const pc::Dac& dac, TempFiles& temps,
                       std::string* error) {
  std::vector<uint8_t> png;
  std::string why;
  // An empty message means a libpng structure could not be allocated, since png_error_fn was never
  // called.
  if (!encode_indexed_png(pixels, dac, &png, &why)) {
    *error = "cannot write '" + path + "': " + (why.empty() ? "out of memory" : why);
    return false;
  }
  SafeFile file(temps);
  return file.open(path, error) && file.write_all(png.data(), png.size(), error) && file.commit(false, error);
}

bool FrameCapture::open(const std::string& dir, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) {
    *error = "cannot use " + dir + " for captured frames: " + (ec ? ec.message() : "not a directory");
    return false;
  }
  // Make sure files can be created there before the first frame.
  SafeFile probe(temps_);
  std::string why;
  // The message names the probe's path, so only the system's reason after the last ": " is kept.
  if (!probe.open((fs::path(dir) / "frame-test").string(), &why)) {
    *error = "cannot write captured frames to " + dir + ": " + why.substr(why.rfind(": ") + 2);
    return false;
  }
  probe.abandon();
  dir_ = dir;
  count_ = 0;
  return true;
}

bool FrameCapture::write(const uint8_t* pixels, const pc::Dac& dac, std::string* error) {
  char name[32];
  // Five digits are a minimum: frame 100000 simply gets a longer name. Even a 20-digit count fits
  // the 32 bytes.
  std::snprintf(name, sizeof name, "frame-%05llu.png", static_cast<unsigned long long>(count_ + 1));
  if (!write_indexed_png((std::filesystem::path(dir_) / name).string(), pixels, dac, temps_, error)) return false;
  // Counted only once the file is in place, so a failed write leaves no gap in the numbers.
  ++count_;
  return true;
}

}  // namespace capture
