// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Where the sound card sits, as the user names it: the base port in hex
// digits (200, 0x220, ...) or "none".
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

namespace pc {

// What a refusal of a card base says is wanted.
inline constexpr const char* card_base_expected = "expected a base port 200, 210, ..., 260 (hex) or none";

// Parses a card base: 200, 210, ..., 260 in hex (with or without 0x), or
// "none", which gives 0. Returns false, with *base 0, for anything else.
inline bool parse_card_base(std::string_view text, uint16_t* base) {
  *base = 0;
  if (text == "none") return true;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  unsigned v = 0;
  const char* end = text.data() + text.size();
  const auto [at, err] = std::from_chars(text.data(), end, v, 16);
  if (text.empty() || err != std::errc() || at != end) return false;
  if (v < 0x200 || v > 0x260 || v % 0x10 != 0) return false;
  *base = uint16_t(v);
  return true;
}

}  // namespace pc
