// Start-up, the main loop and the way out.
#pragma once

#include "core/workspace.h"

namespace veskal {

// The start-up sequence after the start-up argument is known.
void initialise(Workspace& ws, int startup_argument);
// Reads and executes lines until `bye`, the end of input or a signal to end;
// returns the process's exit status after the exit listing.
int main_loop(Workspace& ws);
// Asks for the start-up argument with "PARA: ".
int ask_startup_argument(Workspace& ws);
// Closes every file; the end of the process.
void shut_down(Workspace& ws);

// The body of both programs.
int program_main(int argc, char** argv);

}  // namespace veskal
