// The body of both programs: the command line, the host console, and the
// session from its start-up argument to its exit status.
#pragma once

#include "simulation/display.h"

namespace veskal {

// `display` is the run-time display the program was built with.
int program_main(int argc, char** argv, const DisplayInfo& display);

}  // namespace veskal
