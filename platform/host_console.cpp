#include "platform/host_console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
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
  host_signals::install_signal_handlers();
  termios mode{};
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO) && ::tcgetattr(STDIN_FILENO, &mode) == 0) {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 && size.ws_row != 0 &&
        (size.ws_col < ScreenBuffer::kColumns || size.ws_row < ScreenBuffer::kRows)) {
      problem = "needs a terminal of at least " + std::to_string(ScreenBuffer::kColumns) +
                " columns and " + std::to_string(ScreenBuffer::kRows) + " rows; this one has " +
                std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row);
      return nullptr;
    }
    return std::make_unique<TerminalConsole>(STDIN_FILENO, STDOUT_FILENO);
  }
  return std::make_unique<StreamConsole>(STDIN_FILENO, STDOUT_FILENO);
}

std::unique_ptr<SystemServices> make_host_system(Console& console) {
  return std::make_unique<HostSystem>(console);
}

}  // namespace veskal
