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

}  // namespace

int main(int argc, char** argv) {
  const int block = argc > 1 ? std::atoi(argv[1]) : 140, blocks = argc > 2 ? std::atoi(argv[2]) : 20;
  pc::Machine machine{pc::MachineConfig{true, std::nullopt, 0, stdout}};
  pc::Machine::Scope scope{machine};
  picture_load();
  build_wave_tables();
  fill_backdrop();
  draw_side_panels();
  draw_text();
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 140; ++i) {  // two seconds of the loop
    render_band();
    compose_frame();
    frames.emplace_back(frame, frame + screen_bytes);
  }
  pc::Dac dac{};
  for (int i = 0; i < palette_bytes; ++i) dac[size_t(i)] = target_palette[i];
  uint32_t argb[256];
  view::dac_to_argb(dac, argb);

  pid_t xpid = -1;
  const int display = start_xvfb(&xpid);
  if (display < 0) {
    std::fprintf(stderr, "handover bench: Xvfb did not start\n");
    return 1;
  }
  xcb_connection_t* c = xcb_connect((":" + std::to_string(display)).c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "handover bench: no connection to Xvfb\n");
    kill(xpid, SIGTERM);
    return 1;
  }
  constexpr int w = 640, h = 480;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, screen->root_depth, window, screen->root, 0, 0, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_map_window(c, window);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const uint32_t no_exposures = 0;
  xcb_create_gc(c, gc, window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  const int shmid = shmget(IPC_PRIVATE, size_t(w) * h * 4, IPC_CREAT | 0600);
  auto* pixels = static_cast<uint32_t*>(shmat(shmid, nullptr, 0));
  const xcb_shm_seg_t segment = xcb_generate_id(c);
  std::free(xcb_request_check(c, xcb_shm_attach_checked(c, segment, uint32_t(shmid), 0)));
  shmctl(shmid, IPC_RMID, nullptr);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  view::SharpScaler scaler;
  scaler.configure(w, h);
  scaler.render(frames[0].data(), argb, pixels, w);
  const auto put = [&](int x, int y, int pw, int ph) {
    xcb_shm_put_image(c, window, gc, w, h, uint16_t(x), uint16_t(y), uint16_t(pw), uint16_t(ph), int16_t(x),
                      int16_t(y), screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, 0);
  };
  constexpr int n_shapes = int(sizeof shapes / sizeof shapes[0]);
  double ns[n_shapes] = {}, rects[n_shapes] = {}, area[n_shapes] = {};
  view::RowSpans spans;
  view::Rect damage[256];
  std::vector<xcb_rectangle_t> clip;
  size_t at = 0;
  bool clipped = false;
  for (int b = 0; b < blocks; ++b)
    for (int s = 0; s < n_shapes; ++s) {
      const Shape shape = shapes[s].shape;
      const long long t0 = server_ns(xpid);
      for (int k = 0; k < block; ++k) {
        const uint8_t* from = frames[at].data();
        at = (at + 1) % frames.size();
        view::changed_spans(from, frames[at].data(), &spans);
        scaler.render_changes(frames[at].data(), argb, spans, pixels, w);
        const int n = view::damage(scaler, scaler.redrawn(), damage, 256);
        if ((shape == Shape::whole_rows || shape == Shape::part_rows) && n > 0) {
          clip.clear();
          int x0 = w, y0 = h, x1 = 0, y1 = 0;
          for (int i = 0; i < n; ++i) {
            const view::Rect& r = damage[i];
            clip.push_back(xcb_rectangle_t{int16_t(r.x), int16_t(r.y), uint16_t(r.w), uint16_t(r.h)});
            x0 = std::min(x0, r.x), y0 = std::min(y0, r.y), x1 = std::max(x1, r.x + r.w),
            y1 = std::max(y1, r.y + r.h);
            area[s] += double(r.w) * r.h;
          }
          rects[s] += n;
          xcb_set_clip_rectangles(c, XCB_CLIP_ORDERING_YX_BANDED, gc, 0, 0, uint32_t(n), clip.data());
          clipped = true;
          if (shape == Shape::whole_rows) x0 = 0, x1 = w;
          put(x0, y0, x1 - x0, y1 - y0);
        } else if (shape == Shape::each || shape == Shape::floor_shape) {
          if (clipped) {
            const uint32_t none = XCB_NONE;
            xcb_change_gc(c, gc, XCB_GC_CLIP_MASK, &none);
            clipped = false;
          }
          if (shape == Shape::each) {
            for (int i = 0; i < n; ++i) {
              put(damage[i].x, damage[i].y, damage[i].w, damage[i].h);
              area[s] += double(damage[i].w) * damage[i].h;
            }
            rects[s] += n;
          } else {
            for (int i = 0; i < 32; ++i) put(100 + (i % 16) * 24 + k % 7, (i / 16) * 240 + (i % 16) * 15, 8, 15);
            rects[s] += 32;
            area[s] += 32 * 120;
          }
        }
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      }
      ns[s] += double(server_ns(xpid) - t0);
    }
  const double frames_per_shape = double(block) * blocks;
  std::printf("The X server's time a frame of the loop, 640x480, %d blocks of %d frames a shape:\n", blocks, block);
  for (int s = 0; s < n_shapes; ++s)
    std::printf("  %-46s %7.1f us  %6.1f rectangles  %7.0f pixels\n", shapes[s].name, ns[s] / 1e3 / frames_per_shape,
                rects[s] / frames_per_shape, area[s] / frames_per_shape);
  xcb_disconnect(c);
  kill(xpid, SIGTERM);
  waitpid(xpid, nullptr, 0);
  return 0;
}
