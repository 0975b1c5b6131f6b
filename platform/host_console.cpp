#include "platform/host_console.h"

#include <termios.h>
#include <unistd.h>

#include "platform/host_system.h"
#include "platform/signals.h"
#include "platform/stream_console.h"
#include "platform/terminal_console.h"

namespace veskal {

std::unique_ptr<Console> make_host_console(std::string& problem) {
  problem.clear();
  host_signals::install_signal_handlers();
  termios mode{};
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &mode) == 0) {
    // Keys come raw from the terminal. The screen is drawn on it where it
    // can address its cursor; otherwise (a dumb terminal, or the output
    // going into a pipe or a file) the output is the screen's character
    // stream, as without a terminal.
    const bool draws = ::isatty(STDOUT_FILENO) && terminal_addresses_cursor();
    return std::make_unique<TerminalConsole>(
        STDIN_FILENO, STDOUT_FILENO,
        draws ? TerminalConsole::Output::kScreen : TerminalConsole::Output::kStream);
  }
  return std::make_unique<StreamConsole>(STDIN_FILENO, STDOUT_FILENO);
}

std::unique_ptr<SystemServices> make_host_system(Console& console) {
  return std::make_unique<HostSystem>(console);
}

}  // namespace veskal
