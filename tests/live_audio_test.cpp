// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The live sound path as a run uses it: the intro's thread writes the card's
// registers on the real clock while the audio thread pulls the card's output.
#include <gtest/gtest.h>

#include <cstdlib>

#include "intro/display.h"
#include "intro/intro.h"
#include "frontends/sdl/audio_out.h"
#include "machine/pc/card_device.h"
#include "machine/pc/machine.h"
#include "platform/platform.h"
#include "sound/sound.h"

namespace {

TEST(LiveCard, DronePlaysThroughTheAudioDeviceWhileTheIntroWrites) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  pc::Machine m(pc::MachineConfig{false, uint16_t(0x220), 0, nullptr});
  pc::Machine::Scope scope(m);
  intro_load();
  m.card()->enable_live(20580);
  sdl::AudioOut audio;
  host::Failure failure;
  const std::string& why = failure.message();
  struct Counted {
    pc::CardDevice* card;
    size_t frames = 0, loud = 0;
  } counted{m.card()};
  const auto pull = [](void* user, int16_t* stereo, size_t max) -> size_t {
    auto* c = static_cast<Counted*>(user);
    const size_t n = c->card->pull_live(stereo, max);
    c->frames += n;
    for (size_t i = 0; i < n * 2; ++i) c->loud += stereo[i] != 0;
    return n;
  };
  ASSERT_TRUE(audio.open(41160, pull, &counted, &failure)) << why;

  sound_setup();
  ASSERT_EQ(sound_present, 1);
  for (int f = 0; f < 105; ++f) {  // a second and a half
    wait_retrace();
    update_pulse();
    voice_set_volume(1, uint16_t(std::min(60000, 41200 + 1200 * f)));
    voice_set_volume(2, uint16_t(std::min(60000, 41200 + 1200 * f)));
  }
  card_init();
  audio.close();
  const sdl::AudioOut::Stats s = audio.stats();
  EXPECT_GT(s.callbacks, 0u);
  EXPECT_GT(counted.frames, 41160u);  // the card delivered in real time
  EXPECT_GT(counted.loud, 0u);        // and the drone was in it
  EXPECT_LE(s.latency_ms, 30.0);
}

}  // namespace
