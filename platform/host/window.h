// The window the picture is shown in: SDL2, full screen on the desktop or a
// resizable window, the 320x200 picture kept at its 4:3 shape, letterboxed
// in black. The intro runs on a thread of its own and hands each new picture
// over with post(); the window's events and the presentation stay on the
// main thread.
#pragma once

#include <SDL.h>

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/keyboard.h"
#include "platform/host/scaler.h"
#include "platform/host/vga.h"

namespace host {

class Window {
 public:
  ~Window();

  // Main thread. SDL's video subsystem must be initialised.
  bool open(bool fullscreen, std::string* error);

  // Any thread.
  void post(const Scanout& s);
  void post_text_mode();   // the intro left the graphics mode: the window closes
  void post_done();        // the intro has ended

  enum class End { done, closed, interrupted };
  // Main thread: shows pictures and feeds key presses to the keyboard until
  // the intro has ended, or until the user insists on leaving: a second
  // close (closed) or Ctrl+C (interrupted).
  End run(Keyboard& keyboard);

  // Time from `since` to the first frame shown on screen (-1 if none yet).
  double first_frame_ms(std::chrono::steady_clock::time_point since) const;
  uint64_t frames_shown() const { return frames_shown_; }
  // Intro frames shown a second, from the first frame shown to the last.
  double frames_per_second() const;

  // The keystroke a first close of the window puts in the buffer: Escape.
  static constexpr uint16_t close_keystroke = 0x011B;

 private:
  void present();
  void layout();
  void update_cursor(int x, int y);
  void hide_pointer_if_over_picture();
  void note_shown(uint64_t frame_number);
  bool open_renderer(std::string* error);
  void present_renderer();
  void present_surface();

  // Where no graphics processor draws for us (a virtual X server, say), the
  // picture is enlarged on the processor straight into the window's
  // framebuffer; elsewhere the renderer enlarges it, in step with the
  // display's refresh.
  bool use_surface_ = false;
  SharpScaler scaler_;
  bool surface_dirty_ = true;   // the letterbox needs clearing
  std::vector<uint32_t> converted_;
  // What the window's framebuffer shows, to redraw only what changes.
  uint8_t shown_[64000] = {};
  Dac shown_dac_{};
  bool shown_valid_ = false;
  RowSpans spans_{};
  PictureConverter converter_;

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* picture_ = nullptr;    // 320x200, sharp
  SDL_Texture* enlarged_ = nullptr;   // whole-number enlargement, reduced smoothly to the screen
  int enlarged_w_ = 0, enlarged_h_ = 0;
  SDL_Rect dest_{};

  // Handed over from the intro's thread.
  std::mutex mutex_;
  uint8_t pixels_[64000] = {};
  Dac dac_{};
  bool have_picture_ = false;
  uint64_t frame_number_ = 0;       // frames presented so far
  uint64_t shown_number_ = 0;       // the last of them shown
  std::condition_variable wake_;
  bool picture_pending_ = false, text_mode_pending_ = false, done_pending_ = false;

  uint32_t argb_palette_[256] = {};
  uint32_t argb_[64000] = {};
  bool shown_once_ = false;
  std::chrono::steady_clock::time_point first_shown_{}, last_shown_{};
  uint64_t frames_since_first_ = 0;
  uint64_t frames_shown_ = 0;
  int closes_ = 0;
};

}  // namespace host
