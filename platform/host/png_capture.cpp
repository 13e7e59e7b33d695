/*
 * Turns frames of colour indices into palette PNGs on disk. FrameCapture::open must succeed before
 * write, as it sets the directory and restarts the count. Each write builds a numbered path for
 * write_indexed_png, which encodes into a temporary file and renames it once encoding, flush and
 * close have all succeeded. An error inside libpng jumps back into encode, which returns false
 * with the message stored.
 */
#include "platform/host/png_capture.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/host/scaler.h"

namespace host {

namespace {

struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWrite() { png_destroy_write_struct(&png, &info); }
};

void png_error_fn(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  if (error) *error = message;
  // An error handler must not return to libpng, so the message is stored before this jump.
  png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

// Everything libpng needs in one function, so that its longjmp leaves no C++
// object half-built.
bool encode(std::FILE* f, const uint8_t* pixels, const Dac& dac, std::string* error) {
  PngWrite w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, png_error_fn, png_warning_fn);
  if (!w.png) return false;
  w.info = png_create_info_struct(w.png);
  if (!w.info) return false;
  png_color palette[256];
  // The DAC holds three components per colour, so colour 2 comes from entries 6, 7 and 8.
  for (int i = 0; i < 256; ++i)
    palette[i] = png_color{expand6(dac[i * 3]), expand6(dac[i * 3 + 1]), expand6(dac[i * 3 + 2])};
  png_bytep rows[200];
  // Rows point into the caller's pixels without a copy; row 2 starts at byte 640.
  for (int y = 0; y < 200; ++y) rows[y] = const_cast<png_bytep>(pixels + y * 320);
  // A libpng error in the calls below lands here a second time with a nonzero value, and w's
  // destructor then frees both structs.
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_init_io(w.png, f);
  png_set_compression_level(w.png, 6);
  png_set_IHDR(w.png, w.info, 320, 200, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(w.png, w.info, palette, 256);
  png_set_rows(w.png, w.info, rows);
  png_write_png(w.png, w.info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

}  // namespace

bool write_indexed_png(const std::string& path, const uint8_t* pixels, const Dac& dac, std::string* error) {
  const std::string temp = path + ".partial";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    *error = "cannot write " + temp + ": " + std::strerror(errno);
    return false;
  }
  std::string why;
  bool ok = encode(f, pixels, dac, &why);
  // encode fails without a message when a libpng struct could not be created.
  if (!ok && why.empty()) why = "out of memory";
  // Buffered data may fail to reach the disk only at flush or close, so both are checked before
  // the rename. The first failure keeps its message.
  if (std::fflush(f) != 0 && ok) {
    ok = false;
    why = std::strerror(errno);
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    why = std::strerror(errno);
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    why = std::strerror(errno);
  }
  if (!ok) {
    std::remove(temp.c_str());
    *error = "cannot write " + path + ": " + why;
  }
  return ok;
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
  const std::string probe = (fs::path(dir) / ".sunbriar-write-test").string();
  std::FILE* f = std::fopen(probe.c_str(), "wb");
  if (!f) {
    *error = "cannot write captured frames to " + dir + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  std::remove(probe.c_str());
  dir_ = dir;
  count_ = 0;
  return true;
}

bool FrameCapture::write(const uint8_t* pixels, const Dac& dac, std::string* error) {
  char name[32];
  // The number has at least five digits and grows past 99999. Even 20 digits make 30 characters
  // plus the terminator, which fits in name.
  std::snprintf(name, sizeof name, "frame-%05llu.png", static_cast<unsigned long long>(count_ + 1));
  if (!write_indexed_png((std::filesystem::path(dir_) / name).string(), pixels, dac, error)) return false;
  // Counted only after success, so a failed frame's number is used again.
  ++count_;
  return true;
}

}  // namespace host
