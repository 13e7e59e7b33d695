// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/video_streams.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <climits>
#include <numeric>
#include <string>

#include "platform/platform.h"

namespace capture {

namespace {

// Looks up a format's muxer and encoders by name, opens the encoders and describes their output as
// streams of a container. An encoder is opened first: its stream copies the settled parameters
// from it, and time_grid() reads the audio encoder's priming. Contexts, streams and pictures are
// stored through the out parameter as soon as they are allocated, so the caller still holds them
// when a later step fails; nothing here frees them.
std::string lacks(const char* what, const char* name) {
  return std::string("this build of FFmpeg's libraries lacks the ") + name + " " + what;
}

// A setting goes to the encoder's own options first (x264's preset), else to those every encoder has (the
// number of threads).
bool apply(AVCodecContext* enc, std::span<const VideoSetting> settings, host::Failure* error) {
  for (const VideoSetting& s : settings) {
    // Starting from "not found" sends a setting straight to the common options when the encoder
    // has none of its own. Any other error, such as a value the encoder refuses, is reported
    // without a second try.
    int err = AVERROR_OPTION_NOT_FOUND;
    if (enc->codec->priv_class && enc->priv_data) err = av_opt_set(enc->priv_data, s.name, s.value, 0);
    if (err == AVERROR_OPTION_NOT_FOUND) err = av_opt_set(enc, s.name, s.value, 0);
    if (err < 0)
      return error->set(std::string("cannot give the ") + enc->codec->name + " encoder " + s.name + "=" + s.value,
                        err);
  }
  return true;
}

}  // namespace

bool video_encoders_available(const VideoFormat& f, host::Failure* error) {
  std::string missing;
  if (!av_guess_format(f.muxer, nullptr, nullptr))
    missing = std::string("the ") + f.muxer + " muxer";
  else if (!avcodec_find_encoder_by_name(f.video_encoder))
    missing = std::string("the ") + f.video_encoder + " encoder";
  else if (!avcodec_find_encoder_by_name(f.audio_encoder))
    missing = std::string("the ") + f.audio_encoder + " encoder";
  if (missing.empty()) return true;
  // `error` may be null here, for a caller that wants only the answer.
  if (error) error->set("this build of FFmpeg's libraries lacks " + missing);
  return false;
}

bool open_video_encoder(const AVFormatContext* fmt, const VideoFormat& f, AVCodecContext** enc,
                        host::Failure* error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(f.video_encoder);
  if (!codec) return error->set(lacks("encoder", f.video_encoder));
  const AVPixelFormat pix_fmt = av_get_pix_fmt(f.pixel_format);
  if (pix_fmt == AV_PIX_FMT_NONE) return error->set(lacks("pixel format", f.pixel_format));
  AVCodecContext* venc = *enc = avcodec_alloc_context3(codec);
  if (!venc) return error->set("out of memory");
  venc->width = screen_width * f.scale_x;
  venc->height = screen_height * f.scale_y;
  // With one frame as the unit, a frame's timestamp is its plain number: frame 3 starts at 3 *
  // 1796 / 125,875 s, with no rounding.
  venc->time_base = frame_time;
  venc->framerate = frame_rate;
  venc->flags |= AV_CODEC_FLAG_BITEXACT;
  // Such a container keeps the codec's headers once, in its own header, not in the packets. The
  // encoder has to know before it is opened.
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The VGA's pixel, 5/6 as wide as it is high, drawn as a block of scale_x by scale_y.
  av_reduce(&venc->sample_aspect_ratio.num, &venc->sample_aspect_ratio.den, int64_t(vga_pixel_width) * f.scale_y,
            int64_t(vga_pixel_height) * f.scale_x, 1 << 16);
  venc->pix_fmt = pix_fmt;
  // YUV pictures are labelled as limited-range BT.709 so that players turn them back into the
  // right colours. The labels convert nothing: whatever fills the picture has to use the same
  // matrix and range.
  if (!(av_pix_fmt_desc_get(pix_fmt)->flags & AV_PIX_FMT_FLAG_RGB)) {
    venc->color_range = AVCOL_RANGE_MPEG;
    venc->colorspace = AVCOL_SPC_BT709;
    venc->color_primaries = AVCOL_PRI_BT709;
    venc->color_trc = AVCOL_TRC_BT709;
  }
  // Settings go in before the encoder is opened, because it reads them while opening; a preset,
  // for one, has no effect afterwards.
  if (!apply(venc, f.video_settings, error)) return false;
  const int err = avcodec_open2(venc, codec, nullptr);
  if (err < 0) return error->set(std::string("cannot set up the ") + f.video_encoder + " encoder", err);
  return true;
}

bool add_video_stream(AVFormatContext* fmt, const AVCodecContext* venc, AVRational grid, AVStream** st,
                      host::Failure* error) {
  AVStream* vst = *st = avformat_new_stream(fmt, nullptr);
  if (!vst) return error->set("out of memory");
  // A container with a time scale of its own keeps time on the grid; Matroska keeps milliseconds.
  vst->time_base = grid;
  vst->disposition |= AV_DISPOSITION_DEFAULT;
  // 125,875 / 1796, about 70.086 frames a second.
  vst->avg_frame_rate = frame_rate;
  vst->r_frame_rate = frame_rate;
  // The container's ratio has to agree with the one in the codec parameters, copied below; FFmpeg
  // refuses to write a header where the two differ.
  vst->sample_aspect_ratio = venc->sample_aspect_ratio;
  // Takes along the codec headers that opening the encoder produced, which is why an unopened
  // context would not do.
  const int err = avcodec_parameters_from_context(vst->codecpar, venc);
  if (err < 0) return error->set("cannot set up the video stream", err);
  return true;
}

bool alloc_picture(const AVCodecContext* venc, AVFrame** picture, host::Failure* error) {
  AVFrame* p = *picture = av_frame_alloc();
  if (!p) return error->set("out of memory");
  p->format = venc->pix_fmt;
  p->width = venc->width;
  p->height = venc->height;
  // The format and size set above tell this how large the planes are; 0 leaves the alignment to
  // FFmpeg.
  const int err = av_frame_get_buffer(p, 0);
  if (err < 0) return error->set("cannot allocate a frame", err);
  return true;
}

bool open_audio_encoder(const AVFormatContext* fmt, const VideoFormat& f, AVCodecContext** enc,
                        host::Failure* error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(f.audio_encoder);
  if (!codec) return error->set(lacks("encoder", f.audio_encoder));
  const AVSampleFormat sample_fmt = av_get_sample_fmt(f.sample_format);
  if (sample_fmt == AV_SAMPLE_FMT_NONE) return error->set(lacks("sample format", f.sample_format));
  AVCodecContext* aenc = *enc = avcodec_alloc_context3(codec);
  if (!aenc) return error->set("out of memory");
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  aenc->ch_layout = stereo;
  aenc->sample_rate = int(f.sample_rate);
  aenc->sample_fmt = sample_fmt;
  // One tick a sample, the unit in which VideoSound counts its timestamps.
  aenc->time_base = AVRational{1, aenc->sample_rate};
  aenc->flags |= AV_CODEC_FLAG_BITEXACT;
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (!apply(aenc, f.audio_settings, error)) return false;
  const int err = avcodec_open2(aenc, codec, nullptr);
  if (err < 0) return error->set(std::string("cannot set up the ") + f.audio_encoder + " encoder", err);
  return true;
}

bool add_audio_stream(AVFormatContext* fmt, const AVCodecContext* aenc, AVStream** st, host::Failure* error) {
  AVStream* ast = *st = avformat_new_stream(fmt, nullptr);
  if (!ast) return error->set("out of memory");
  ast->time_base = aenc->time_base;
  ast->disposition |= AV_DISPOSITION_DEFAULT;
  const int err = avcodec_parameters_from_context(ast->codecpar, aenc);
  if (err < 0) return error->set("cannot set up the audio stream", err);
  return true;
}

AVRational time_grid(uint64_t start_dot, const AVCodecContext* aenc) {
  const auto dots = int64_t(pc::vga_timing::dots_per_second);
  // The fewest ticks a second that put both the start and the frame length on whole ticks. With
  // `start_dot` 0 the common divisor is 200, giving 25,175,000 / 200 = 125,875; a start at an odd
  // dot not divisible by 5 needs all 25,175,000.
  const int64_t frames = dots / std::gcd(dots, std::gcd(int64_t(start_dot), int64_t(pc::vga_timing::dots_per_frame)));
  // The same for the priming: 1024 samples at 48,000 Hz share the divisor 128, giving 375. A
  // padding of 0 gives 1, which asks nothing of the grid.
  const int64_t priming = aenc->sample_rate / std::gcd(int64_t(aenc->sample_rate), int64_t(aenc->initial_padding));
  // The least common multiple serves both: 125,875 and 375 give 377,625 ticks a second, where a
  // frame lasts 5388 ticks and a priming of 1024 samples 8056.
  const int64_t ticks = std::lcm(frames, priming);
  // Past what a time base holds, the priming is rounded to the nearest dot.
  return ticks <= INT_MAX ? AVRational{1, int(ticks)} : dot_time;
}

}  // namespace capture
