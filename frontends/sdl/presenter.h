// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Drawing the picture in the window. Two implementations: with a graphics
// processor the SDL renderer enlarges it in step with the display's refresh;
// where none draws for us (a virtual X server, say) the picture is enlarged on
// the processor straight into the window's pixels, redrawing and handing to
// the display only what changed since the last frame.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>

#include "host/failure.h"
#include "frontends/sdl/mailbox.h"
#include "view/picture_fit.h"
#include "view/text_screen.h"

namespace sdl {

using view::Rect;

class Presenter {
 public:
  virtual ~Presenter() = default;
  // The drawable changed size or was exposed: place the picture again and
  // draw everything afresh next time.
  virtual void layout() = 0;
  // Draws `picture` (none yet: only the black letterbox) and shows it.
  virtual void present(const Picture* picture) = 0;
  // Draws the PC's text screen where the picture stands, all of it, and
  // shows it; the next picture is drawn whole.
  virtual void present_text(const view::TextScreen& screen) = 0;
  // Returns once what was presented last is on the screen.
  virtual void finish() {}
  // Where the picture stands, in drawable pixels.
  virtual Rect picture_rect() const = 0;
  // The drawable's size in pixels.
  virtual void drawable_size(int* w, int* h) const = 0;
};

// The processor's presenter; null (with a reason) if the window has no
// framebuffer to draw in.
std::unique_ptr<Presenter> make_cpu_presenter(SDL_Window* window, host::Failure* error);
// The renderer's presenter; null with a reason if no renderer works.
std::unique_ptr<Presenter> make_gpu_presenter(SDL_Window* window, host::Failure* error);

}  // namespace sdl
