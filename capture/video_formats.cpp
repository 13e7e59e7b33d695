// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/video_formats.h"

#include <cctype>
#include <cstring>

namespace capture {

namespace {

// The extension is what follows the last dot of the last path component: in "run.d/clip" the dot
// at 3 comes before the slash at 5, so there is none. Only the path's letters are folded, so `ext`
// must be lower case.
bool has_extension(const std::string& path, const char* ext) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string e = path.substr(dot + 1);
  const size_t n = std::strlen(ext);
  if (e.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(e[i])) != ext[i]) return false;
  return true;
}

// The formats as a list in prose: "A, B or C".
template <typename Describe>
std::string listed(const char* last_joint, Describe describe) {
  std::string out;
  constexpr size_t n = std::size(video_formats);
  for (size_t i = 0; i < n; ++i) {
    // The last joint goes before the final row alone: with n = 2, i = 1 takes it, and a comma
    // would first appear with three rows.
    if (i > 0) out += i + 1 == n ? last_joint : ", ";
    out += describe(video_formats[i]);
  }
  return out;
}

}  // namespace

const VideoFormat* video_format_for_path(const std::string& path, host::Failure* error) {
  // The result points into the constant table, so it stays valid for the whole run and nobody
  // frees it.
  for (const VideoFormat& f : video_formats)
    if (has_extension(path, f.extension)) return &f;
  if (error)
    error->set(
        "cannot tell the video's format from its name '" + path + "': it must end in " +
        listed(" or ", [](const VideoFormat& f) { return std::string(".") + f.extension + " (" + f.kind + ")"; }));
  return nullptr;
}

std::string video_formats_help() {
  return listed(", ", [](const VideoFormat& f) { return std::string(".") + f.extension + " is " + f.help; });
}

}  // namespace capture
