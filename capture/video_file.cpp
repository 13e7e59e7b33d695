// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The video writer: the container on the caller's descriptor, frames and
// sound through their encoders, each packet timed from counts of dots and
// samples. The parts are beside it: the descriptor's I/O (fd_output), the
// container and its streams (video_streams), the picture's conversion
// (video_pixels), the sound's resampling and framing (video_sound).
//
// One stage: the caller's frames and sound go into one queue, in the order
// they come; one thread takes them out, draws each picture straight from the
// queued copy into the encoder's frame, encodes, and hands the packets to
// the muxer, which puts the two streams in the order of their times.
#include "capture/video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "capture/fd_output.h"
#include "capture/ffmpeg_errors.h"
#include "capture/video_pixels.h"
#include "capture/video_sound.h"
#include "capture/video_streams.h"
#include "capture/work_queue.h"
#include "platform/platform.h"

namespace capture {

namespace {

// A picture on its way to the encoder: the VGA's indices and colours, and when it was shown and for how long,
// in frame times.
struct Picture {
  std::vector<uint8_t> pixels;
  pc::Dac dac;
  int64_t pts = 0, lasting = 1;
};
// Stereo sound at the card's rate, interleaved left, right.
using Sound = std::vector<int16_t>;
using Work = std::variant<Picture, Sound>;

// About three seconds of frames (13 MB) may wait for the encoder, with their sound: enough to ride out a slow
// patch in a live run. Past that the run waits, so that nothing is dropped.
constexpr size_t picture_bytes = screen_bytes + sizeof(pc::Dac);
constexpr size_t waiting_bytes = 200 * picture_bytes;

}  // namespace

struct VideoFile::Impl {
  FdOutput out;
  AVFormatContext* fmt = nullptr;
  AVIOContext* pb = nullptr;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;

  AVCodecContext* venc = nullptr;
  AVFrame* picture = nullptr;  // the video encoder's input
  AVPacket* packet = nullptr;  // what either encoder gives
  VideoPixels pixels;
  std::map<int64_t, int64_t> lasting;  // by frame time: how long the frames the encoder holds were shown
  AVCodecContext* aenc = nullptr;
  VideoSound sound;

  WorkQueue<Work> queue{waiting_bytes};
  std::thread worker;

  // The caller's.
  uint64_t frames = 0, audio_frames = 0;
  int64_t next_pts = 0;  // the earliest the next frame can be shown
  int64_t start_dot = 0;
  AVRational grid = dot_time;  // the ticks every time falls on
  int64_t lead_in = 0;         // the sound's priming, in ticks
  bool started = false, finished = false;

  mutable std::mutex m;  // the failure
  bool failed = false;
  host::Failure error;

  ~Impl() {
    abandon();
    av_packet_free(&packet);
    av_frame_free(&picture);
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    avformat_free_context(fmt);
    close_fd_output(&pb);
  }

  // Records the first failure and stops the queue, so that the worker and the caller both stop.
  bool fail(const std::string& what, int err = 0) {
    {
      std::lock_guard lock(m);
      if (failed) return false;
      failed = true;
      std::string message = what;
      if (out.err) {
        // A refused write explains any failure that follows it.
        message = std::strerror(out.err);
      } else if (err) {
        message += ": " + av_message(err);
        const std::string logged = logged_error();
        if (!logged.empty()) message += " (" + logged + ")";
      }
      error.set(message, err);
    }
    queue.stop();
    return false;
  }
  bool fail(const host::Failure& f) { return fail(f.message(), f.code()); }
  bool has_failed() const {
    std::lock_guard lock(m);
    return failed;
  }

  // Catches a write that failed inside a buffered call that reports nothing.
  bool output_ok() {
    if (out.err) return fail("cannot write the video");
    if (pb && pb->error < 0) return fail("cannot write the video", pb->error);
    return true;
  }
  bool write(AVPacket* p) {
    const int err = av_interleaved_write_frame(fmt, p);
    if (err < 0) return fail("cannot write the video", err);
    return output_ok();
  }

  bool setup(int fd, const VideoFormat& f, uint64_t first_frame_dot);
  bool write_header(int fd, const VideoFormat& f, bool seekable);
  void join();
  void abandon();
  void run();
  bool encode_picture(const Picture& p);
  template <typename Place>
  bool encode(AVCodecContext* enc, const AVFrame* frame, Place place);
  bool encode_video(const AVFrame* frame);
  bool encode_sound(const AVFrame* frame);
  bool encode_waiting_sound(bool last);
  bool add_sound(const Sound& block);
  bool drain();
};

bool VideoFile::Impl::setup(int fd, const VideoFormat& f, uint64_t first_frame_dot) {
  take_over_logging();
  if (first_frame_dot >= pc::vga_timing::dots_per_second * 3600)
    return fail("the first frame must come within the first hour");
  start_dot = int64_t(first_frame_dot);
  out.fd = fd;

  int err = avformat_alloc_output_context2(&fmt, nullptr, f.muxer, nullptr);
  if (err < 0) return fail(std::string("cannot set up the ") + f.muxer + " muxer", err);
  // Seekable output lets the muxer go back and fill in sizes, durations and the index.
  const bool seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
  if (!(pb = open_fd_output(&out, seekable))) return fail("out of memory");
  fmt->pb = pb;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;  // no library versions or dates in the file
  read_back_through(fmt, &out);

  host::Failure failure;
  if (!(packet = av_packet_alloc())) return fail("out of memory");
  if (!open_video_encoder(fmt, f, &venc, &failure) || !alloc_picture(venc, &picture, &failure) ||
      !pixels.setup(f, venc, &failure) || !open_audio_encoder(fmt, f, &aenc, &failure) ||
      !sound.setup(aenc, &failure))
    return fail(failure);
  // The sound's priming (the samples the encoder's delay puts in front) is played, not cut by an edit list,
  // so that every stream's times are its times from the file's start; the picture comes that much later.
  grid = time_grid(first_frame_dot, aenc);
  lead_in = av_rescale_q(aenc->initial_padding, aenc->time_base, grid);
  if (!add_video_stream(fmt, venc, grid, &vst, &failure) || !add_audio_stream(fmt, aenc, &ast, &failure))
    return fail(failure);
  if (!write_header(fd, f, seekable)) return false;
  try {
    worker = std::thread([this] {
      pthread_setname_np(pthread_self(), "video-encoder");
      run();
    });
  } catch (const std::system_error& e) {
    return fail("cannot start a thread to encode it: " + e.code().message());
  }
  started = true;
  return true;
}

bool VideoFile::Impl::write_header(int fd, const VideoFormat& f, bool seekable) {
  AVDictionary* options = nullptr;
  // The index goes to the front when the file can be read back and rewritten; it stays at the end otherwise.
  const int mode = ::fcntl(fd, F_GETFL);
  if (f.index_at_front.name && seekable && mode >= 0 && (mode & O_ACCMODE) == O_RDWR)
    av_dict_set(&options, f.index_at_front.name, f.index_at_front.value, 0);
  // The edit list that starts the picture after the sound counts in the movie's time scale: the grid, so
  // that it is exact too.
  if (f.time_scale_setting) av_dict_set_int(&options, f.time_scale_setting, grid.den, 0);
  const int err = avformat_write_header(fmt, &options);
  av_dict_free(&options);
  if (err < 0) return fail("cannot start the video", err);
  return output_ok();
}

void VideoFile::Impl::join() {
  if (worker.joinable()) worker.join();
}

// Ends the worker at once, whatever it still had to do.
void VideoFile::Impl::abandon() {
  fail("the video was abandoned");
  join();
}

// The worker: the queue's frames and sound in turn, then, once it is closed, what the encoders hold back.
void VideoFile::Impl::run() {
  Work work;
  while (queue.pop(work)) {
    const bool ok = std::holds_alternative<Picture>(work) ? encode_picture(std::get<Picture>(work))
                                                          : add_sound(std::get<Sound>(work));
    if (!ok) return;
  }
  if (!queue.stopped()) drain();
}

bool VideoFile::Impl::encode_picture(const Picture& p) {
  host::Failure failure;
  if (!pixels.convert(p.pixels.data(), p.dac, picture, &failure)) return fail(failure);
  picture->pts = p.pts;
  if (p.lasting != 1) lasting[p.pts] = p.lasting;
  return encode_video(picture);
}

// Hands `frame` (null: what the encoder holds back) to `enc` and writes every packet it gives, each put
// in its place on its stream by `place`.
template <typename Place>
bool VideoFile::Impl::encode(AVCodecContext* enc, const AVFrame* frame, Place place) {
  int err = avcodec_send_frame(enc, frame);
  while (err >= 0) {
    err = avcodec_receive_packet(enc, packet);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
    if (err < 0) break;
    place(packet);
    if (!write(packet)) return false;
  }
  return fail(std::string("the ") + enc->codec->name + " encoder failed", err);
}

bool VideoFile::Impl::encode_video(const AVFrame* frame) {
  return encode(venc, frame, [this](AVPacket* p) {
    // Frames count from the first; the first is shown `start_dot` dots into the run, where the sound starts.
    if (const auto held = lasting.find(p->pts); held != lasting.end()) {
      p->duration = held->second;
      lasting.erase(held);
    }
    if (p->duration == 0) p->duration = 1;
    av_packet_rescale_ts(p, venc->time_base, dot_time);
    p->pts += start_dot;
    p->dts += start_dot;
    av_packet_rescale_ts(p, dot_time, grid);
    p->pts += lead_in;
    p->dts += lead_in;
    av_packet_rescale_ts(p, grid, vst->time_base);
    p->stream_index = vst->index;
  });
}

bool VideoFile::Impl::encode_sound(const AVFrame* frame) {
  return encode(aenc, frame, [this](AVPacket* p) {
    p->pts += aenc->initial_padding;
    p->dts += aenc->initial_padding;
    av_packet_rescale_ts(p, aenc->time_base, ast->time_base);
    p->stream_index = ast->index;
  });
}

// Encodes the sound waiting in whole encoder frames; the last call also takes what is left.
bool VideoFile::Impl::encode_waiting_sound(bool last) {
  for (;;) {
    host::Failure failure;
    AVFrame* frame = nullptr;
    if (!sound.next(last, &frame, &failure)) return fail(failure);
    if (!frame) return true;
    if (!encode_sound(frame)) return false;
  }
}

bool VideoFile::Impl::add_sound(const Sound& block) {
  // In slices, so that a long block never needs a large buffer.
  constexpr size_t slice = 8192;
  for (size_t at = 0; at < block.size() / 2;) {
    const int n = int(std::min(block.size() / 2 - at, slice));
    host::Failure failure;
    if (!sound.add(block.data() + 2 * at, n, &failure)) return fail(failure);
    if (!encode_waiting_sound(false)) return false;
    at += size_t(n);
  }
  return true;
}

// What the encoders and the resampler hold back, once everything has been given.
bool VideoFile::Impl::drain() {
  host::Failure failure;
  if (!encode_video(nullptr)) return false;
  if (!sound.drain(&failure)) return fail(failure);
  return encode_waiting_sound(true) && encode_sound(nullptr);
}

VideoFile::VideoFile() = default;
VideoFile::~VideoFile() = default;

bool VideoFile::open(int fd, const VideoFormat& format, uint64_t first_frame_dot, host::Failure* error) {
  impl_ = std::make_unique<Impl>();
  if (impl_->setup(fd, format, first_frame_dot)) return true;
  if (error) error->set(impl_->error);
  return false;
}

bool VideoFile::add_frame(const uint8_t* pixels, const pc::Dac& dac, uint64_t shown_at, uint64_t lasting) {
  if (!impl_) return false;
  Impl& v = *impl_;
  if (v.has_failed()) return false;
  if (!v.started || v.finished) return v.fail("the video is not open");
  // Frame times only move on.
  const int64_t at = shown_at == next ? v.next_pts : std::max(v.next_pts, int64_t(shown_at));
  const int64_t frames_shown = std::max<int64_t>(int64_t(std::min<uint64_t>(lasting, uint64_t(1) << 40)), 1);
  Picture p{std::vector<uint8_t>(pixels, pixels + screen_bytes), dac, at, frames_shown};
  if (!v.queue.push(std::move(p), picture_bytes)) return false;
  v.next_pts = at + frames_shown;
  ++v.frames;
  return true;
}

bool VideoFile::add_audio(const int16_t* stereo, size_t frames) {
  if (!impl_) return false;
  Impl& v = *impl_;
  if (v.has_failed()) return false;
  if (!v.started || v.finished) return v.fail("the video is not open");
  if (frames == 0) return true;
  if (!v.queue.push(Sound(stereo, stereo + 2 * frames), frames * 2 * sizeof(int16_t))) return false;
  v.audio_frames += uint64_t(frames);
  return true;
}

void VideoFile::abandon() {
  if (impl_) impl_->abandon();
}

bool VideoFile::finish(host::Failure* error) {
  auto report = [&] {
    if (error) error->set(impl_ ? impl_->error : host::Failure());
    if (error && !impl_) error->set("the video was never opened");
    return false;
  };
  if (!impl_) return report();
  Impl& v = *impl_;
  if (!v.has_failed() && (!v.started || v.finished)) v.fail("the video is not open");
  v.finished = true;
  v.queue.close();
  v.join();  // after the worker has encoded all it was given
  if (v.has_failed()) return report();
  const int err = av_write_trailer(v.fmt);
  if (err < 0) {
    v.fail("cannot finish the video", err);
    return report();
  }
  avio_flush(v.pb);
  if (!v.output_ok()) return report();
  return true;
}

host::Failure VideoFile::error() const {
  if (!impl_) return {};
  std::lock_guard lock(impl_->m);
  return impl_->error;
}

uint64_t VideoFile::frames() const { return impl_ ? impl_->frames : 0; }
uint64_t VideoFile::audio_frames() const { return impl_ ? impl_->audio_frames : 0; }

}  // namespace capture
