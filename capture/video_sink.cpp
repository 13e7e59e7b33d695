// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/video_sink.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace capture {

std::unique_ptr<VideoSink> load_video_sink(TempFiles& temps, host::Failure* error) {
  // The module sits beside the program in the build folder; an installed
  // program finds it in its private library folder, SUNBRIAR_VIDEO_MODULE_DIR
  // relative to the program's own folder (set with the install rules, in
  // packaging/CMakeLists.txt).
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = ".";
  if (n > 0) {
    self[n] = '\0';
    dir.assign(self);
    dir.erase(dir.find_last_of('/'));
  }
  const std::string name = "libsunbriar_video.so";
  std::string module = dir + "/" + name;
  if (::access(module.c_str(), F_OK) != 0) {
    module = (std::filesystem::path(dir) / SUNBRIAR_VIDEO_MODULE_DIR / name).lexically_normal();
    if (::access(module.c_str(), F_OK) != 0) {
      error->set("cannot load the video writer: there is no " + name + " beside the program nor at " + module);
      return nullptr;
    }
  }
  void* lib = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    error->set(std::string("cannot load the video writer: ") + ::dlerror());
    return nullptr;
  }
  auto make = reinterpret_cast<VideoSink* (*)(TempFiles*)>(::dlsym(lib, "sunbriar_make_video_sink"));
  if (!make) {
    error->set("cannot load the video writer: " + module + " has no entry point");
    return nullptr;
  }
  // The module stays loaded for the rest of the process.
  return std::unique_ptr<VideoSink>(make(&temps));
}

}  // namespace capture
