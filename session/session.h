// Start-up, the main loop and the way out.
#pragma once

#include "core/workspace.h"

namespace veskal {

// The workspace as a session starts with it, before any file is opened or
// anything is shown: the names, the fixed line feed, the system variables
// and built-in functions, the console channels, SCALE 1.
void prepare_workspace(Workspace& ws);
// The start-up sequence after the start-up argument is known.
void initialise(Workspace& ws, int startup_argument);
// One turn of the main loop: reads a line and executes it; an error ends it
// with its report. The end of input and a request to end pass through.
void run_one_line(Workspace& ws);
// Reads and executes lines until `bye`, the end of input or a signal to end;
// returns the process's exit status after the exit listing.
int main_loop(Workspace& ws);
// Asks for the start-up argument with "PARA: ".
int ask_startup_argument(Workspace& ws);
// Closes every file; the end of the process.
void shut_down(Workspace& ws);

}  // namespace veskal
