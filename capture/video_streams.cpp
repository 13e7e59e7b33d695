// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/video_streams.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <string>

namespace capture {

namespace {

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

}  // namespace

Recipe recipe(VideoFormat format) {
  switch (format) {
    case VideoFormat::mkv:
      return {"matroska", "ffv1", "flac"};
    case VideoFormat::mp4:
      return {"mp4", "libx264", "aac"};
  }
  return {"", "", ""};
}

bool video_encoders_available(VideoFormat format, std::string* error) {
  const Recipe r = recipe(format);
  std::string missing;
  if (!av_guess_format(r.muxer, nullptr, nullptr))
    missing = std::string("the ") + r.muxer + " muxer";
  else if (!avcodec_find_encoder_by_name(r.video_encoder))
    missing = std::string("the ") + r.video_encoder + " encoder";
  else if (!avcodec_find_encoder_by_name(r.audio_encoder))
    missing = std::string("the ") + r.audio_encoder + " encoder";
  if (missing.empty()) return true;
  if (error) *error = "this build of FFmpeg's libraries lacks " + missing;
  return false;
}

bool add_video_stream(AVFormatContext* fmt, VideoFormat format, AVCodecContext** enc, AVStream** st,
                      AVFrame** picture, Failure* failure) {
  const Recipe r = recipe(format);
  const AVCodec* codec = avcodec_find_encoder_by_name(r.video_encoder);
  if (!codec)
    return failure->set(std::string("this build of FFmpeg's libraries lacks the ") + r.video_encoder + " encoder");
  AVCodecContext* venc = *enc = avcodec_alloc_context3(codec);
  if (!venc) return failure->set("out of memory");
  const bool mkv = format == VideoFormat::mkv;
  venc->width = mkv ? VideoFile::width : VideoFile::width * VideoFile::mp4_scale_x;
  venc->height = mkv ? VideoFile::height : VideoFile::height * VideoFile::mp4_scale_y;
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
  if (err < 0) return failure->set(std::string("cannot set up the ") + r.video_encoder + " encoder", err);

  AVStream* vst = *st = avformat_new_stream(fmt, nullptr);
  if (!vst) return failure->set("out of memory");
  // The MP4 keeps time in dots (each frame lasts 359,200 of them exactly); Matroska keeps milliseconds.
  vst->time_base = dot_time;
  vst->avg_frame_rate = frame_rate;
  vst->r_frame_rate = frame_rate;
  vst->sample_aspect_ratio = venc->sample_aspect_ratio;
  err = avcodec_parameters_from_context(vst->codecpar, venc);
  if (err < 0) return failure->set("cannot set up the video stream", err);

  AVFrame* p = *picture = av_frame_alloc();
  if (!p) return failure->set("out of memory");
  p->format = venc->pix_fmt;
  p->width = venc->width;
  p->height = venc->height;
  if ((err = av_frame_get_buffer(p, 0)) < 0) return failure->set("cannot allocate a frame", err);
  return true;
}

bool add_audio_stream(AVFormatContext* fmt, VideoFormat format, AVCodecContext** enc, AVStream** st,
                      Failure* failure) {
  const Recipe r = recipe(format);
  const AVCodec* codec = avcodec_find_encoder_by_name(r.audio_encoder);
  if (!codec)
    return failure->set(std::string("this build of FFmpeg's libraries lacks the ") + r.audio_encoder + " encoder");
  AVCodecContext* aenc = *enc = avcodec_alloc_context3(codec);
  if (!aenc) return failure->set("out of memory");
  const bool mkv = format == VideoFormat::mkv;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  aenc->ch_layout = stereo;
  aenc->sample_rate = int(mkv ? VideoFile::audio_rate : VideoFile::mp4_audio_rate);
  aenc->sample_fmt = mkv ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
  aenc->time_base = AVRational{1, aenc->sample_rate};
  aenc->flags |= AV_CODEC_FLAG_BITEXACT;
  if (!mkv) aenc->bit_rate = aac_bit_rate;
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int err = avcodec_open2(aenc, codec, nullptr);
  if (err < 0) return failure->set(std::string("cannot set up the ") + r.audio_encoder + " encoder", err);

  AVStream* ast = *st = avformat_new_stream(fmt, nullptr);
  if (!ast) return failure->set("out of memory");
  ast->time_base = aenc->time_base;
  err = avcodec_parameters_from_context(ast->codecpar, aenc);
  if (err < 0) return failure->set("cannot set up the audio stream", err);
  return true;
}

}  // namespace capture
