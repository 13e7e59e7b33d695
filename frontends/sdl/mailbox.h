// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The hand-over of finished frames from the intro's thread to the window's:
// the intro posts each picture the display shows, the window takes the
// newest when it is ready to draw. Three pictures go round: the intro copies
// into its own spare one without the lock (or the VGA has written the frame
// there itself) and swaps it in under the lock;
// the window swaps the newest out for the one it had. Nothing is copied,
// drawn or scaled under the lock, and the window's thread is woken only when
// it sleeps in wait().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "machine/pc/vga.h"
#include "platform/platform.h"

namespace sdl {

struct Picture {
  uint8_t pixels[screen_bytes];
  pc::Dac dac;
  uint64_t number;  // frames presented by the intro up to this picture
};

class FrameMailbox {
 public:
  // The intro's thread (one thread). The VGA may write its pictures
  // straight into canvas(), the spare picture's pixels: posted, they are
  // not copied again.
  void post(const pc::Scanout& s);
  uint8_t* canvas() { return spare_->pixels; }
  // Any thread.
  void post_text_mode();                    // the intro left the graphics mode
  void post_text(const std::string& text);  // what the console printed, UTF-8
  void post_done();                         // the intro has ended

  struct News {
    bool picture = false, text_mode = false, text = false, done = false;
  };
  // Waits until something is posted or `timeout` passes; returns what came
  // since the last call. Any number of pictures make one piece of news.
  News wait(std::chrono::milliseconds timeout);
  // Swaps the newest picture into `*picture` (which must hold one), if one
  // was posted since the last take; false if none was.
  bool take(std::unique_ptr<Picture>* picture);
  // The text printed since the last call.
  std::string take_text();

 private:
  void notify(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::unique_ptr<Picture> spare_ = std::make_unique<Picture>();  // the intro's, filled outside the lock
  std::unique_ptr<Picture> latest_ = std::make_unique<Picture>();
  uint64_t presented_ = 0;  // frames presented by the intro so far (the intro's thread alone)
  bool fresh_ = false;      // latest_ is new since the last take
  bool waiting_ = false;    // the window's thread sleeps in wait()
  News news_;
  std::string text_;
};

}  // namespace sdl
