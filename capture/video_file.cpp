// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The video writer: the container on the caller's descriptor, frames and
// sound through their encoders, each packet timed from counts of dots and
// samples. The parts are beside it: the descriptor's I/O (fd_output), the
// container and its streams (video_streams), the picture's conversion
// (video_pixels), the sound's resampling and framing (video_sound).
#include "capture/video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "capture/fd_output.h"
#include "capture/ffmpeg_errors.h"
#include "capture/video_pixels.h"
#include "capture/video_sound.h"
#include "capture/video_streams.h"

namespace capture {

struct VideoFile::Impl {
  FdOutput out;
  AVFormatContext* fmt = nullptr;
  AVIOContext* pb = nullptr;
  AVCodecContext* venc = nullptr;
  AVCodecContext* aenc = nullptr;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* picture = nullptr;  // the video encoder's input
  VideoPixels pixels;
  VideoSound sound;
  uint64_t frames = 0, audio_frames = 0;
  int64_t next_pts = 0;                // the earliest the next frame can be shown
  std::map<int64_t, int64_t> lasting;  // by frame time: how long the frames the encoder holds were shown
  int64_t start_dot = 0;
  bool started = false, finished = false, failed = false;
  host::Failure error;

  ~Impl() {
    av_packet_free(&packet);
    av_frame_free(&picture);
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    avformat_free_context(fmt);
    close_fd_output(&pb);
  }

  bool fail(const std::string& what, int err = 0) {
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
    return error.set(message, err);
  }
  bool fail(const host::Failure& f) { return fail(f.message(), f.code()); }

  // Catches a write that failed inside a buffered call that reports nothing.
  bool output_ok() {
    if (out.err) return fail("cannot write the video");
    if (pb && pb->error < 0) return fail("cannot write the video", pb->error);
    return true;
  }

  bool setup(int fd, const VideoFormat& f, uint64_t first_frame_dot);
  bool encode(AVCodecContext* c, AVStream* st, const AVFrame* frame);
  bool encode_sound(bool last);
};

bool VideoFile::Impl::setup(int fd, const VideoFormat& f, uint64_t first_frame_dot) {
  take_over_logging();
  if (first_frame_dot >= uint64_t(frame_rate_num) * 3600)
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

  if (!(packet = av_packet_alloc())) return fail("out of memory");
  host::Failure failure;
  if (!add_video_stream(fmt, f, &venc, &vst, &picture, &failure) || !pixels.setup(f, venc, &failure) ||
      !add_audio_stream(fmt, f, &aenc, &ast, &failure) || !sound.setup(aenc, &failure))
    return fail(failure);

  AVDictionary* options = nullptr;
  // The index goes to the front when the file can be read back and rewritten; it stays at the end otherwise.
  const int mode = ::fcntl(fd, F_GETFL);
  if (f.index_at_front.name && seekable && mode >= 0 && (mode & O_ACCMODE) == O_RDWR)
    av_dict_set(&options, f.index_at_front.name, f.index_at_front.value, 0);
  // The edit list that starts the picture after the sound counts in the movie's time scale: dots, so that
  // it is exact too.
  if (f.dot_time_scale_setting) av_dict_set_int(&options, f.dot_time_scale_setting, frame_rate_num, 0);
  err = avformat_write_header(fmt, &options);
  av_dict_free(&options);
  if (err < 0) return fail("cannot start the video", err);
  if (!output_ok()) return false;
  started = true;
  return true;
}

bool VideoFile::Impl::encode(AVCodecContext* c, AVStream* st, const AVFrame* frame) {
  int err = avcodec_send_frame(c, frame);
  if (err < 0) return fail(std::string("the ") + c->codec->name + " encoder failed", err);
  for (;;) {
    err = avcodec_receive_packet(c, packet);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
    if (err < 0) return fail(std::string("the ") + c->codec->name + " encoder failed", err);
    if (c == venc) {
      // Frames count from the first; the first is shown `start_dot` dots into the run, where the sound
      // starts.
      if (const auto held = lasting.find(packet->pts); held != lasting.end()) {
        packet->duration = held->second;
        lasting.erase(held);
      }
      if (packet->duration == 0) packet->duration = 1;
      av_packet_rescale_ts(packet, c->time_base, dot_time);
      packet->pts += start_dot;
      packet->dts += start_dot;
      av_packet_rescale_ts(packet, dot_time, st->time_base);
    } else {
      av_packet_rescale_ts(packet, c->time_base, st->time_base);
    }
    packet->stream_index = st->index;
    err = av_interleaved_write_frame(fmt, packet);
    if (err < 0) return fail("cannot write the video", err);
    if (!output_ok()) return false;
  }
}

// Encodes the sound waiting in whole encoder frames; the last call also takes what is left.
bool VideoFile::Impl::encode_sound(bool last) {
  for (;;) {
    host::Failure failure;
    AVFrame* frame = nullptr;
    if (!sound.next(last, &frame, &failure)) return fail(failure);
    if (!frame) return true;
    if (!encode(aenc, ast, frame)) return false;
  }
}

VideoFile::VideoFile() = default;
VideoFile::~VideoFile() = default;

bool VideoFile::open(int fd, const VideoFormat& format, uint64_t first_frame_dot, host::Failure* error) {
  impl_ = std::make_unique<Impl>();
  if (impl_->setup(fd, format, first_frame_dot)) return true;
  if (error) error->set(impl_->error);
  return false;
}

bool VideoFile::add_frame(const uint8_t* pixels, const std::array<uint8_t, 768>& dac, uint64_t shown_at,
                          uint64_t lasting) {
  if (!impl_) return false;
  Impl& v = *impl_;
  if (v.failed) return false;
  if (!v.started || v.finished) return v.fail("the video is not open");
  host::Failure failure;
  if (!v.pixels.convert(pixels, dac, v.picture, &failure)) return v.fail(failure);
  // Frame times only move on.
  const int64_t at = shown_at == next ? v.next_pts : std::max(v.next_pts, int64_t(shown_at));
  const int64_t frames_shown = std::max<int64_t>(int64_t(std::min<uint64_t>(lasting, uint64_t(1) << 40)), 1);
  v.picture->pts = at;
  v.next_pts = at + frames_shown;
  if (frames_shown != 1) v.lasting[at] = frames_shown;
  if (!v.encode(v.venc, v.vst, v.picture)) return false;
  ++v.frames;
  return true;
}

bool VideoFile::add_audio(const int16_t* stereo, size_t frames) {
  if (!impl_) return false;
  Impl& v = *impl_;
  if (v.failed) return false;
  if (!v.started || v.finished) return v.fail("the video is not open");
  // In slices, so that a long block never needs a large buffer.
  constexpr size_t slice = 8192;
  while (frames > 0) {
    const int n = int(std::min(frames, slice));
    host::Failure failure;
    if (!v.sound.add(stereo, n, &failure)) return v.fail(failure);
    if (!v.encode_sound(false)) return false;
    v.audio_frames += uint64_t(n);
    stereo += 2 * n;
    frames -= size_t(n);
  }
  return true;
}

bool VideoFile::finish(host::Failure* error) {
  auto report = [&] {
    if (error && impl_) error->set(impl_->error);
    if (error && !impl_) error->set("the video was never opened");
    return false;
  };
  if (!impl_) return report();
  Impl& v = *impl_;
  if (!v.failed && (!v.started || v.finished)) v.fail("the video is not open");
  if (v.failed) return report();
  v.finished = true;

  host::Failure failure;
  if (!v.sound.drain(&failure)) {
    v.fail(failure);
    return report();
  }
  if (!v.encode_sound(true) || !v.encode(v.aenc, v.ast, nullptr) || !v.encode(v.venc, v.vst, nullptr))
    return report();
  const int err = av_write_trailer(v.fmt);
  if (err < 0) {
    v.fail("cannot finish the video", err);
    return report();
  }
  avio_flush(v.pb);
  if (!v.output_ok()) return report();
  return true;
}

const host::Failure& VideoFile::error() const {
  static const host::Failure none;
  return impl_ ? impl_->error : none;
}

uint64_t VideoFile::frames() const { return impl_ ? impl_->frames : 0; }
uint64_t VideoFile::audio_frames() const { return impl_ ? impl_->audio_frames : 0; }

}  // namespace capture
