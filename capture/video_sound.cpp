// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/video_sound.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

#include "machine/pc/card_recording.h"

namespace capture {

// Carries the card's stereo sound to an audio encoder in frames of the size that encoder wants.
// setup() comes first, with the encoder already opened, and decides whether a resampler is needed.
// add() then fills a FIFO, directly or through that resampler, and next() cuts frames out of it.
// At the end drain() has to run before next() is called with `last`, or the resampler's tail would
// miss the final frame.
VideoSound::~VideoSound() {
  av_frame_free(&sound_);
  swr_free(&swr_);
  if (fifo_) av_audio_fifo_free(fifo_);
}

bool VideoSound::setup(const AVCodecContext* enc, host::Failure* error) {
  sample_format_ = enc->sample_fmt;
  small_last_frame_ = enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
  // An encoder that takes any number of samples, as the PCM ones do, reports a frame size of 0;
  // the sound then goes in chunks of 4096.
  frame_size_ = enc->frame_size > 0 ? enc->frame_size : 4096;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (!(fifo_ = av_audio_fifo_alloc(enc->sample_fmt, 2, frame_size_ * 2))) return error->set("out of memory");
  if (!(sound_ = av_frame_alloc())) return error->set("out of memory");
  sound_->format = enc->sample_fmt;
  sound_->ch_layout = stereo;
  sound_->sample_rate = enc->sample_rate;
  sound_->nb_samples = frame_size_;
  int err = av_frame_get_buffer(sound_, 0);
  if (err < 0) return error->set("cannot allocate a frame of sound", err);

  if (enc->sample_rate != int(pc::CardRecording::rate) || enc->sample_fmt != AV_SAMPLE_FMT_S16) {
    AVChannelLayout in = stereo, out = stereo;  // taken by pointer to non-const
    err = swr_alloc_set_opts2(&swr_, &out, enc->sample_fmt, enc->sample_rate, &in, AV_SAMPLE_FMT_S16,
                              int(pc::CardRecording::rate), 0, nullptr);
    if (err < 0 || (err = swr_init(swr_)) < 0) return error->set("cannot set up the resampler", err);
  }
  return true;
}

bool VideoSound::queue(uint8_t** planes, int n, host::Failure* error) {
  if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), n) != n) return error->set("out of memory");
  return true;
}

uint8_t** VideoSound::room_for(int samples) {
  // Stereo: two planes, or both channels in one.
  const bool planar = av_sample_fmt_is_planar(sample_format_);
  // For 1024 samples, planar float needs two planes of 1024 * 4 * 1 = 4096 bytes, packed 16-bit a
  // single plane of 1024 * 2 * 2 = 4096.
  const size_t bytes = size_t(samples) * size_t(av_get_bytes_per_sample(sample_format_)) * (planar ? 1 : 2);
  for (int i = 0; i < (planar ? 2 : 1); ++i) {
    resampled_[i].resize(bytes);
    // Resizing can move the storage, so the pointers are taken afresh; they hold until the next
    // call.
    planes_[i] = resampled_[i].data();
  }
  return planes_;
}

bool VideoSound::add(const int16_t* stereo, int n, host::Failure* error) {
  if (!swr_) {
    uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(const_cast<int16_t*>(stereo))};
    return queue(planes, n, error);
  }
  // An upper bound that also counts input buffered by earlier calls. `got` may be smaller, even 0,
  // so only that many samples are queued.
  const int room = swr_get_out_samples(swr_, n);
  if (room < 0) return error->set("the resampler failed", room);
  uint8_t** out = room_for(room);
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(stereo)};
  const int got = swr_convert(swr_, out, room, in, n);
  if (got < 0) return error->set("the resampler failed", got);
  return queue(out, got, error);
}

bool VideoSound::drain(host::Failure* error) {
  if (!swr_) return true;
  // What the resampler's filter still holds: the last few samples.
  for (;;) {
    const int room = swr_get_out_samples(swr_, 0);
    if (room <= 0) return true;
    uint8_t** out = room_for(room);
    // Null input tells the resampler that no more is coming, so it gives up what its filter was
    // keeping back.
    const int got = swr_convert(swr_, out, room, nullptr, 0);
    if (got < 0) return error->set("the resampler failed", got);
    if (got == 0) return true;
    if (!queue(out, got, error)) return false;
  }
}

bool VideoSound::next(bool last, AVFrame** frame, host::Failure* error) {
  *frame = nullptr;
  sound_->nb_samples = frame_size_;  // a short last frame before left it shorter
  const int have = av_audio_fifo_size(fifo_);
  if (have == 0 || (have < frame_size_ && !last)) return true;
  // The encoder may still hold a reference to the previous frame's buffer. A replacement is sized
  // by nb_samples, so the full size has to be restored before this call.
  int err = av_frame_make_writable(sound_);
  if (err < 0) return error->set("cannot allocate a frame of sound", err);
  const int n = std::min(have, frame_size_);
  if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(sound_->data), n) != n)
    return error->set("cannot read back the sound");
  // With frames of 1024 and 300 samples left, 724 of silence follow and the frame stays at 1024;
  // an encoder that takes a short last frame gets 300.
  if (n < frame_size_ && !small_last_frame_) {
    av_samples_set_silence(sound_->data, n, frame_size_ - n, 2, sample_format_);
  } else {
    sound_->nb_samples = n;
  }
  sound_->pts = pts_;
  pts_ += n;
  *frame = sound_;
  return true;
}

}  // namespace capture
