// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The manual page against the program's --help, and the menu entry and the
// metainfo through the validators that Debian ships.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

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

// "--key-at N"-like entries, one for each comma-separated part of `column`,
// quotes and backquotes taken out and spaces collapsed.
std::set<std::string> entries(const std::string& column) {
  std::set<std::string> found;
  std::string part;
  const auto take = [&] {
    std::istringstream words(part);
    std::string entry;
    for (std::string w; words >> w;) entry += (entry.empty() ? "" : " ") + w;
    if (!entry.empty()) found.insert(entry);
    part.clear();
  };
  for (char c : column) {
    if (c == ',') {
      take();
    } else if (c != '"' && c != '`') {
      part += c;
    }
  }
  take();
  return found;
}

// The options and what they take, as --help lists them: the first column of
// each line that starts with an option.
std::set<std::string> help_entries(const std::string& help) {
  std::set<std::string> found;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || start == 0 || line[start] != '-') continue;
    const auto more = entries(line.substr(start, line.find("  ", start) - start));
    found.insert(more.begin(), more.end());
  }
  return found;
}

// The same as the manual's OPTIONS tags give them.
std::set<std::string> manual_entries() {
  std::istringstream lines(manual_text());
  std::set<std::string> found;
  bool in_options = false, tag = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
    if (in_options && tag) {
      const auto more = entries(line.substr(line.find(' ') + 1));
      found.insert(more.begin(), more.end());
    }
    tag = line == ".TP";
  }
  return found;
}

// The same as the first column of the README's table of options.
std::set<std::string> readme_entries() {
  std::istringstream lines(read_file(SUNBRIAR_README));
  std::set<std::string> found;
  bool in_options = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("## ", 0) == 0) in_options = line == "## Options";
    if (!in_options || line.rfind("| `-", 0) != 0) continue;
    const auto more = entries(line.substr(2, line.find(" |", 2) - 2));
    found.insert(more.begin(), more.end());
  }
  return found;
}

// The options are told of in three places: the program's --help, the
// manual page and the README. Each names the same options, taking the same
// values.
TEST(Manual, DescribesEveryOptionOfHelpAndNoOther) {
  const std::set<std::string> help = help_entries(sunbriar({"--help"}).out), manual = manual_entries(),
                              readme = readme_entries();
  ASSERT_TRUE(help.count("--video FILE") && help.count("-h")) << "--help lists no options this test can read";
  for (const auto& [name, other] :
       {std::pair{"the manual's OPTIONS", &manual}, std::pair{"the README's table", &readme}}) {
    for (const auto& o : help) EXPECT_TRUE(other->count(o)) << o << " is in --help but not in " << name;
    for (const auto& o : *other) EXPECT_TRUE(help.count(o)) << o << " is in " << name << " but not in --help";
  }
  // Nor does the rest of the page (the synopsis, the text) name an option the program does not have.
  std::set<std::string> names;
  for (const auto& e : help) names.insert(e.substr(0, e.find(' ')));
  for (const auto& o : options_in(manual_text())) {
    if (o.rfind("--", 0) == 0) {
      EXPECT_TRUE(names.count(o)) << o << " is named in the manual but not in --help";
    }
  }
}

// --help is laid out for people: no parser's notation, what each option
// takes named as the manual names it, the default in the text, 80 columns.
TEST(Help, ShowsNoParserInternals) {
  const auto r = sunbriar({"--help"});
  ASSERT_EQ(r.exit_code, 0);
  for (const char* internal : {"Excludes", "Needs", "TEXT", ":N", ":DIR", ":FILE", "=220", "[Option"})
    EXPECT_EQ(r.out.find(internal), std::string::npos) << internal << " in\n" << r.out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  const size_t gus = r.out.find("--gus BASE");
  ASSERT_NE(gus, std::string::npos) << r.out;
  const std::string told = r.out.substr(gus, r.out.find("\n      -", gus) - gus);
  EXPECT_NE(told.find("default 220"), std::string::npos) << told;
  EXPECT_TRUE(help_entries(r.out).count("--gus BASE")) << r.out;
  EXPECT_TRUE(help_entries(r.out).count("--key-at N")) << r.out;
}

// The page carries the version and a date, and tells of PrintScreen and the
// files it writes, and that the credit can appear in the window.
TEST(Manual, TellsOfPrintScreenAndItsFilesAndCarriesTheVersion) {
  const std::string page = manual_text();
  std::istringstream lines(page);
  std::string th, section;
  std::map<std::string, std::string> sections;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".TH ", 0) == 0) th = line;
    if (line.rfind(".SH ", 0) == 0) section = line.substr(4);
    sections[section] += line + "\n";
  }
  EXPECT_TRUE(std::regex_match(
      th, std::regex(R"(\.TH SUNBRIAR 6 "\d{4}-\d\d-\d\d" "sunbriar )" SUNBRIAR_VERSION R"(" "Games")")))
      << th;
  EXPECT_NE(sections["CONTROLS"].find("PrintScreen"), std::string::npos) << sections["CONTROLS"];
  EXPECT_NE(sections["FILES"].find("/sunbriar-"), std::string::npos) << sections["FILES"];
  EXPECT_NE(sections["FILES"].find("user-dirs.dirs"), std::string::npos) << sections["FILES"];
  EXPECT_EQ(sections["FILES"].find("writes only those its options name"), std::string::npos);
  EXPECT_EQ(page.find("appears on the terminal."), std::string::npos);
  EXPECT_NE(sections["EXIT STATUS"].find("two outputs"), std::string::npos) << sections["EXIT STATUS"];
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
