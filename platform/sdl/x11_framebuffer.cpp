// The window's pixels in an image the X server shares with us (MIT-SHM).
//
// Handing a rectangle over costs the X server a copy from the shared memory
// into the window and us a request of a few bytes. The server reads the
// memory when it gets to the request, so it must not be drawn in again until
// then: after each frame's requests goes one that asks for a reply, and that
// reply is read before the next frame is drawn. By then it has arrived, so
// neither side waits for the other, as it would on a round trip right after
// each frame (what SDL's window surface does).
#include <SDL_syswm.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/sdl/framebuffer.h"

namespace sdl {

namespace {

// Errors the server reports while a segment is attached: it may not be able
// to reach our memory (a display on another machine, another namespace).
bool attach_failed = false;
int note_attach_error(Display*, XErrorEvent*) {
  attach_failed = true;
  return 0;
}

class X11Framebuffer final : public Framebuffer {
 public:
  X11Framebuffer(SDL_Window* window, Display* display, ::Window xwindow, Visual* visual, int depth)
      : window_(window),
        display_(display),
        connection_(XGetXCBConnection(display)),
        xwindow_(xwindow),
        visual_(visual),
        depth_(depth) {
    XGCValues values{};
    values.graphics_exposures = False;
    gc_ = XCreateGC(display_, xwindow_, GCGraphicsExposures, &values);
  }
  ~X11Framebuffer() override {
    release();
    XFreeGC(display_, gc_);
    XFlush(display_);
  }

  // Makes the first image, which tells whether the server can share memory with us.
  bool start(std::string* why) {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    if (w <= 0 || h <= 0 || !make(w, h)) {
      *why = "the X server cannot share memory with us";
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
    if (!image_ || w != w_ || h != h_) {
      if (!make(w, h)) return Pixels{};
      fresh_ = true;
    }
    const bool fresh = fresh_;
    fresh_ = false;
    return Pixels{reinterpret_cast<uint32_t*>(image_->data), image_->bytes_per_line / 4, w_, h_, fresh};
  }

  void show(const Rect* rects, int n) override {
    if (!image_ || n == 0) return;
    if (n == 1 || !banded(rects, n)) {
      unclip();
      for (int i = 0; i < n; ++i) {
        const Rect& r = rects[i];
        XShmPutImage(display_, xwindow_, gc_, image_, r.x, r.y, r.x, r.y, unsigned(r.w), unsigned(r.h), False);
      }
    } else {
      // Each request costs the server about as much as copying several
      // hundred pixels: banded rectangles go over as the clip of one request
      // for the rectangle around them.
      clip_.resize(size_t(n));
      int x0 = rects[0].x, y0 = rects[0].y, x1 = x0, y1 = y0;
      for (int i = 0; i < n; ++i) {
        const Rect& r = rects[i];
        clip_[size_t(i)] =
            XRectangle{short(r.x), short(r.y), static_cast<unsigned short>(r.w), static_cast<unsigned short>(r.h)};
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.w);
        y1 = std::max(y1, r.y + r.h);
      }
      XSetClipRectangles(display_, gc_, 0, 0, clip_.data(), n, YXBanded);
      clipped_ = true;
      XShmPutImage(display_, xwindow_, gc_, image_, x0, y0, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), False);
    }
    expect_reply();
  }

  void show_all() override {
    if (!image_) return;
    unclip();
    XShmPutImage(display_, xwindow_, gc_, image_, 0, 0, 0, 0, unsigned(w_), unsigned(h_), False);
    expect_reply();
  }

  void finish() override { wait(); }

 private:
  // Whether the rectangles are banded as the server takes them for a clip:
  // in bands of rows, those of a band sharing their top and height, in
  // order across without overlap, the bands in order down without overlap.
  static bool banded(const Rect* r, int n) {
    for (int i = 1; i < n; ++i) {
      const Rect& a = r[i - 1];
      const Rect& b = r[i];
      if (a.w <= 0 || a.h <= 0 || b.w <= 0 || b.h <= 0) return false;
      if (b.y == a.y ? b.h != a.h || b.x < a.x + a.w : b.y < a.y + a.h) return false;
    }
    return true;
  }

  void unclip() {
    if (clipped_) XSetClipMask(display_, gc_, None);
    clipped_ = false;
  }

  // After the frame's requests, one with a reply: Xlib hands its queued
  // requests to the connection first, so this one follows them.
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
    image_ =
        XShmCreateImage(display_, visual_, unsigned(depth_), ZPixmap, nullptr, &segment_, unsigned(w), unsigned(h));
    if (!image_) return false;
    if (image_->bits_per_pixel != 32) {
      release();
      return false;
    }
    segment_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
    if (segment_.shmid < 0) {
      release();
      return false;
    }
    void* at = shmat(segment_.shmid, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      shmctl(segment_.shmid, IPC_RMID, nullptr);
      release();
      return false;
    }
    segment_.shmaddr = image_->data = static_cast<char*>(at);
    segment_.readOnly = False;
    attach_failed = false;
    XErrorHandler previous = XSetErrorHandler(note_attach_error);
    const bool attached = XShmAttach(display_, &segment_);
    XSync(display_, False);
    XSetErrorHandler(previous);
    // The segment goes once both sides have let go of it, however we end.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (!attached || attach_failed) {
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
    if (attached_) XShmDetach(display_, &segment_);
    attached_ = false;
    if (segment_.shmaddr) shmdt(segment_.shmaddr);
    segment_ = XShmSegmentInfo{};
    if (image_) {
      image_->data = nullptr;  // the segment's, not Xlib's to free
      XDestroyImage(image_);
      image_ = nullptr;
    }
    w_ = h_ = 0;
  }

  SDL_Window* window_;
  Display* display_;
  xcb_connection_t* connection_;
  ::Window xwindow_;
  Visual* visual_;
  int depth_;
  GC gc_;
  XShmSegmentInfo segment_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
  int w_ = 0, h_ = 0;
  bool fresh_ = false;
  bool pending_ = false;
  bool clipped_ = false;  // gc_ has a clip
  std::vector<XRectangle> clip_;
  xcb_get_input_focus_cookie_t reply_{};
};

}  // namespace

std::unique_ptr<Framebuffer> make_x11_framebuffer(SDL_Window* window, std::string* why) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    *why = "not an X11 window";
    return nullptr;
  }
  Display* display = info.info.x11.display;
  if (!XShmQueryExtension(display)) {
    *why = "the X server has no shared memory extension";
    return nullptr;
  }
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display, info.info.x11.window, &a) || !a.visual) {
    *why = "the window has no visual";
    return nullptr;
  }
  // The scaler's words as they are: 8 bits of red, green and blue. (SDL
  // gives a DirectColor window a colour map that passes them through.)
  if ((a.visual->c_class != TrueColor && a.visual->c_class != DirectColor) || a.visual->red_mask != 0xFF0000 ||
      a.visual->green_mask != 0xFF00 || a.visual->blue_mask != 0xFF || (a.depth != 24 && a.depth != 32)) {
    *why = "the window's pixels are not 8-bit RGB";
    return nullptr;
  }
  auto fb = std::make_unique<X11Framebuffer>(window, display, info.info.x11.window, a.visual, a.depth);
  if (!fb->start(why)) return nullptr;
  return fb;
}

}  // namespace sdl
