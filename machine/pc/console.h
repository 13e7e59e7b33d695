// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// DOS's display-string service on a host terminal: the message's bytes, read
// as code page 437, go to standard output as UTF-8.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace pc {

// UTF-8 for one code page 437 byte. Carriage return, line feed, tab,
// backspace and bell stay control characters, as DOS's teletype output treats
// them; every other byte is the glyph the PC shows for it.
std::string cp437_to_utf8(unsigned char byte);

// The code point of the glyph the PC shows for `byte`, control characters
// included (byte 0 shows as a space, 0xFF as a no-break space).
char32_t cp437_glyph(unsigned char byte);
// The byte whose glyph is `c` (the space for U+0020), or -1 for none.
int cp437_byte(char32_t c);

class Console {
 public:
  explicit Console(std::FILE* out) : out_(out) {}
  // Writes `message` up to, not including, its first '$'; returns false if
  // the output could not be written.
  bool print(const char* message);
  // Called with the text of each message printed, as it went out (UTF-8).
  void on_print(std::function<void(const std::string&)> f) { on_print_ = std::move(f); }

 private:
  std::FILE* out_;
  std::function<void(const std::string&)> on_print_;
};

}  // namespace pc
