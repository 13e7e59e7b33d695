// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The live sound path as a run uses it: the intro's thread writes the card's
// registers on the real clock while the audio thread takes the card's log and plays it.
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
  sdl::AudioOut audio;
  host::Failure failure;
  const std::string& why = failure.message();
  audio.attach(*m.card());
  ASSERT_TRUE(audio.open(&failure)) << why;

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
  std::printf("[ dummy ] latency %.2f ms, %llu late, %llu underruns\n", s.latency_ms, (unsigned long long)s.late,
              (unsigned long long)s.underruns);
  // The intro's accesses reach the player in time for their place: all but a few, as the dummy driver's
  // device runs some percent fast (it sleeps for each buffer in whole milliseconds), which the mapping follows in steps. Of
  // the 105 frames' 258 heard accesses each, at most one in a hundred comes late.
  EXPECT_LE(s.late, 105u * 258 / 100);
  EXPECT_LE(s.latency_ms, 30.0);
}

}  // namespace
