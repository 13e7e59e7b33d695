// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The window the picture is shown in: SDL2, full screen on the desktop or a
// resizable window, the 320x200 picture kept at its 4:3 shape, letterboxed
// in black. The intro runs on a thread of its own and hands each new picture
// over through the mailbox; the window's events and the presentation stay on
// the main thread.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/failure.h"
#include "machine/pc/keyboard.h"
#include "frontends/sdl/mailbox.h"
#include "frontends/sdl/presenter.h"
#include "view/text_screen.h"

namespace sdl {

class Window {
 public:
  ~Window();

  // Before SDL's video subsystem is initialised with `driver`: settings for
  // how it starts.
  static void prepare(const char* driver);

  // Main thread. SDL's video subsystem must be initialised. Should the
  // display go away, `on_display_lost` runs, and ends the process (if it
  // returns, the process ends with exit code 1). A request the display
  // refuses is told to `say`, one line, and the run goes on.
  bool open(bool fullscreen, std::function<void()> on_display_lost, host::Say say, host::Failure* error);

  // Where the intro's thread posts its pictures.
  FrameMailbox& mailbox() { return mailbox_; }

  enum class End { done, closed, interrupted };
  // Main thread: shows pictures and feeds key presses to the keyboard until
  // the intro has ended, or until the user insists on leaving: a second
  // close (closed) or Ctrl+C (interrupted). `on_first_frame` runs once,
  // right after the first picture is on screen.
  End run(pc::Keyboard& keyboard, const std::function<void()>& on_first_frame);

  // Whether the window shows the PC's text screen once the intro changes to
  // text mode, with what the console prints there (FrameMailbox::post_text),
  // instead of going away. Set before run().
  void keep_text_screen(bool keep) { keep_text_screen_ = keep; }
  // Main thread, after run() ended with done: shows the text screen until a
  // key is pressed or the window is closed.
  void hold_text_screen();

  // Time from `since` to the first frame shown on screen (-1 if none yet).
  double first_frame_ms(std::chrono::steady_clock::time_point since) const;
  // Pictures the intro gave that were drawn (each once, however often it
  // was drawn again), and how many a second from the first to the last.
  uint64_t pictures_drawn() const { return pictures_drawn_; }
  double pictures_per_second() const;

  // The keystroke a first close of the window puts in the buffer: Escape.
  static constexpr uint16_t close_keystroke = 0x011B;

  // Main thread: runs when PrintScreen (or Pause, for a desktop that keeps
  // PrintScreen for itself) is pressed, with the picture on screen, or with
  // the PC's text screen as shown once that is. The PC's BIOS never puts
  // either key into the keyboard buffer, so they are no keys for the intro.
  std::function<void(const Picture&)> on_print_screen;
  std::function<void(const view::TextScreen&)> on_print_text_screen;

  // Main thread: runs when SDL finds a sound output device gone (with its
  // id) or a new one there (with 0).
  std::function<void(uint32_t gone)> on_sound_device;

  // Main thread: the window's title says `text` for a few seconds, then
  // names the program again.
  void note_in_title(const std::string& text);

 private:
  void present();
  bool take_news(const FrameMailbox::News& news);
  bool handle(const SDL_Event& e, pc::Keyboard& keyboard, bool* redraw, End* end);
  // A window event that asks for the window to be drawn again; false for
  // any other.
  bool relayout(const SDL_Event& e);
  void update_cursor(int x, int y);
  void hide_pointer_if_over_picture();
  void note_drawn();
  bool open_full_screen_x11(int w, int h);
  void toggle_full_screen();
  void print_screen();

  SDL_Window* window_ = nullptr;
  std::unique_ptr<Presenter> presenter_;
  FrameMailbox mailbox_;
  std::unique_ptr<Picture> picture_ = std::make_unique<Picture>();  // the newest taken from the mailbox
  bool have_picture_ = false;

  bool shown_once_ = false;
  std::chrono::steady_clock::time_point first_shown_{}, last_shown_{};
  uint64_t pictures_drawn_ = 0;
  bool fresh_ = false;  // picture_ is new from the mailbox, not drawn yet
  int closes_ = 0;
  void expire_note();
  std::chrono::steady_clock::time_point note_until_{};
  bool noted_ = false;
  bool keep_text_screen_ = false;
  bool text_mode_ = false;  // the text screen is shown
  view::TextScreen text_;
  std::chrono::steady_clock::time_point text_since_{};  // when it came up: the cursor blinks from then
  bool blink();
  // Full screen by the window's own request to the window manager, which SDL
  // does not know of: undone by hand.
  bool own_full_screen_ = false;
};

}  // namespace sdl
