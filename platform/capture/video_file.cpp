#include "platform/capture/video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

namespace capture {

namespace {

// How each form is made: container and the encoders, by the names FFmpeg gives them.
struct Recipe {
  const char* muxer;
  const char* video_encoder;
  const char* audio_encoder;
};

Recipe recipe(VideoFormat format) {
  switch (format) {
    case VideoFormat::mkv: return {"matroska", "ffv1", "flac"};
    case VideoFormat::mp4: return {"mp4", "libx264", "aac"};
  }
  return {"", "", ""};
}

// The length of a frame in seconds, reduced: 359,200 / 25,175,000 = 1796 / 125,875.
constexpr int64_t rate_gcd = std::gcd(VideoFile::frame_rate_num, VideoFile::frame_rate_den);
constexpr AVRational frame_time = {int(VideoFile::frame_rate_den / rate_gcd), int(VideoFile::frame_rate_num / rate_gcd)};
constexpr AVRational frame_rate = {frame_time.den, frame_time.num};
// One dot of the 25.175 MHz clock: the grid the frames lie on.
constexpr AVRational dot_time = {1, int(VideoFile::frame_rate_num)};

// The H.264 encoder's settings. A high-quality constant rate factor for flat colours with hard edges,
// and a fixed number of threads: x264's output depends on how many it uses, and the same run should give
// the same file on any machine.
constexpr const char* x264_preset = "faster";
constexpr const char* x264_tune = "animation";
constexpr const char* x264_crf = "12";
constexpr int x264_threads = 8;
constexpr int64_t aac_bit_rate = 192000;
// FFV1 version 3: slices coded in parallel, each with a checksum; a key frame every second.
constexpr int ffv1_slices = 4;
constexpr int ffv1_gop = 70;

constexpr size_t io_buffer_size = 64 * 1024;

std::string av_message(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// FFmpeg's own messages go nowhere by default (encoders are chatty at their info level); the last error
// line is kept to explain a failure whose return code alone says little.
std::mutex log_mutex;
std::string last_log_error;

void log_callback(void* avcl, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  std::lock_guard lock(log_mutex);
  last_log_error = s;
}

void take_over_logging() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(log_callback); });
  std::lock_guard lock(log_mutex);
  last_log_error.clear();
}

std::string logged_error() {
  std::lock_guard lock(log_mutex);
  return last_log_error;
}

// The output: FFmpeg writes and seeks through these on the caller's descriptor. The first failure's errno
// is kept, since FFmpeg's muxers do not all pass a failed write on.
struct Output {
  int fd = -1;
  int err = 0;
};

int write_output(void* opaque, uint8_t* buf, int size) {
  auto* out = static_cast<Output*>(opaque);
  if (out->err) return AVERROR(out->err);
  int left = size;
  while (left > 0) {
    const ssize_t n = ::write(out->fd, buf, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out->err = n < 0 ? errno : EIO;
      return AVERROR(out->err);
    }
    buf += n;
    left -= int(n);
  }
  return size;
}

int64_t seek_fd(int fd, int64_t offset, int whence) {
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return S_ISREG(st.st_mode) ? int64_t(st.st_size) : AVERROR(ENOSYS);
  }
  const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : int64_t(at);
}

int64_t seek_output(void* opaque, int64_t offset, int whence) {
  auto* out = static_cast<Output*>(opaque);
  if (out->err) return AVERROR(out->err);
  return seek_fd(out->fd, offset, whence);
}

// Moving the MP4's index to the front of the file (so that a browser can start playing before it has the
// whole file) reads back what was written: the muxer asks for the output again, for reading. It gets the
// same descriptor, read at offsets of its own.
// The muxer does not check that these reads succeed, so a failure is kept in the output's error.
struct Reader {
  Output* out;
  int64_t pos = 0;
};

int read_back(void* opaque, uint8_t* buf, int size) {
  auto* r = static_cast<Reader*>(opaque);
  for (;;) {
    const ssize_t n = ::pread(r->out->fd, buf, size_t(size), off_t(r->pos));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (!r->out->err) r->out->err = errno;
      return AVERROR(errno);
    }
    if (n == 0) return AVERROR_EOF;
    r->pos += n;
    return int(n);
  }
}

int64_t seek_back(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<Reader*>(opaque);
  if (whence & AVSEEK_SIZE) return seek_fd(r->out->fd, 0, AVSEEK_SIZE);
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: r->pos = offset; break;
    case SEEK_CUR: r->pos += offset; break;
    case SEEK_END: {
      const int64_t size = seek_fd(r->out->fd, 0, AVSEEK_SIZE);
      if (size < 0) return size;
      r->pos = size + offset;
      break;
    }
    default: return AVERROR(EINVAL);
  }
  return r->pos;
}

int open_read_back(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
  // The one output is the caller's descriptor: no other file may be opened, and it is only read back.
  if (flags & AVIO_FLAG_WRITE) return AVERROR(EPERM);
  auto* buffer = static_cast<uint8_t*>(av_malloc(io_buffer_size));
  auto* reader = new Reader{static_cast<Output*>(s->opaque)};
  *pb = buffer ? avio_alloc_context(buffer, int(io_buffer_size), 0, reader, read_back, nullptr, seek_back) : nullptr;
  if (!*pb) {
    av_free(buffer);
    delete reader;
    return AVERROR(ENOMEM);
  }
  return 0;
}

int close_read_back(AVFormatContext*, AVIOContext* pb) {
  if (!pb) return 0;
  delete static_cast<Reader*>(pb->opaque);
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return 0;
}


}  // namespace

bool video_encoders_available(VideoFormat format, std::string* error) {
  const Recipe r = recipe(format);
  std::string missing;
  if (!av_guess_format(r.muxer, nullptr, nullptr)) missing = std::string("the ") + r.muxer + " muxer";
  else if (!avcodec_find_encoder_by_name(r.video_encoder)) missing = std::string("the ") + r.video_encoder + " encoder";
  else if (!avcodec_find_encoder_by_name(r.audio_encoder)) missing = std::string("the ") + r.audio_encoder + " encoder";
  if (missing.empty()) return true;
  if (error) *error = "this build of FFmpeg's libraries lacks " + missing;
  return false;
}

struct VideoFile::Impl {
  VideoFormat format = VideoFormat::mkv;
  Output out;
  AVFormatContext* fmt = nullptr;
  AVIOContext* pb = nullptr;
  AVCodecContext* venc = nullptr;
  AVCodecContext* aenc = nullptr;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* picture = nullptr;    // the video encoder's input
  AVFrame* rgb = nullptr;        // mp4: the frame as RGB, then as YUV, before it is enlarged
  AVFrame* yuv444 = nullptr;
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;   // sound waiting for a whole encoder frame, in the encoder's format
  AVFrame* sound = nullptr;      // the audio encoder's input
  std::vector<uint8_t> resampled[2];
  uint64_t frames = 0, audio_frames = 0;
  int64_t audio_pts = 0;         // in the audio encoder's samples
  int64_t start_dot = 0;
  bool started = false, finished = false, failed = false;
  std::string error;

  ~Impl() {
    av_packet_free(&packet);
    av_frame_free(&picture);
    av_frame_free(&rgb);
    av_frame_free(&yuv444);
    av_frame_free(&sound);
    sws_freeContext(sws);
    swr_free(&swr);
    if (fifo) av_audio_fifo_free(fifo);
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    avformat_free_context(fmt);
    if (pb) av_freep(&pb->buffer);
    avio_context_free(&pb);
  }

  bool fail(const std::string& what, int err = 0) {
    if (failed) return false;
    failed = true;
    error = what;
    if (out.err) {
      // A refused write explains any failure that follows it.
      error = std::strerror(out.err);
    } else if (err) {
      error += ": " + av_message(err);
      const std::string logged = logged_error();
      if (!logged.empty()) error += " (" + logged + ")";
    }
    return false;
  }

  // Catches a write that failed inside a buffered call that reports nothing.
  bool output_ok() {
    if (out.err) return fail("cannot write the video");
    if (pb && pb->error < 0) return fail("cannot write the video", pb->error);
    return true;
  }

  bool setup(int fd, VideoFormat f, uint64_t first_frame_dot);
  bool add_video_stream(const Recipe& r);
  bool add_audio_stream(const Recipe& r);
  bool encode(AVCodecContext* c, AVStream* st, const AVFrame* frame);
  bool encode_sound(bool last);
  bool convert(const uint8_t* pixels, const std::array<uint8_t, 768>& dac);
  void enlarge();
};

bool VideoFile::Impl::setup(int fd, VideoFormat f, uint64_t first_frame_dot) {
  take_over_logging();
  if (first_frame_dot >= uint64_t(frame_rate_num) * 3600) return fail("the first frame must come within the first hour");
  start_dot = int64_t(first_frame_dot);
  format = f;
  out.fd = fd;
  const Recipe r = recipe(f);

  int err = avformat_alloc_output_context2(&fmt, nullptr, r.muxer, nullptr);
  if (err < 0) return fail(std::string("cannot set up the ") + r.muxer + " muxer", err);
  // Seekable output lets the muxer go back and fill in sizes, durations and the index.
  const bool seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
  auto* buffer = static_cast<uint8_t*>(av_malloc(io_buffer_size));
  if (!buffer) return fail("out of memory");
  pb = avio_alloc_context(buffer, int(io_buffer_size), 1, &out, nullptr, write_output, seekable ? seek_output : nullptr);
  if (!pb) {
    av_free(buffer);
    return fail("out of memory");
  }
  fmt->pb = pb;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;   // no library versions or dates in the file
  fmt->opaque = &out;
  fmt->io_open = open_read_back;
  fmt->io_close2 = close_read_back;

  if (!(packet = av_packet_alloc())) return fail("out of memory");
  if (!add_video_stream(r) || !add_audio_stream(r)) return false;

  AVDictionary* options = nullptr;
  // The index goes to the front when the file can be read back and rewritten; it stays at the end otherwise.
  const int mode = ::fcntl(fd, F_GETFL);
  if (f == VideoFormat::mp4 && seekable && mode >= 0 && (mode & O_ACCMODE) == O_RDWR)
    av_dict_set(&options, "movflags", "+faststart", 0);
  // The edit list that starts the picture after the sound counts in the movie's time scale: dots, so that
  // it is exact too.
  if (f == VideoFormat::mp4) av_dict_set_int(&options, "movie_timescale", frame_rate_num, 0);
  err = avformat_write_header(fmt, &options);
  av_dict_free(&options);
  if (err < 0) return fail("cannot start the video", err);
  if (!output_ok()) return false;
  started = true;
  return true;
}

bool VideoFile::Impl::add_video_stream(const Recipe& r) {
  const AVCodec* codec = avcodec_find_encoder_by_name(r.video_encoder);
  if (!codec) return fail(std::string("this build of FFmpeg's libraries lacks the ") + r.video_encoder + " encoder");
  if (!(venc = avcodec_alloc_context3(codec))) return fail("out of memory");
  const bool mkv = format == VideoFormat::mkv;
  venc->width = mkv ? width : width * mp4_scale_x;
  venc->height = mkv ? height : height * mp4_scale_y;
  venc->time_base = frame_time;
  venc->framerate = frame_rate;
  venc->flags |= AV_CODEC_FLAG_BITEXACT;
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (mkv) {
    // Each VGA pixel is 5/6 as wide as it is high: 320x200 fills a 4:3 screen.
    venc->sample_aspect_ratio = AVRational{5, 6};
    venc->pix_fmt = AV_PIX_FMT_BGR0;
    venc->level = 3;
    venc->slices = ffv1_slices;
    venc->thread_count = ffv1_slices;
    venc->gop_size = ffv1_gop;
    av_opt_set(venc->priv_data, "coder", "range_tab", 0);
    av_opt_set_int(venc->priv_data, "context", 1, 0);
  } else {
    venc->sample_aspect_ratio = AVRational{1, 1};
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    venc->color_range = AVCOL_RANGE_MPEG;
    venc->colorspace = AVCOL_SPC_BT709;
    venc->color_primaries = AVCOL_PRI_BT709;
    venc->color_trc = AVCOL_TRC_BT709;
    venc->thread_count = x264_threads;
    av_opt_set(venc->priv_data, "preset", x264_preset, 0);
    av_opt_set(venc->priv_data, "tune", x264_tune, 0);
    av_opt_set(venc->priv_data, "crf", x264_crf, 0);
  }
  int err = avcodec_open2(venc, codec, nullptr);
  if (err < 0) return fail(std::string("cannot set up the ") + r.video_encoder + " encoder", err);

  if (!(vst = avformat_new_stream(fmt, nullptr))) return fail("out of memory");
  // The MP4 keeps time in dots (each frame lasts 359,200 of them exactly); Matroska keeps milliseconds.
  vst->time_base = dot_time;
  vst->avg_frame_rate = frame_rate;
  vst->r_frame_rate = frame_rate;
  vst->sample_aspect_ratio = venc->sample_aspect_ratio;
  err = avcodec_parameters_from_context(vst->codecpar, venc);
  if (err < 0) return fail("cannot set up the video stream", err);

  if (!(picture = av_frame_alloc())) return fail("out of memory");
  picture->format = venc->pix_fmt;
  picture->width = venc->width;
  picture->height = venc->height;
  if ((err = av_frame_get_buffer(picture, 0)) < 0) return fail("cannot allocate a frame", err);

  if (!mkv) {
    // The frame is converted at its own size to limited-range BT.709 with full chroma (4:4:4), then
    // enlarged with each pixel a sharp 5x6 block. Six rows a pixel keep each 2x2 chroma sample of 4:2:0
    // within one row of pixels; across, one chroma sample in five straddles two pixels and takes the mean
    // of their colours.
    if (!(rgb = av_frame_alloc()) || !(yuv444 = av_frame_alloc())) return fail("out of memory");
    rgb->format = AV_PIX_FMT_BGR0;
    yuv444->format = AV_PIX_FMT_YUV444P;
    rgb->width = yuv444->width = width;
    rgb->height = yuv444->height = height;
    if ((err = av_frame_get_buffer(rgb, 0)) < 0 || (err = av_frame_get_buffer(yuv444, 0)) < 0)
      return fail("cannot allocate a frame", err);
    sws = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV444P,
                         SWS_POINT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
    if (!sws) return fail("cannot set up the conversion to YUV");
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);
  }
  return true;
}

bool VideoFile::Impl::add_audio_stream(const Recipe& r) {
  const AVCodec* codec = avcodec_find_encoder_by_name(r.audio_encoder);
  if (!codec) return fail(std::string("this build of FFmpeg's libraries lacks the ") + r.audio_encoder + " encoder");
  if (!(aenc = avcodec_alloc_context3(codec))) return fail("out of memory");
  const bool mkv = format == VideoFormat::mkv;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  aenc->ch_layout = stereo;
  aenc->sample_rate = int(mkv ? audio_rate : mp4_audio_rate);
  aenc->sample_fmt = mkv ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
  aenc->time_base = AVRational{1, aenc->sample_rate};
  aenc->flags |= AV_CODEC_FLAG_BITEXACT;
  if (!mkv) aenc->bit_rate = aac_bit_rate;
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int err = avcodec_open2(aenc, codec, nullptr);
  if (err < 0) return fail(std::string("cannot set up the ") + r.audio_encoder + " encoder", err);

  if (!(ast = avformat_new_stream(fmt, nullptr))) return fail("out of memory");
  ast->time_base = aenc->time_base;
  err = avcodec_parameters_from_context(ast->codecpar, aenc);
  if (err < 0) return fail("cannot set up the audio stream", err);

  const int frame_size = aenc->frame_size > 0 ? aenc->frame_size : 4096;
  if (!(fifo = av_audio_fifo_alloc(aenc->sample_fmt, 2, frame_size * 2))) return fail("out of memory");
  if (!(sound = av_frame_alloc())) return fail("out of memory");
  sound->format = aenc->sample_fmt;
  sound->ch_layout = stereo;
  sound->sample_rate = aenc->sample_rate;
  sound->nb_samples = frame_size;
  if ((err = av_frame_get_buffer(sound, 0)) < 0) return fail("cannot allocate a frame of sound", err);

  if (!mkv) {
    AVChannelLayout in = stereo, out = stereo;   // taken by pointer to non-const
    err = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLTP, int(mp4_audio_rate), &in, AV_SAMPLE_FMT_S16,
                              int(audio_rate), 0, nullptr);
    if (err < 0 || (err = swr_init(swr)) < 0) return fail("cannot set up the resampler", err);
  }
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

// Encodes the sound waiting in the FIFO in whole encoder frames; the last call also takes what is left.
bool VideoFile::Impl::encode_sound(bool last) {
  const int frame_size = sound->nb_samples;
  for (;;) {
    const int have = av_audio_fifo_size(fifo);
    if (have == 0 || (have < frame_size && !last)) return true;
    int err = av_frame_make_writable(sound);
    if (err < 0) return fail("cannot allocate a frame of sound", err);
    const int n = std::min(have, frame_size);
    if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), n) != n)
      return fail("cannot read back the sound");
    if (n < frame_size && !(aenc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
      av_samples_set_silence(sound->data, n, frame_size - n, 2, aenc->sample_fmt);
    } else {
      sound->nb_samples = n;
    }
    sound->pts = audio_pts;
    audio_pts += n;
    const bool ok = encode(aenc, ast, sound);
    sound->nb_samples = frame_size;
    if (!ok) return false;
  }
}

bool VideoFile::Impl::convert(const uint8_t* pixels, const std::array<uint8_t, 768>& dac) {
  // The DAC's 6-bit components as 8-bit channels, the top bits repeated below: 0 stays 0, 63 becomes 255.
  uint32_t bgr0[256];
  for (int i = 0; i < 256; ++i) {
    const auto expand = [](uint8_t v) { return uint32_t(((v & 63) << 2) | ((v & 63) >> 4)); };
    bgr0[i] = expand(dac[i * 3]) << 16 | expand(dac[i * 3 + 1]) << 8 | expand(dac[i * 3 + 2]);
  }
  AVFrame* target = format == VideoFormat::mkv ? picture : rgb;
  int err = av_frame_make_writable(target);
  if (err < 0) return fail("cannot allocate a frame", err);
  for (int y = 0; y < height; ++y) {
    // BGR0 in memory is one little-endian word 0x00RRGGBB a pixel.
    uint8_t* row = target->data[0] + ptrdiff_t(y) * target->linesize[0];
    const uint8_t* src = pixels + y * width;
    for (int x = 0; x < width; ++x) {
      const uint32_t v = bgr0[src[x]];
      row[x * 4 + 0] = uint8_t(v);
      row[x * 4 + 1] = uint8_t(v >> 8);
      row[x * 4 + 2] = uint8_t(v >> 16);
      row[x * 4 + 3] = 0;
    }
  }
  if (format == VideoFormat::mp4) {
    err = sws_scale(sws, rgb->data, rgb->linesize, 0, height, yuv444->data, yuv444->linesize);
    if (err != height) return fail("cannot convert the frame to YUV", err < 0 ? err : 0);
    if ((err = av_frame_make_writable(picture)) < 0) return fail("cannot allocate a frame", err);
    enlarge();
  }
  return true;
}

// From the 4:4:4 frame at 320x200 to the encoder's 4:2:0 at 1600x1200.
void VideoFile::Impl::enlarge() {
  constexpr int sx = mp4_scale_x, sy = mp4_scale_y;
  // Luma: each pixel repeated five times across, each row six times down.
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = yuv444->data[0] + ptrdiff_t(y) * yuv444->linesize[0];
    uint8_t* row = picture->data[0] + ptrdiff_t(y) * sy * picture->linesize[0];
    for (int x = 0; x < width; ++x) std::memset(row + x * sx, src[x], sx);
    for (int k = 1; k < sy; ++k) std::memcpy(row + ptrdiff_t(k) * picture->linesize[0], row, size_t(width * sx));
  }
  // Chroma: sample j covers columns 2j and 2j + 1 of the enlarged frame, which may fall in two pixels.
  int left[width * sx / 2], right[width * sx / 2];
  for (int j = 0; j < width * sx / 2; ++j) {
    left[j] = 2 * j / sx;
    right[j] = (2 * j + 1) / sx;
  }
  for (int plane = 1; plane <= 2; ++plane)
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = yuv444->data[plane] + ptrdiff_t(y) * yuv444->linesize[plane];
      uint8_t* row = picture->data[plane] + ptrdiff_t(y) * (sy / 2) * picture->linesize[plane];
      for (int j = 0; j < width * sx / 2; ++j) row[j] = uint8_t((src[left[j]] + src[right[j]] + 1) / 2);
      for (int k = 1; k < sy / 2; ++k)
        std::memcpy(row + ptrdiff_t(k) * picture->linesize[plane], row, size_t(width * sx / 2));
    }
}

VideoFile::VideoFile() = default;
VideoFile::~VideoFile() = default;

bool VideoFile::open(int fd, VideoFormat format, uint64_t first_frame_dot, std::string* error) {
  impl_ = std::make_unique<Impl>();
  if (impl_->setup(fd, format, first_frame_dot)) return true;
  if (error) *error = impl_->error;
  return false;
}

bool VideoFile::add_frame(const uint8_t* pixels, const std::array<uint8_t, 768>& dac) {
  if (!impl_) return false;
  Impl& v = *impl_;
  if (v.failed) return false;
  if (!v.started || v.finished) return v.fail("the video is not open");
  if (!v.convert(pixels, dac)) return false;
  v.picture->pts = int64_t(v.frames);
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
    if (v.format == VideoFormat::mkv) {
      void* planes[1] = {const_cast<int16_t*>(stereo)};
      if (av_audio_fifo_write(v.fifo, planes, n) != n) return v.fail("out of memory");
    } else {
      const int room = swr_get_out_samples(v.swr, n);
      if (room < 0) return v.fail("the resampler failed", room);
      for (auto& plane : v.resampled) plane.resize(size_t(room) * sizeof(float));
      uint8_t* out[2] = {v.resampled[0].data(), v.resampled[1].data()};
      const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(stereo)};
      const int got = swr_convert(v.swr, out, room, in, n);
      if (got < 0) return v.fail("the resampler failed", got);
      if (av_audio_fifo_write(v.fifo, reinterpret_cast<void**>(out), got) != got) return v.fail("out of memory");
    }
    if (!v.encode_sound(false)) return false;
    v.audio_frames += uint64_t(n);
    stereo += 2 * n;
    frames -= size_t(n);
  }
  return true;
}

bool VideoFile::finish(std::string* error) {
  auto report = [&] {
    if (error) *error = impl_ ? impl_->error : "the video was never opened";
    return false;
  };
  if (!impl_) return report();
  Impl& v = *impl_;
  if (!v.failed && (!v.started || v.finished)) v.fail("the video is not open");
  if (v.failed) return report();
  v.finished = true;

  if (v.swr) {
    // What the resampler's filter still holds: the last few samples.
    for (;;) {
      const int room = swr_get_out_samples(v.swr, 0);
      if (room <= 0) break;
      for (auto& plane : v.resampled) plane.resize(size_t(room) * sizeof(float));
      uint8_t* out[2] = {v.resampled[0].data(), v.resampled[1].data()};
      const int got = swr_convert(v.swr, out, room, nullptr, 0);
      if (got < 0) {
        v.fail("the resampler failed", got);
        return report();
      }
      if (got == 0) break;
      if (av_audio_fifo_write(v.fifo, reinterpret_cast<void**>(out), got) != got) {
        v.fail("out of memory");
        return report();
      }
    }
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

const std::string& VideoFile::error() const {
  static const std::string none;
  return impl_ ? impl_->error : none;
}

uint64_t VideoFile::frames() const { return impl_ ? impl_->frames : 0; }
uint64_t VideoFile::audio_frames() const { return impl_ ? impl_->audio_frames : 0; }

}  // namespace capture
