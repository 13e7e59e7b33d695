// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <new>

#include "capture/frame_folder.h"
#include "machine/pc/vga.h"

namespace capture {

Outputs::Outputs(host::Say say) : say_(std::move(say)) {}

Outputs::~Outputs() { abandon(); }

namespace {

namespace fs = std::filesystem;

// Where an output path leads: the path with every link and dot resolved (as
// far as it exists), and the file it names where there is one.
struct Resolved {
  fs::path path;
  bool exists = false;
  struct stat st {};
};

Resolved resolve(const std::string& path) {
  Resolved r;
  std::error_code ec;
  r.path = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) r.path = fs::absolute(path, ec).lexically_normal();
  r.exists = ::stat(path.c_str(), &r.st) == 0;
  return r;
}

bool same_file(const Resolved& a, const Resolved& b) {
  if (a.exists && b.exists) return a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino;
  return a.path == b.path;
}

// Whether `inner` lies below `outer`.
bool below(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return i != inner.end();
}

}  // namespace

// Nothing can be allocated on the intro's thread: the run cannot go on.
void Outputs::out_of_memory() {
  failed_ = true;
  fail(out_of_memory_);
  if (on_failure_) on_failure_();
}

bool Outputs::fail(const std::string& message) {
  say_(message);
  return false;
}

bool Outputs::fail(const host::Failure& failure) { return fail(failure.message()); }

// What cannot work is refused before anything is made.
bool Outputs::check(const OutputRequest& r) {
  if (!r.wav.empty()) {
    if (output_path_kind(r.wav) == PathKind::other) return fail("--wav: '" + r.wav + "' is not a regular file");
    if (const std::string why = replace_refusal(r.wav); !why.empty()) return fail("--wav: " + why);
    if (r.known_frames) {
      // A run of known length: the recording must fit a WAV file.
      const uint64_t samples = pc::CardRecording::frames_by(pc::Vga::run_end_ns(r.known_frames));
      if (samples > WavFile::max_frames)
        return fail("--wav: a run of " + std::to_string(r.known_frames) + " frames records " +
                    std::to_string(samples) + " samples, more than the 4 GiB a WAV file holds");
    }
  }
  if (!r.video.empty()) {
    if (const std::string refusal = replace_refusal(r.video); !refusal.empty()) return fail("--video: " + refusal);
    host::Failure why;
    if (!video_format_for_path(r.video, &why)) return fail("--video: " + why.message());
    if (output_path_kind(r.video) == PathKind::other) return fail("--video: '" + r.video + "' is not a regular file");
  }
  // Two outputs in one file, or one where the capture puts its frames: one
  // of them would be lost.
  struct File {
    const char* option;
    const std::string& path;
    Resolved where;
  };
  std::vector<File> files;
  for (const auto& [option, path] :
       {std::pair<const char*, const std::string&>{"--wav", r.wav}, {"--video", r.video}})
    if (!path.empty()) files.push_back(File{option, path, resolve(path)});
  if (files.size() == 2 && same_file(files[0].where, files[1].where))
    return fail("--wav '" + r.wav + "' and --video '" + r.video + "' are the same file");
  struct stat out {};
  const bool out_is_file = ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode);
  for (const File& f : files)
    if (out_is_file && f.where.exists && f.where.st.st_dev == out.st_dev && f.where.st.st_ino == out.st_ino)
      return fail(std::string(f.option) + ": '" + f.path + "' is standard output, which carries the credit");
  if (!r.capture.empty()) {
    const Resolved folder = resolve(r.capture);
    for (const File& f : files) {
      if (same_file(f.where, folder))
        return fail(std::string(f.option) + " '" + f.path + "' and --capture '" + r.capture + "' are the same path");
      if (below(folder.path, f.where.path))
        return fail("--capture '" + r.capture + "' lies inside " + f.option + "'s file '" + f.path + "'");
      const Resolved parent = resolve(f.where.path.parent_path().string());
      if (is_frame_name(f.where.path.filename().string()) && same_file(parent, folder))
        return fail(std::string(f.option) + ": '" + f.path + "' is where --capture writes one of its frames");
    }
  }
  return true;
}

Outputs::Opened Outputs::open(const OutputRequest& r) {
  if (!check(r)) return Opened::refused;
  host::Failure failure;
  // The video writer is loaded, and checked, before anything is made: a
  // module that cannot be used leaves nothing behind.
  if (!r.video.empty() && !(video_ = load_video_sink(temps_, &failure))) return fail(failure), Opened::failed;
  // Each output is held back when finished, until all are: then they are
  // put in place together.
  temps_.defer_commits();
  capturing_ = !r.capture.empty();
  // The capture's folder first: the other outputs may go in it.
  if (capturing_ && !capture_.open(r.capture, r.overwrite, 0, &failure))
    return abandon(), fail(failure), Opened::failed;
  if (!capture_.notice().empty()) say_(capture_.notice());
  if (!r.wav.empty() && !recorder_.open(r.wav)) return abandon(), fail(recorder_.error()), Opened::failed;
  if (!r.video.empty()) {
    const VideoFormat& format = *video_format_for_path(r.video, nullptr);  // checked above
    // The sound starts with the run; the first frame is shown from the first
    // retrace on.
    if (!video_->open(r.video, format, pc::vga_timing::retrace_first_dot, &failure))
      return abandon(), fail(failure), Opened::failed;
    filming_ = true;
    recorder_.tap([this](const int16_t* stereo, size_t frames, host::Failure* error) {
      if (video_->add_audio(stereo, frames)) return true;
      error->set(video_->error());
      return false;
    });
    shown_pixels_.assign(screen_bytes, 0);
  }
  return Opened::ready;
}

namespace {

// The retrace the display began last at `ns` of the machine's clock
// (counted from 1; 0 before the first).
uint64_t retrace_at(uint64_t ns) {
  using namespace pc::vga_timing;
  const uint64_t dot = ns_to_dot(ns);
  return dot < retrace_first_dot ? 0 : (dot - retrace_first_dot) / dots_per_frame + 1;
}

}  // namespace

// The video's next frame: what the display shows now, or in text mode (at
// the end of the run) the last picture it showed. It has been on screen
// since the retrace it was shown at, and is replaced at the retrace the
// clock is at by `now_ns`: a retrace the machine missed makes it last longer,
// as it did on the display, and keeps the picture in step with the sound.
void Outputs::film(pc::Machine& m, uint64_t now_ns) {
  const pc::Vga& vga = m.vga();
  const bool graphics = vga.mode() == vga_graphics_mode;
  const uint64_t now = std::max(retrace_at(now_ns), shown_since_ + 1);
  const uint64_t since = std::max<uint64_t>(shown_since_, 1);
  shown_since_ = now;
  presented_since_film_ = false;
  if (!video_->add_frame(graphics ? vga.screen() : shown_pixels_.data(), graphics ? vga.dac() : shown_dac_, since - 1,
                         now - since)) {
    failed_ = true;
    fail(video_->error());
  }
}

void Outputs::attach(pc::Machine& m, std::function<void(uint64_t)> on_frame,
                     std::function<void(const pc::Scanout&)> shown, std::function<void()> on_failure) {
  on_failure_ = std::move(on_failure);
  if (recorder_.active()) recorder_.attach(m.card());
  m.on_frame([this, &m, on_frame = std::move(on_frame)](uint64_t n) {
    if (!failed_) try {
        // Frame n begins: frame n - 1 has been on screen for all of its time.
        // Its sound follows it.
        if (filming_ && n >= 2) film(m, m.clock().now_ns());
        if (filming_ && n == 1) shown_since_ = std::max<uint64_t>(retrace_at(m.clock().now_ns()), 1);
        if (!failed_ && recorder_.active() && !recorder_.drain()) {
          failed_ = true;
          fail(recorder_.error());
        }
        if (failed_) {
          if (on_failure_) on_failure_();
        } else if (!recorder_.notice().empty() && !noticed_) {
          noticed_ = true;
          say_(recorder_.notice());
        }
      } catch (const std::bad_alloc&) {
        out_of_memory();
      }
    if (on_frame) on_frame(n);
  });
  if (!capturing_ && !shown && !filming_) return;
  m.vga().on_scanout([this, shown = std::move(shown)](const pc::Scanout& s) {
    if (shown) shown(s);
    if (failed_) return;
    if (filming_) {
      std::copy(s.pixels, s.pixels + shown_pixels_.size(), shown_pixels_.begin());
      shown_dac_ = *s.dac;
      presented_since_film_ = presented_since_film_ || s.presented;
    }
    try {
      if (capturing_ && s.presented && !capture_.write(s.pixels, *s.dac)) {
        failed_ = true;
        fail(capture_.error());
        if (on_failure_) on_failure_();
      }
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
  });
}

bool Outputs::finish(pc::Machine& m, uint64_t end_ns) {
  if (failed_) return abandon(), false;
  if (capturing_ && !capture_.finish()) return fail(capture_.error()), abandon(), false;
  // The last frame, on screen from its retrace to the end of the run, and
  // then the rest of the sound.
  // (A run asked to stop may have ended before the picture of its last frame
  // was shown: then the video has all it showed.)
  if (filming_ && m.vga().retraces() >= 1 && presented_since_film_) {
    film(m, end_ns);
    if (failed_) return abandon(), false;
  }
  if (!recorder_.finish(end_ns)) return fail(recorder_.error()), abandon(), false;
  if (filming_) {
    host::Failure error;
    filming_ = false;
    if (!video_->finish(&error)) return fail(error), abandon(), false;
  }
  capturing_ = false;
  return true;
}

bool Outputs::commit() {
  host::Failure error;
  if (temps_.commit_all(&error)) return true;
  // A process about to end says what was taken back itself (abandon_for_good).
  if (!temps_.stopping()) fail(error);
  abandon();
  return false;
}

void Outputs::abandon() {
  if (capturing_) capture_.cancel();
  capturing_ = false;
  const std::string left = temps_.remove_all();
  if (!left.empty()) say_(left);
}

bool Outputs::abandon_for_good(std::string* left) { return temps_.remove_all_for_good(left); }

}  // namespace capture
