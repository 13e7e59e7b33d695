// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The window's pixels in an image the X server shares with us (MIT-SHM).
//
// Handing a rectangle over costs the X server a copy from the shared memory
// into the window and us a request of a few bytes. The server reads the
// memory when it gets to the request, so it must not be drawn in again until
// then: after each frame's requests goes one that asks for a reply, and that
// reply is read before the next frame is drawn. By then it has arrived, so
// neither side waits for the other, as it would on a round trip right after
// each frame (what SDL's window surface does).
//
// The requests go out through XCB on the connection SDL opened, all of a
// frame's in one buffer: one write to the socket a frame, so the server is
// woken once for it. (Through Xlib the image's requests would be written
// out on their own as soon as XCB was asked for the reply.)
#include <SDL_syswm.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "frontends/sdl/framebuffer.h"

namespace sdl {

namespace {

class X11Framebuffer final : public Framebuffer {
 public:
  X11Framebuffer(SDL_Window* window, xcb_connection_t* connection, xcb_window_t xwindow, uint8_t depth)
      : window_(window), connection_(connection), xwindow_(xwindow), depth_(depth) {
    gc_ = xcb_generate_id(connection_);
    const uint32_t no_exposures = 0;
    xcb_create_gc(connection_, gc_, xwindow_, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  }
  ~X11Framebuffer() override {
    release();
    xcb_free_gc(connection_, gc_);
    xcb_flush(connection_);
  }

  // Makes the first image, which tells whether the server can share memory with us.
  bool start(host::Failure* error) {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    if (w <= 0 || h <= 0 || !make(w, h)) {
      error->set("the X server cannot share memory with us");
      return false;
    }
    fresh_ = true;
    return true;
  }

  Pixels begin() override {
    wait();
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    if (w <= 0 || h <= 0) return Pixels{};
    if (!data_ || w != w_ || h != h_) {
      if (!make(w, h)) return Pixels{};
      fresh_ = true;
    }
    const bool fresh = fresh_;
    fresh_ = false;
    return Pixels{data_, w_, w_, h_, fresh, 0};
  }

  void show(const Rect* rects, int n) override {
    if (!data_ || n == 0) return;
    if (!banded(rects, n)) {
      unclip();
      for (int i = 0; i < n; ++i)
        if (rects[i].w > 0 && rects[i].h > 0) put(rects[i].x, rects[i].y, rects[i].w, rects[i].h);
    } else {
      // Each request costs the server about as much as copying several
      // hundred pixels: banded rectangles go over as the clip of one request.
      // That request is for whole rows of the image, from the first
      // rectangle's top to the last one's bottom: the server draws whole rows
      // of a shared image straight into the window, clipped, where a part of
      // a row is first made an image of its own and copied, clip worked out
      // anew. For the loop's changes in a 640x480 window Xvfb's time a frame
      // fell from about 95 us to 73, what the floor's 32 small rectangles,
      // one request each, cost it.
      clip_.resize(size_t(n));
      int y0 = rects[0].y, y1 = y0;
      for (int i = 0; i < n; ++i) {
        const Rect& r = rects[i];
        clip_[size_t(i)] = xcb_rectangle_t{int16_t(r.x), int16_t(r.y), uint16_t(r.w), uint16_t(r.h)};
        y1 = std::max(y1, r.y + r.h);
      }
      xcb_set_clip_rectangles(connection_, XCB_CLIP_ORDERING_YX_BANDED, gc_, 0, 0, uint32_t(n), clip_.data());
      clipped_ = true;
      put(0, y0, w_, y1 - y0);
    }
    expect_reply();
  }

  void show_all() override {
    if (!data_) return;
    unclip();
    put(0, 0, w_, h_);
    expect_reply();
  }

  void finish() override { wait(); }

  void size(int* w, int* h) override { SDL_GetWindowSizeInPixels(window_, w, h); }

 private:
  // Whether the rectangles are banded as the server takes them for a clip:
  // in bands of rows, those of a band sharing their top and height, in
  // order across without overlap, the bands in order down without overlap.
  static bool banded(const Rect* r, int n) {
    if (r[0].w <= 0 || r[0].h <= 0) return false;
    for (int i = 1; i < n; ++i) {
      const Rect& a = r[i - 1];
      const Rect& b = r[i];
      if (a.w <= 0 || a.h <= 0 || b.w <= 0 || b.h <= 0) return false;
      if (b.y == a.y ? b.h != a.h || b.x < a.x + a.w : b.y < a.y + a.h) return false;
    }
    return true;
  }

  // The rectangle of the image at (x, y) to the same place in the window.
  void put(int x, int y, int w, int h) {
    xcb_shm_put_image(connection_, xwindow_, gc_, uint16_t(w_), uint16_t(h_), uint16_t(x), uint16_t(y), uint16_t(w),
                      uint16_t(h), int16_t(x), int16_t(y), depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
  }

  void unclip() {
    if (!clipped_) return;
    const uint32_t none = XCB_NONE;
    xcb_change_gc(connection_, gc_, XCB_GC_CLIP_MASK, &none);
    clipped_ = false;
  }

  // After the frame's requests, one with a reply, and the buffer written out.
  void expect_reply() {
    reply_ = xcb_get_input_focus(connection_);
    pending_ = true;
    xcb_flush(connection_);
  }

  // The server has done with what was shown before.
  void wait() {
    if (!pending_) return;
    std::free(xcb_get_input_focus_reply(connection_, reply_, nullptr));
    pending_ = false;
  }

  bool make(int w, int h) {
    release();
    // Rows of 32-bit pixels, which the server pads to no more than 32 bits.
    const size_t bytes = size_t(w) * size_t(h) * 4;
    shmid_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmid_ < 0) return false;
    void* at = shmat(shmid_, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      shmctl(shmid_, IPC_RMID, nullptr);
      shmid_ = -1;
      return false;
    }
    data_ = static_cast<uint32_t*>(at);
    segment_ = xcb_generate_id(connection_);
    // The server may not be able to reach our memory (a display on another
    // machine, another namespace): it says so in its answer.
    xcb_generic_error_t* error =
        xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment_, uint32_t(shmid_), 0));
    // The segment goes once both sides have let go of it, however we end.
    shmctl(shmid_, IPC_RMID, nullptr);
    shmid_ = -1;
    if (error) {
      std::free(error);
      release();
      return false;
    }
    attached_ = true;
    w_ = w;
    h_ = h;
    return true;
  }

  void release() {
    wait();
    if (attached_) xcb_shm_detach(connection_, segment_);
    attached_ = false;
    if (data_) shmdt(data_);
    data_ = nullptr;
    w_ = h_ = 0;
  }

  SDL_Window* window_;
  xcb_connection_t* connection_;
  xcb_window_t xwindow_;
  uint8_t depth_;
  xcb_gcontext_t gc_;
  int shmid_ = -1;
  xcb_shm_seg_t segment_ = 0;
  uint32_t* data_ = nullptr;  // the shared image, w_ x h_ words
  bool attached_ = false;
  int w_ = 0, h_ = 0;
  bool fresh_ = false;
  bool pending_ = false;
  bool clipped_ = false;  // gc_ has a clip
  std::vector<xcb_rectangle_t> clip_;
  xcb_get_input_focus_cookie_t reply_{};
};

// Whether the server's images of `depth` bits have 32-bit pixels in rows
// padded to at most 32 bits, as the scaler writes them.
bool words_per_pixel(xcb_connection_t* c, uint8_t depth) {
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth) return f.data->bits_per_pixel == 32 && f.data->scanline_pad <= 32;
  return false;
}

}  // namespace

std::unique_ptr<Framebuffer> make_x11_framebuffer(SDL_Window* window, host::Failure* error) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    error->set("not an X11 window");
    return nullptr;
  }
  Display* display = info.info.x11.display;
  xcb_connection_t* connection = XGetXCBConnection(display);
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
  if (!shm || !shm->present) {
    error->set("the X server has no shared memory extension");
    return nullptr;
  }
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display, info.info.x11.window, &a) || !a.visual) {
    error->set("the window has no visual");
    return nullptr;
  }
  // The scaler's words as they are: 8 bits of red, green and blue. (SDL
  // gives a DirectColor window a colour map that passes them through.)
  if ((a.visual->c_class != TrueColor && a.visual->c_class != DirectColor) || a.visual->red_mask != 0xFF0000 ||
      a.visual->green_mask != 0xFF00 || a.visual->blue_mask != 0xFF || (a.depth != 24 && a.depth != 32) ||
      !words_per_pixel(connection, uint8_t(a.depth))) {
    error->set("the window's pixels are not 8-bit RGB");
    return nullptr;
  }
  auto fb =
      std::make_unique<X11Framebuffer>(window, connection, xcb_window_t(info.info.x11.window), uint8_t(a.depth));
  if (!fb->start(error)) return nullptr;
  return fb;
}

}  // namespace sdl
