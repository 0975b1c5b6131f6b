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

// Creates the console for this process. On failure returns nullptr and
// sets `problem` to a message for the user.
std::unique_ptr<Console> make_host_console(std::string& problem);
std::unique_ptr<SystemServices> make_host_system(Console& console);

}  // namespace veskal
