// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What the X server spends on the window's handover of one frame of the
// intro's loop, by the shape it is handed over in. It starts an Xvfb of its
// own, opens a 640x480 window on it, and for consecutive frames of the loop
// draws the changes into an image shared with the server (MIT-SHM) as the
// window does, hands them over in each shape in turn, and asks for a reply
// after each frame, as the window does; the server's processor time (from
// /proc/PID/schedstat) is summed per shape over blocks of frames taken in
// turn, so that a busier machine moves all the shapes alike.
//
//   sunbriar-handover-bench [FRAMES_A_BLOCK [BLOCKS]]
//
// The shapes: the banded damage as the clip of one request for the rows
// around it, whole rows of the image (what the window does) or only the
// columns around the damage; the damaged rectangles one request each; the
// floor's 32 rectangles of 8x15 pixels, one request each; and nothing but
// the reply, what a frame costs the server whatever is drawn.
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "picture/picture.h"
#include "machine/pc/machine.h"
#include "view/argb.h"
#include "view/changes.h"
#include "view/damage.h"
#include "view/sharp_scaler.h"

namespace {

long long server_ns(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
  long long ns = 0;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    if (std::fscanf(f, "%lld", &ns) != 1) ns = 0;
    std::fclose(f);
  }
  return ns;
}

// Starts Xvfb; its display's number, or -1.
int start_xvfb(pid_t* pid) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  *pid = fork();
  if (*pid == 0) {
    dup2(fds[1], 3);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  close(fds[1]);
  char buf[16] = {};
  const ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  return n > 0 ? std::atoi(buf) : -1;
}

enum class Shape { whole_rows, part_rows, each, floor_shape, reply_only };
struct Named {
  Shape shape;
  const char* name;
};
constexpr Named shapes[] = {
    {Shape::whole_rows, "damage as a clip, whole rows (the window's)"},
    {Shape::part_rows, "damage as a clip, the columns around it"},
    {Shape::each, "damage, a request a rectangle"},
    {Shape::floor_shape, "the floor's 32 rectangles of 8x15"},
    {Shape::reply_only, "nothing, only the reply"},
};

// Two seconds of the intro's loop, each frame's picture, and the colours
// they are shown in.
std::vector<std::vector<uint8_t>> loop_frames(uint32_t argb[256]) {
  picture_load();
  build_wave_tables();
  fill_backdrop();
  draw_side_panels();
  draw_text();
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 140; ++i) {
    render_band();
    compose_frame();
    frames.emplace_back(frame, frame + screen_bytes);
  }
  pc::Dac dac{};
  for (int i = 0; i < palette_bytes; ++i) dac[size_t(i)] = target_palette[i];
  view::dac_to_argb(dac, argb);
  return frames;
}

constexpr int w = 640, h = 480;

// The window on the server and the image it shares with it.
struct Window {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_window_t window = 0;
  xcb_gcontext_t gc = 0;
  xcb_shm_seg_t segment = 0;
  uint32_t* pixels = nullptr;
  bool clipped = false;  // whether the graphics context holds a clip

  // The image's rectangle at x, y to the same place in the window.
  void put(int x, int y, int pw, int ph) const {
    xcb_shm_put_image(c, window, gc, w, h, uint16_t(x), uint16_t(y), uint16_t(pw), uint16_t(ph), int16_t(x),
                      int16_t(y), screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, 0);
  }
  // Waits for the server to have done all it was asked.
  void sync() const { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
};

// Opens a w x h window on the display and shares an image with the server
// (MIT-SHM); false if there is no connection.
bool open_window(int display, Window* win) {
  std::string name = ":";
  name += std::to_string(display);
  xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
  win->c = c;
  if (xcb_connection_has_error(c)) return false;
  win->screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  win->window = xcb_generate_id(c);
  xcb_create_window(c, win->screen->root_depth, win->window, win->screen->root, 0, 0, w, h, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, win->screen->root_visual, 0, nullptr);
  xcb_map_window(c, win->window);
  win->gc = xcb_generate_id(c);
  const uint32_t no_exposures = 0;
  xcb_create_gc(c, win->gc, win->window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  const int shmid = shmget(IPC_PRIVATE, size_t(w) * h * 4, IPC_CREAT | 0600);
  win->pixels = static_cast<uint32_t*>(shmat(shmid, nullptr, 0));
  win->segment = xcb_generate_id(c);
  std::free(xcb_request_check(c, xcb_shm_attach_checked(c, win->segment, uint32_t(shmid), 0)));
  shmctl(shmid, IPC_RMID, nullptr);
  win->sync();
  return true;
}

// What a shape handed over, summed over its frames.
struct Tally {
  double ns = 0, rects = 0, area = 0;
};

// The damage as the clip of one request: the rows around it, whole or
// only the columns around it.
void hand_over_clipped(Window& win, const view::Rect* damage, int n, bool whole_rows, Tally* tally) {
  std::vector<xcb_rectangle_t> clip;
  int x0 = w, y0 = h, x1 = 0, y1 = 0;
  for (int i = 0; i < n; ++i) {
    const view::Rect& r = damage[i];
    clip.push_back(xcb_rectangle_t{int16_t(r.x), int16_t(r.y), uint16_t(r.w), uint16_t(r.h)});
    x0 = std::min(x0, r.x), y0 = std::min(y0, r.y), x1 = std::max(x1, r.x + r.w), y1 = std::max(y1, r.y + r.h);
    tally->area += double(r.w) * r.h;
  }
  tally->rects += n;
  xcb_set_clip_rectangles(win.c, XCB_CLIP_ORDERING_YX_BANDED, win.gc, 0, 0, uint32_t(n), clip.data());
  win.clipped = true;
  if (whole_rows) x0 = 0, x1 = w;
  win.put(x0, y0, x1 - x0, y1 - y0);
}

// Frame k's handover in `shape`, without a clip for the shapes of a request
// a rectangle.
void hand_over(Window& win, Shape shape, const view::Rect* damage, int n, int k, Tally* tally) {
  if (shape == Shape::whole_rows || shape == Shape::part_rows) {
    if (n > 0) hand_over_clipped(win, damage, n, shape == Shape::whole_rows, tally);
    return;
  }
  if (shape == Shape::reply_only) return;
  if (win.clipped) {
    const uint32_t none = XCB_NONE;
    xcb_change_gc(win.c, win.gc, XCB_GC_CLIP_MASK, &none);
    win.clipped = false;
  }
  if (shape == Shape::each) {
    for (int i = 0; i < n; ++i) {
      win.put(damage[i].x, damage[i].y, damage[i].w, damage[i].h);
      tally->area += double(damage[i].w) * damage[i].h;
    }
    tally->rects += n;
  } else {
    for (int i = 0; i < 32; ++i) win.put(100 + (i % 16) * 24 + k % 7, (i / 16) * 240 + (i % 16) * 15, 8, 15);
    tally->rects += 32;
    tally->area += 32 * 120;
  }
}

constexpr int n_shapes = int(sizeof shapes / sizeof shapes[0]);

// Blocks of `block` frames, each shape in turn, the server's time summed
// per shape.
void measure(Window& win, pid_t xpid, const std::vector<std::vector<uint8_t>>& frames, const uint32_t argb[256],
             int block, int blocks, Tally tally[n_shapes]) {
  view::SharpScaler scaler;
  scaler.configure(w, h);
  scaler.render(frames[0].data(), argb, win.pixels, w);
  view::RowSpans spans;
  view::Rect damage[256];
  size_t at = 0;
  for (int b = 0; b < blocks; ++b)
    for (int s = 0; s < n_shapes; ++s) {
      const long long t0 = server_ns(xpid);
      for (int k = 0; k < block; ++k) {
        const uint8_t* from = frames[at].data();
        at = (at + 1) % frames.size();
        view::changed_spans(from, frames[at].data(), &spans);
        scaler.render_changes(frames[at].data(), argb, spans, win.pixels, w);
        const int n = view::damage(scaler, scaler.redrawn(), damage, 256);
        hand_over(win, shapes[s].shape, damage, n, k, &tally[s]);
        win.sync();
      }
      tally[s].ns += double(server_ns(xpid) - t0);
    }
}

}  // namespace

int main(int argc, char** argv) {
  const int block = argc > 1 ? std::atoi(argv[1]) : 140, blocks = argc > 2 ? std::atoi(argv[2]) : 20;
  pc::Machine machine{pc::MachineConfig{true, std::nullopt, 0, stdout}};
  pc::Machine::Scope scope{machine};
  uint32_t argb[256];
  const std::vector<std::vector<uint8_t>> frames = loop_frames(argb);

  pid_t xpid = -1;
  const int display = start_xvfb(&xpid);
  if (display < 0) {
    std::fprintf(stderr, "handover bench: Xvfb did not start\n");
    return 1;
  }
  Window win;
  if (!open_window(display, &win)) {
    std::fprintf(stderr, "handover bench: no connection to Xvfb\n");
    kill(xpid, SIGTERM);
    return 1;
  }
  Tally tally[n_shapes];
  measure(win, xpid, frames, argb, block, blocks, tally);
  const double frames_per_shape = double(block) * blocks;
  std::printf("The X server's time a frame of the loop, 640x480, %d blocks of %d frames a shape:\n", blocks, block);
  for (int s = 0; s < n_shapes; ++s)
    std::printf("  %-46s %7.1f us  %6.1f rectangles  %7.0f pixels\n", shapes[s].name,
                tally[s].ns / 1e3 / frames_per_shape, tally[s].rects / frames_per_shape,
                tally[s].area / frames_per_shape);
  xcb_disconnect(win.c);
  kill(xpid, SIGTERM);
  waitpid(xpid, nullptr, 0);
  return 0;
}
