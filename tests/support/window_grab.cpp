// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/window_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace testing_support {

namespace {
// A window that went away (or was hidden) fails its request; that is no
// reason to end the test.
int ignore_error(Display*, XErrorEvent*) { return 0; }
}  // namespace

WindowGrabber::WindowGrabber(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_) XSetErrorHandler(&ignore_error);
}

WindowGrabber::~WindowGrabber() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool WindowGrabber::grab(unsigned long window, int w, int h, std::vector<uint32_t>* out) {
  if (!display_) return false;
  XImage* image = XGetImage(static_cast<Display*>(display_), ::Window(window), 0, 0, unsigned(w), unsigned(h),
                            AllPlanes, ZPixmap);
  if (!image) return false;
  const bool ok = image->bits_per_pixel == 32 && image->width == w && image->height == h &&
                  image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
  if (ok) {
    out->resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
      std::memcpy(out->data() + size_t(y) * size_t(w), image->data + size_t(y) * size_t(image->bytes_per_line),
                  size_t(w) * 4);
      for (int x = 0; x < w; ++x) (*out)[size_t(y) * size_t(w) + size_t(x)] &= 0xFFFFFF;
    }
  }
  XDestroyImage(image);
  return ok;
}

}  // namespace testing_support
