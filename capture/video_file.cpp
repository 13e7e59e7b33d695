// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The video writer: the container on the caller's descriptor, frames and
// sound through their encoders, each packet timed from counts of dots and
// samples. The parts are beside it: the descriptor's I/O (fd_output), the
// container and its streams (video_streams), the picture's conversion
// (video_pixels), the sound's resampling and framing (video_sound).
//
// The caller hands over; threads of the writer's own do the work, so that
// the picture, the sound and the muxing do not wait on each other: the sound
// is encoded on one, the pictures drawn and encoded on one or more "lanes".
// Where a format has several, each lane has an encoder of its own and codes
// whole key-frame intervals, the lanes in turn, and each interval's packets
// go to the muxer in order. The muxer puts the packets of the two streams in
// the order of their times whatever order they come in, so the file is the
// same byte for byte as one written on one thread.
#include "capture/video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/fd_output.h"
#include "capture/ffmpeg_errors.h"
#include "capture/video_pixels.h"
#include "capture/video_sound.h"
#include "capture/video_streams.h"

namespace capture {

namespace {

// Pictures that may wait for a lane with one encoder (a lane sharing the work takes a whole key-frame
// interval), and the sound that may wait for its encoder: about five seconds.
constexpr size_t lane_pictures = 16;
constexpr size_t waiting_sound = 5 * pc::CardRecording::rate;

}  // namespace

struct VideoFile::Impl {
  // A picture on its way to a lane: the VGA's indices and colours, and when it was shown.
  struct Picture {
    std::vector<uint8_t> pixels;
    pc::Dac dac;
    int64_t pts = 0, lasting = 1;
  };
  struct Lane {
    int index = 0;
    AVCodecContext* enc = nullptr;
    AVFrame* picture = nullptr;  // the encoder's input
    AVPacket* packet = nullptr;
    VideoPixels pixels;
    std::map<int64_t, int64_t> lasting;  // by frame time: how long the frames the encoder holds were shown
    std::vector<AVPacket*> held;         // the packets of the interval being coded, when lanes share the work
    uint64_t coded = 0;                  // pictures encoded
    uint64_t packets = 0;                // and the packets they gave, when lanes share the work
    std::deque<Picture> queue;           // under `m`
    bool closing = false;                // under `m`: no more pictures come
    std::thread thread;

    ~Lane() {
      for (AVPacket*& p : held) av_packet_free(&p);
      av_packet_free(&packet);
      av_frame_free(&picture);
      avcodec_free_context(&enc);
    }
  };

  FdOutput out;
  AVFormatContext* fmt = nullptr;
  AVIOContext* pb = nullptr;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  std::vector<std::unique_ptr<Lane>> lanes;
  int interval = 0;  // frames in a key-frame interval, where lanes share the work

  AVCodecContext* aenc = nullptr;
  AVPacket* sound_packet = nullptr;
  VideoSound sound;
  std::deque<std::vector<int16_t>> sound_queue;  // under `m`
  size_t sound_queued = 0;                       // stereo frames, under `m`
  bool sound_closing = false;                    // under `m`
  std::thread sound_thread;

  // The caller's.
  uint64_t frames = 0, audio_frames = 0;
  int64_t next_pts = 0;  // the earliest the next frame can be shown
  int64_t start_dot = 0;
  bool started = false, finished = false;

  std::mutex m;  // the queues, the turn of the intervals, the failure
  std::condition_variable changed;
  uint64_t intervals_written = 0;
  bool failed = false;
  host::Failure error;
  std::mutex mux;  // the muxer and the output; taken before `m`, never while holding it

  ~Impl() {
    abandon();
    lanes.clear();
    av_packet_free(&sound_packet);
    avcodec_free_context(&aenc);
    avformat_free_context(fmt);
    close_fd_output(&pb);
  }

  // Records the first failure and wakes every thread, which then stops.
  bool fail(const std::string& what, int err = 0) {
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
    changed.notify_all();
    return false;
  }
  bool fail(const host::Failure& f) { return fail(f.message(), f.code()); }
  bool has_failed() {
    std::lock_guard lock(m);
    return failed;
  }

  // Catches a write that failed inside a buffered call that reports nothing. Under `mux`.
  bool output_ok() {
    if (out.err) return fail("cannot write the video");
    if (pb && pb->error < 0) return fail("cannot write the video", pb->error);
    return true;
  }
  bool write(AVPacket* packet) {
    std::lock_guard lock(mux);
    const int err = av_interleaved_write_frame(fmt, packet);
    if (err < 0) return fail("cannot write the video", err);
    return output_ok();
  }

  bool setup(int fd, const VideoFormat& f, uint64_t first_frame_dot);
  bool start_threads();
  void stop();
  void abandon();
  bool encode_video(Lane& lane, const AVFrame* frame);
  bool publish(Lane& lane);
  void run_lane(Lane& lane);
  bool encode_sound(const AVFrame* frame);
  bool encode_waiting_sound(bool last);
  void run_sound();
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

  host::Failure failure;
  for (int i = 0; i < std::max(f.video_encoders, 1); ++i) {
    auto lane = std::make_unique<Lane>();
    lane->index = i;
    if (!(lane->packet = av_packet_alloc())) return fail("out of memory");
    if (!open_video_encoder(fmt, f, &lane->enc, &failure) || !alloc_picture(lane->enc, &lane->picture, &failure) ||
        !lane->pixels.setup(f, lane->enc, &failure))
      return fail(failure);
    lanes.push_back(std::move(lane));
    if (lanes[0]->enc->gop_size < 1) break;  // no intervals to share
  }
  interval = lanes[0]->enc->gop_size;
  if (!add_video_stream(fmt, lanes[0]->enc, &vst, &failure) || !add_audio_stream(fmt, f, &aenc, &ast, &failure) ||
      !sound.setup(aenc, &failure))
    return fail(failure);
  if (!(sound_packet = av_packet_alloc())) return fail("out of memory");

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
  if (!start_threads()) return false;
  started = true;
  return true;
}

bool VideoFile::Impl::start_threads() {
  try {
    for (auto& lane : lanes) {
      Lane* l = lane.get();
      l->thread = std::thread([this, l] {
        pthread_setname_np(pthread_self(), "video-picture");
        run_lane(*l);
      });
    }
    sound_thread = std::thread([this] {
      pthread_setname_np(pthread_self(), "video-sound");
      run_sound();
    });
  } catch (const std::system_error& e) {
    fail("cannot start a thread to encode it: " + e.code().message());
    stop();
    return false;
  }
  return true;
}

// Ends the threads: after what they were given when finishing, at once on a failure.
void VideoFile::Impl::stop() {
  {
    std::lock_guard lock(m);
    for (auto& lane : lanes) lane->closing = true;
    sound_closing = true;
    changed.notify_all();
  }
  for (auto& lane : lanes)
    if (lane->thread.joinable()) lane->thread.join();
  if (sound_thread.joinable()) sound_thread.join();
}

// Ends the threads at once, whatever they still had to do.
void VideoFile::Impl::abandon() {
  {
    std::lock_guard lock(m);
    if (!failed) {
      failed = true;
      error.set("the video was abandoned");
    }
    changed.notify_all();
  }
  stop();
}

// Encodes `frame` (null: what the encoder holds back) and writes or holds its packets.
bool VideoFile::Impl::encode_video(Lane& lane, const AVFrame* frame) {
  AVCodecContext* c = lane.enc;
  AVPacket* packet = lane.packet;
  int err = avcodec_send_frame(c, frame);
  if (err < 0) return fail(std::string("the ") + c->codec->name + " encoder failed", err);
  for (;;) {
    err = avcodec_receive_packet(c, packet);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
    if (err < 0) return fail(std::string("the ") + c->codec->name + " encoder failed", err);
    // Frames count from the first; the first is shown `start_dot` dots into the run, where the sound starts.
    if (const auto held = lane.lasting.find(packet->pts); held != lane.lasting.end()) {
      packet->duration = held->second;
      lane.lasting.erase(held);
    }
    if (packet->duration == 0) packet->duration = 1;
    av_packet_rescale_ts(packet, c->time_base, dot_time);
    packet->pts += start_dot;
    packet->dts += start_dot;
    av_packet_rescale_ts(packet, dot_time, vst->time_base);
    packet->stream_index = vst->index;
    if (lanes.size() == 1) {
      if (!write(packet)) return false;
      continue;
    }
    AVPacket* keep = av_packet_alloc();
    if (!keep) return fail("out of memory");
    av_packet_move_ref(keep, packet);
    lane.held.push_back(keep);
    ++lane.packets;
  }
}

// Writes the packets of the lane's interval when its turn comes: after those of the interval before.
bool VideoFile::Impl::publish(Lane& lane) {
  if (lane.held.empty()) return true;
  // An interval is the encoder's whole work between two key frames only if it held no frame back.
  if (lane.packets != lane.coded)
    return fail(std::string("the ") + lane.enc->codec->name + " encoder held frames back over a key frame");
  const uint64_t nth = (lane.coded - 1) / uint64_t(interval);  // of the lane's intervals
  const uint64_t turn = nth * lanes.size() + uint64_t(lane.index);
  {
    std::unique_lock lock(m);
    changed.wait(lock, [&] { return failed || intervals_written == turn; });
    if (failed) return false;
  }
  bool ok = true;
  for (AVPacket*& p : lane.held) {
    ok = ok && write(p);
    av_packet_free(&p);
  }
  lane.held.clear();
  if (!ok) return false;
  std::lock_guard lock(m);
  ++intervals_written;
  changed.notify_all();
  return true;
}

void VideoFile::Impl::run_lane(Lane& lane) {
  for (;;) {
    Picture p;
    {
      std::unique_lock lock(m);
      changed.wait(lock, [&] { return failed || lane.closing || !lane.queue.empty(); });
      if (failed) return;
      if (lane.queue.empty()) break;  // finishing, and all encoded
      p = std::move(lane.queue.front());
      lane.queue.pop_front();
      changed.notify_all();
    }
    host::Failure failure;
    if (!lane.pixels.convert(p.pixels.data(), p.dac, lane.picture, &failure)) {
      fail(failure);
      return;
    }
    lane.picture->pts = p.pts;
    if (p.lasting != 1) lane.lasting[p.pts] = p.lasting;
    if (!encode_video(lane, lane.picture)) return;
    ++lane.coded;
    if (lanes.size() > 1 && lane.coded % uint64_t(interval) == 0 && !publish(lane)) return;
  }
  if (encode_video(lane, nullptr)) publish(lane);
}

bool VideoFile::Impl::encode_sound(const AVFrame* frame) {
  int err = avcodec_send_frame(aenc, frame);
  if (err < 0) return fail(std::string("the ") + aenc->codec->name + " encoder failed", err);
  for (;;) {
    err = avcodec_receive_packet(aenc, sound_packet);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
    if (err < 0) return fail(std::string("the ") + aenc->codec->name + " encoder failed", err);
    av_packet_rescale_ts(sound_packet, aenc->time_base, ast->time_base);
    sound_packet->stream_index = ast->index;
    if (!write(sound_packet)) return false;
  }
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

void VideoFile::Impl::run_sound() {
  for (;;) {
    std::vector<int16_t> block;
    {
      std::unique_lock lock(m);
      changed.wait(lock, [&] { return failed || sound_closing || !sound_queue.empty(); });
      if (failed) return;
      if (sound_queue.empty()) break;
      block = std::move(sound_queue.front());
      sound_queue.pop_front();
      sound_queued -= block.size() / 2;
      changed.notify_all();
    }
    // In slices, so that a long block never needs a large buffer.
    constexpr size_t slice = 8192;
    for (size_t at = 0; at < block.size() / 2;) {
      const int n = int(std::min(block.size() / 2 - at, slice));
      host::Failure failure;
      if (!sound.add(block.data() + 2 * at, n, &failure)) {
        fail(failure);
        return;
      }
      if (!encode_waiting_sound(false)) return;
      at += size_t(n);
    }
  }
  host::Failure failure;
  if (!sound.drain(&failure)) {
    fail(failure);
    return;
  }
  if (encode_waiting_sound(true)) encode_sound(nullptr);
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
  Impl::Picture p{std::vector<uint8_t>(pixels, pixels + size_t(width) * height), dac, at, frames_shown};
  const bool shared = v.lanes.size() > 1;
  Impl::Lane& lane = *v.lanes[shared ? (v.frames / uint64_t(v.interval)) % v.lanes.size() : 0];
  const size_t room = shared ? size_t(v.interval) : lane_pictures;
  {
    std::unique_lock lock(v.m);
    v.changed.wait(lock, [&] { return v.failed || lane.queue.size() < room; });
    if (v.failed) return false;
    lane.queue.push_back(std::move(p));
    v.changed.notify_all();
  }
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
  std::vector<int16_t> block(stereo, stereo + 2 * frames);
  {
    std::unique_lock lock(v.m);
    v.changed.wait(lock, [&] { return v.failed || v.sound_queued < waiting_sound; });
    if (v.failed) return false;
    v.sound_queue.push_back(std::move(block));
    v.sound_queued += frames;
    v.changed.notify_all();
  }
  v.audio_frames += uint64_t(frames);
  return true;
}

void VideoFile::abandon() {
  if (impl_) impl_->abandon();
}

bool VideoFile::finish(host::Failure* error) {
  auto report = [&] {
    if (error && impl_) error->set(impl_->error);
    if (error && !impl_) error->set("the video was never opened");
    return false;
  };
  if (!impl_) return report();
  Impl& v = *impl_;
  if (!v.has_failed() && (!v.started || v.finished)) v.fail("the video is not open");
  if (v.has_failed()) {
    v.stop();
    return report();
  }
  v.finished = true;
  v.stop();  // after the lanes and the sound have encoded all they were given
  if (v.has_failed()) return report();
  std::lock_guard lock(v.mux);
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
  if (!impl_) return none;
  std::lock_guard lock(impl_->m);
  return impl_->error;
}

uint64_t VideoFile::frames() const { return impl_ ? impl_->frames : 0; }
uint64_t VideoFile::audio_frames() const { return impl_ ? impl_->audio_frames : 0; }

}  // namespace capture
