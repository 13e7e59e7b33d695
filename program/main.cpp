// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// sunbriar: the command line, then a headless or a live run of the intro.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "program/options.h"
#include "program/session.h"

namespace {

// A descriptor among 0, 1 and 2 that was closed at start would be taken by
// the first file the run opens (the credit would go into a recording): each
// one closed is held by /dev/null before anything else is opened. Standard
// output is held by /dev/full, which takes no write: a credit (or --help,
// --version) that cannot reach a closed standard output is a failure, as it
// is on a full disk or a broken pipe.
void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = fd == 1 ? open("/dev/full", O_WRONLY) : -1;
    if (null < 0) null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  hold_standard_descriptors();
  program::Options options;
  if (const int code = program::parse_options(argc, argv, &options); code >= 0) return code;
  program::Session session(options);
  // exit(), not return: the session stays alive while the process ends, so
  // that a signal taken on the watching thread in the meantime still finds
  // it, rather than one already destroyed.
  std::exit(session.run());
}
