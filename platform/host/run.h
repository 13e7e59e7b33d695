#pragma once

namespace host {

// The whole program: parses the command line and runs the intro. Returns the
// process's exit code.
int sunbriar_main(int argc, char** argv);

}  // namespace host
