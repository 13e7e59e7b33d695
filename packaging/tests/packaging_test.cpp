// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The manual page against the program's --help, and the menu entry and the
// metainfo through the validators that Debian ships.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/png_read.h"
#include "tests/support/process.h"
#include "tests/support/program.h"

namespace {

using testing_support::read_file;
using testing_support::run;
using testing_support::sunbriar;

// An option's name starts a word: "-h" or "--key-at", not the "-bit" of "8-bit".
std::set<std::string> options_in(const std::string& text) {
  std::set<std::string> found;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-' || (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '-')))
      continue;
    size_t j = i + 1;
    if (j < text.size() && text[j] == '-') ++j;
    const size_t name = j;
    while (j < text.size() && (std::islower(static_cast<unsigned char>(text[j])) || text[j] == '-')) ++j;
    if (j > name) found.insert(text.substr(i, j - i));
    i = j - 1;
  }
  return found;
}

// The options --help lists: the first word of each line that starts with one.
std::set<std::string> options_of_help() {
  const auto r = sunbriar({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  std::set<std::string> found;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] != '-') continue;
    const std::set<std::string> named = options_in(line.substr(start, line.find(' ', start) - start));
    found.insert(named.begin(), named.end());
  }
  return found;
}

// The page's source with roff's escapes for a hyphen and a font taken out.
std::string manual_text() {
  std::string s = read_file(SUNBRIAR_MANUAL);
  std::string plain;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '-') {
      plain += '-';
      ++i;
    } else if (s[i] == '\\' && i + 2 < s.size() && s[i + 1] == 'f') {
      i += 2;
    } else {
      plain += s[i];
    }
  }
  return plain;
}

// The options the page describes: the tags of the OPTIONS section.
std::set<std::string> options_of_manual() {
  std::istringstream lines(manual_text());
  std::set<std::string> found;
  bool in_options = false, tag = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
    if (!in_options) continue;
    if (tag) {
      const std::set<std::string> named = options_in(line);
      found.insert(named.begin(), named.end());
    }
    tag = line == ".TP";
  }
  return found;
}

TEST(Manual, DescribesEveryOptionOfHelpAndNoOther) {
  const std::set<std::string> help = options_of_help(), manual = options_of_manual();
  ASSERT_TRUE(help.count("--video") && help.count("-h")) << "--help lists no options this test can read";
  for (const auto& o : help) EXPECT_TRUE(manual.count(o)) << o << " is in --help but not in the manual's OPTIONS";
  for (const auto& o : manual) EXPECT_TRUE(help.count(o)) << o << " is in the manual's OPTIONS but not in --help";
  // Nor does the rest of the page (the synopsis, the text) name an option the program does not have.
  for (const auto& o : options_in(manual_text())) {
    if (o.rfind("--", 0) == 0) {
      EXPECT_TRUE(help.count(o)) << o << " is named in the manual but not in --help";
    }
  }
}

TEST(Manual, RendersWithoutWarnings) {
  const auto r = run({"groff", "-man", "-ww", "-z", "-Tutf8", SUNBRIAR_MANUAL});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

TEST(Menu, EntryAndMetainfoPassTheirValidators) {
  struct Case {
    std::vector<std::string> command;
  } cases[] = {
      {{"desktop-file-validate", SUNBRIAR_DESKTOP_ENTRY}},
      {{"appstreamcli", "validate", "--no-net", SUNBRIAR_METAINFO}},
  };
  for (const auto& c : cases) {
    const auto r = run(c.command);
    EXPECT_EQ(r.exit_code, 0) << c.command[0] << ":\n" << r.out << r.err;
    // desktop-file-validate exits 0 on warnings and hints, which it prints.
    if (c.command[0] == "desktop-file-validate") {
      EXPECT_EQ(r.out + r.err, "");
    }
  }
}

}  // namespace
