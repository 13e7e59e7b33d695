/*
 * Passes the command line to sunbriar_main and returns its exit code.
 */
#include "platform/host/run.h"

int main(int argc, char** argv) { return host::sunbriar_main(argc, argv); }
