// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Shared by the tests that run the real program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testing_support {

#ifdef SUNBRIAR_BINARY
// The program under test (its path given by the test's build) with `args`.
inline Result sunbriar(std::vector<std::string> args) {
  args.insert(args.begin(), SUNBRIAR_BINARY);
  return run(args);
}
#endif

// Removes this process's scratch directories (temp_dir) once all tests are done.
void remove_scratch_dirs();

class ScratchCleanup : public testing::Environment {
 public:
  void TearDown() override { remove_scratch_dirs(); }
};
inline testing::Environment* const scratch_cleanup = testing::AddGlobalTestEnvironment(new ScratchCleanup);

// What the intro prints as it ends, in UTF-8 (the code page 437 squares are U+25A0).
inline const std::string credit =
    "Intro by Glent & Zo'71\r\n\n"
    "\xE2\x96\xA0 Pale Tern Productions \xE2\x96\xA0 +44-113-4960546 \xE2\x96\xA0\n\r";

}  // namespace testing_support
