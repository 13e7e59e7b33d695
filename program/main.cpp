// sunbriar: the command line, then a headless or a live run of the intro.
#include "program/options.h"
#include "program/session.h"

int main(int argc, char** argv) {
  program::Options options;
  if (const int code = program::parse_options(argc, argv, &options); code >= 0) return code;
  program::Session session(options);
  return session.run();
}
