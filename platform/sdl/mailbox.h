// The hand-over of finished frames from the intro's thread to the window's:
// the intro posts each picture the display shows, the window takes the
// newest when it is ready to draw. The intro holds the lock to copy one
// picture in, the window to swap it for the one it had; nothing is drawn or
// scaled under it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/pc/vga.h"
#include "platform/platform.h"

namespace sdl {

struct Picture {
  uint8_t pixels[screen_bytes];
  pc::Dac dac;
  uint64_t number;   // frames presented by the intro up to this picture
};

class FrameMailbox {
 public:
  // Any thread.
  void post(const pc::Scanout& s);
  void post_text_mode();   // the intro left the graphics mode
  void post_done();        // the intro has ended

  struct News {
    bool picture = false, text_mode = false, done = false;
  };
  // Waits until something is posted or `timeout` passes; returns what came
  // since the last call. Any number of pictures make one piece of news.
  News wait(std::chrono::milliseconds timeout);
  // Swaps the newest picture into `*picture` (which must hold one), if one
  // was posted since the last take; false if none was.
  bool take(std::unique_ptr<Picture>* picture);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::unique_ptr<Picture> latest_ = std::make_unique<Picture>();
  bool fresh_ = false;            // latest_ is new since the last take
  uint64_t presented_ = 0;        // frames presented by the intro so far
  News news_;
};

}  // namespace sdl
