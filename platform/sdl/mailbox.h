// The hand-over of finished frames from the intro's thread to the window's:
// the intro posts each picture the display shows, the window takes the
// newest when it is ready to draw. Both sides hold the lock only to copy one
// picture; nothing is drawn or scaled under it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  // Copies the newest picture; false if none has been posted yet.
  bool take(Picture* out);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  Picture latest_{};
  bool have_picture_ = false;
  News news_;
};

}  // namespace sdl
