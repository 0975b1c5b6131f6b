#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace veskal::host_signals {

namespace detail {
std::atomic<bool> interrupt_flag{false};
std::atomic<int> exit_status{0};
std::atomic<bool> resize_flag{false};
}  // namespace detail

namespace {

// An atomic built on a lock could deadlock when a handler interrupts the thread holding that lock.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

int wake_pipe[2] = {-1, -1};

// The registered terminal. `terminal_fd` is published last, so a handler
// that sees it sees the rest.
struct TerminalState {
  int out_fd = -1;
  termios normal{};
  // A fixed array keeps the handler away from heap memory; register_terminal() cuts longer
  // sequences to 128 bytes.
  char leave[128] = {};
  std::size_t leave_length = 0;
};
TerminalState terminal;
std::atomic<int> terminal_fd{-1};

void write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

void on_interrupt(int) {
  detail::interrupt_flag.store(true);
  wake_up();
}

void on_exit_signal(int sig) {
  int none = 0;
  // Only a zero status is replaced: SIGTERM (15) stores 143, and a SIGHUP after it leaves 143 in
  // place.
  detail::exit_status.compare_exchange_strong(none, 128 + sig);
  wake_up();
}

void on_resize(int) {
  detail::resize_flag.store(true);
  wake_up();
}

void on_crash(int sig) {
  restore_terminal();
  // SA_RESETHAND has put the default action back; the signal is blocked while
  // this handler runs and takes effect as soon as it returns (a fault repeats
  // at the faulting instruction).
  ::raise(sig);
}

void set_handler(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(sig, &action, nullptr);
}

void restore_at_exit() {
  restore_terminal();
}

// The stack the crash handler runs on: a fault of an overflowing stack
// leaves no room on that stack for the handler's frame. Set aside once, in
// the process image, so that nothing is allocated when it is needed.
constexpr std::size_t kCrashStackBytes = 64 * 1024;
alignas(64) unsigned char crash_stack[kCrashStackBytes];

// Gives the calling thread the crash stack, unless it has an alternate
// stack already: a sanitizer's run time sets up one of its own, which it
// frees as its own when the thread ends.
void set_crash_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  stack_t stack{};
  stack.ss_sp = crash_stack;
  stack.ss_size = sizeof crash_stack;
  stack.ss_flags = 0;
  ::sigaltstack(&stack, nullptr);
}

}  // namespace

void install_signal_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    set_handler(SIGINT, on_interrupt, 0);
    set_handler(SIGHUP, on_exit_signal, 0);
    set_handler(SIGTERM, on_exit_signal, 0);
    set_handler(SIGWINCH, on_resize, 0);
    set_handler(SIGCONT, on_resize, 0);
    set_handler(SIGQUIT, SIG_IGN, 0);
    set_handler(SIGPIPE, SIG_IGN, 0);
    set_crash_stack();
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL, SIGTRAP})
      set_handler(sig, on_crash, SA_RESETHAND | SA_ONSTACK);
    std::atexit(restore_at_exit);
  });
}

int wake_fd() {
  return wake_pipe[0];
}

void request_interrupt() {
  detail::interrupt_flag.store(true);
  wake_up();
}

void wake_up() {
  // A handler can run between a failed call and the interrupted code's look at errno, so the value
  // is put back.
  const int saved = errno;
  if (wake_pipe[1] >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_pipe[1], &b, 1);  // a full pipe wakes anyway
  }
  errno = saved;
}

void drain_wake() {
  if (wake_pipe[0] < 0) return;
  char buffer[64];
  while (::read(wake_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

void register_terminal(int mode_fd, int out_fd, const termios& normal, std::string_view leave) {
  // Withdrawn while the fields change, so a crash halfway restores nothing rather than a mix of
  // two registrations.
  terminal_fd.store(-1);
  terminal.out_fd = out_fd;
  terminal.normal = normal;
  terminal.leave_length = std::min(leave.size(), sizeof terminal.leave);
  std::memcpy(terminal.leave, leave.data(), terminal.leave_length);
  terminal_fd.store(mode_fd);
}

void unregister_terminal() {
  terminal_fd.store(-1);
}

void restore_terminal() {
  // The exchange claims the registration: a second caller, such as the exit hook after an explicit
  // restore, gets -1 and returns.
  const int fd = terminal_fd.exchange(-1);
  if (fd < 0) return;
  const int saved = errno;
  write_all(terminal.out_fd, terminal.leave, terminal.leave_length);
  ::tcsetattr(fd, TCSANOW, &terminal.normal);
  errno = saved;
}

}  // namespace veskal::host_signals
