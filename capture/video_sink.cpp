// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/video_sink.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace capture {

namespace {

// Whether the file `fd` holds a whole shared object of this machine's kind:
// its header, and every part of it that the loader maps, inside the file.
// A module cut short would be mapped all the same, and end the process with
// SIGBUS at its first use of a part that is missing.
bool whole_shared_object(int fd, std::string* why) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return *why = std::strerror(errno), false;
  if (!S_ISREG(st.st_mode)) return *why = "not a regular file", false;
  const auto size = uint64_t(st.st_size);
  ElfW(Ehdr) eh;
  if (::pread(fd, &eh, sizeof eh, 0) != ssize_t(sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
    return *why = "not a shared object", false;
  if (eh.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) || eh.e_type != ET_DYN ||
      eh.e_phentsize != sizeof(ElfW(Phdr)))
    return *why = "not a shared object for this machine", false;
  const uint64_t ph_end = uint64_t(eh.e_phoff) + uint64_t(eh.e_phnum) * sizeof(ElfW(Phdr));
  const uint64_t sh_end = uint64_t(eh.e_shoff) + uint64_t(eh.e_shnum) * uint64_t(eh.e_shentsize);
  if (ph_end > size || sh_end > size) return *why = "cut short (" + std::to_string(size) + " bytes)", false;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    ElfW(Phdr) ph;
    if (::pread(fd, &ph, sizeof ph, off_t(eh.e_phoff + i * sizeof ph)) != ssize_t(sizeof ph))
      return *why = "cannot be read", false;
    if (ph.p_type == PT_LOAD && uint64_t(ph.p_offset) + uint64_t(ph.p_filesz) > size)
      return *why = "cut short (" + std::to_string(size) + " bytes)", false;
  }
  return true;
}

}  // namespace

std::unique_ptr<VideoSink> load_video_sink(TempFiles& temps, host::Failure* error) {
  // The module sits beside the program in the build folder; an installed
  // program finds it in its private library folder, SUNBRIAR_VIDEO_MODULE_DIR
  // relative to the program's own folder (set with the install rules, in
  // packaging/CMakeLists.txt). Where the program's own path cannot be read
  // (no /proc), only the installed module's absolute path is tried: never
  // the current folder, nor any path relative to it.
  const std::string name = "libsunbriar_video.so";
  std::vector<std::string> candidates;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0 && self[0] == '/') {
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.find_last_of('/'));
    candidates.push_back(dir + "/" + name);
    candidates.push_back((std::filesystem::path(dir) / SUNBRIAR_VIDEO_MODULE_DIR / name).lexically_normal());
  } else {
    for (const char* installed : {SUNBRIAR_INSTALLED_VIDEO_MODULE}) candidates.push_back(installed);
  }
  std::string module;
  for (const std::string& c : candidates)
    if (c.front() == '/' && ::access(c.c_str(), F_OK) == 0) {
      module = c;
      break;
    }
  if (module.empty()) {
    std::string where;
    for (const std::string& c : candidates) where += (where.empty() ? "" : " nor at ") + c;
    error->set("cannot load the video writer: there is no " + name + (n > 0 ? " beside the program" : "") + " at " +
               where + (n > 0 ? "" : " (the program's own path cannot be read from /proc/self/exe)"));
    return nullptr;
  }
  const int fd = ::open(module.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error->set("cannot load the video writer " + module + ": " + std::strerror(errno));
    return nullptr;
  }
  std::string why;
  const bool whole = whole_shared_object(fd, &why);
  ::close(fd);
  if (!whole) {
    error->set("cannot load the video writer " + module + ": " + why);
    return nullptr;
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
