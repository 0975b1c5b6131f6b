// The console and system services of the machine the program runs on:
// the terminal console when standard input is a terminal (drawing the
// screen when the output is that terminal too), otherwise the stream
// console over standard input and output.
#pragma once

#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/system_services.h"

namespace veskal {

// The first thing the process does: signal dispositions are set (the host's
// handlers, and the file-size and pipe signals ignored so that a failing
// write is an error), and standard input, output and error that are closed
// are opened on /dev/null, so that no file the process opens takes their
// place. A closed standard input thus reads as an immediate end of input.
void prepare_process();
// The session ended because its standard output could not be written.
bool standard_output_failed();

// Creates the console for this process. On failure returns nullptr and
// sets `problem` to a message for the user.
std::unique_ptr<Console> make_host_console(std::string& problem);
std::unique_ptr<SystemServices> make_host_system(Console& console);

}  // namespace veskal
