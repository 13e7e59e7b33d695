// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Telling the user of a screenshot the way desktop programs do: a
// notification from the desktop's notification service
// (org.freedesktop.Notifications on the D-Bus session bus), which a click
// opens in the desktop's default application (xdg-open) where the service
// offers actions. Full screen, the window's title is not to be seen and
// standard error goes nowhere when the menu starts the program: this is what
// the user sees.
//
// Everything that talks to the bus runs on a thread of its own, started with
// the first notice, and every wait there is bounded: a slow or stuck bus or
// service holds up neither the window nor the end of the run. With no bus or
// no service on it, nothing is shown and nothing is said.
#pragma once

#include <memory>
#include <string>
#include <thread>

namespace sdl {

// What became of a screenshot, for the window's title and the notification.
struct ScreenshotNote {
  std::string title;    // what the window's title says for a few seconds
  std::string path;     // the file saved; "" if none was
  std::string folder;   // its folder as the user writes it (~ for the home folder)
  std::string failure;  // or the folder and why nothing was saved there
};

class Notifications {
 public:
  Notifications() = default;
  // Gives what was asked for a moment to go out (a quarter of a second at
  // most), then leaves the thread to end with the process.
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // The window's thread; never waits for the bus. "Screenshot saved", its
  // file's name in its folder, and a click on it opens the file; or
  // "Screenshot not saved" and why.
  void tell(const ScreenshotNote& note);

  struct State;  // what the window's thread and the bus's thread share

 private:
  void post(const std::string& summary, const std::string& body, const std::string& open);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace sdl
