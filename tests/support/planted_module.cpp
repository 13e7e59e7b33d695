// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A stand-in for the video module, planted where the program must not load
// it from: loaded, it leaves a file named planted-module-ran in the current
// folder.
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void planted() {
  const int fd = ::open("planted-module-ran", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}
