#include "platform/host_console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/host_system.h"
#include "platform/signals.h"
#include "platform/stream_console.h"
#include "platform/terminal_console.h"

namespace veskal {

void prepare_process() {
  // First the descriptors, before the signal handlers' wake-up pipe is made.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  host_signals::install_signal_handlers();
  install_error_handler();
}

bool standard_output_failed() {
  return host_signals::requested_exit_status() == host_signals::kOutputFailedStatus;
}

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
