// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Preloaded into the program by tests, to stand for a file system that is
// slow to rename or fails one rename in particular, which no real one does
// on cue. It changes nothing but renameat, renameat2 and unlinkat:
//   FAULT_SLOW_MS=N              every rename and unlinkat waits N ms first;
//   FAULT_RENAME_FAIL=NAME:K:E,...  the K-th rename onto a file called NAME
//                                (in any folder) fails with errno E, doing
//                                nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct Fault {
  char name[256];
  int nth, err;
  std::atomic<int> seen{0};
};

Fault faults[8];
int fault_count = -1;

void read_faults() {
  fault_count = 0;
  const char* spec = std::getenv("FAULT_RENAME_FAIL");
  while (spec && *spec && fault_count < 8) {
    Fault& f = faults[fault_count];
    const char* colon = std::strchr(spec, ':');
    if (!colon || size_t(colon - spec) >= sizeof f.name) return;
    std::memcpy(f.name, spec, size_t(colon - spec));
    f.name[colon - spec] = 0;
    if (std::sscanf(colon + 1, "%d:%d", &f.nth, &f.err) != 2) return;
    ++fault_count;
    spec = std::strchr(colon + 1, ',');
    if (spec) ++spec;
  }
}

void slow() {
  if (const char* ms = std::getenv("FAULT_SLOW_MS")) ::usleep(useconds_t(std::atoi(ms)) * 1000);
}

// 0, or the errno the rename onto `to` is to fail with.
int fault_for(const char* to) {
  if (fault_count < 0) read_faults();
  slow();
  const char* slash = std::strrchr(to, '/');
  const char* base = slash ? slash + 1 : to;
  for (int i = 0; i < fault_count; ++i)
    if (std::strcmp(faults[i].name, base) == 0 && ++faults[i].seen == faults[i].nth) return faults[i].err;
  return 0;
}

}  // namespace

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (const int err = fault_for(to)) return errno = err, -1;
  using Real = int (*)(int, const char*, int, const char*);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "renameat"));
  return real(from_dir, from, to_dir, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (const int err = fault_for(to)) return errno = err, -1;
  using Real = int (*)(int, const char*, int, const char*, unsigned);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "renameat2"));
  return real(from_dir, from, to_dir, to, flags);
}

extern "C" int unlinkat(int dir, const char* name, int flags) {
  slow();
  using Real = int (*)(int, const char*, int);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "unlinkat"));
  return real(dir, name, flags);
}
