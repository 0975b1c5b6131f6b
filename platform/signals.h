// Process-wide signal state of the host console: the interrupt key, the
// signals that end the session, a changed terminal size, and the terminal
// mode to put back however the process ends. Signal handlers can reach
// nothing else, so these flags are the platform layer's only globals.
#pragma once

#include <termios.h>

#include <atomic>
#include <string_view>

namespace veskal::host_signals {

namespace detail {
extern std::atomic<bool> interrupt_flag;
extern std::atomic<int> exit_status;
extern std::atomic<bool> resize_flag;
}  // namespace detail

// Installs the handlers (once; later calls do nothing): SIGINT counts as the
// interrupt key, SIGHUP and SIGTERM request the end of the session (with the
// status 128 plus the signal's number), SIGQUIT
// and SIGPIPE are ignored (a write to a closed pipe fails instead), SIGWINCH
// notes a new terminal size, SIGCONT that the terminal may have been changed
// behind our back; SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL and SIGTRAP (a
// jump astray into machine code, whose areas are filled with int3) put the
// terminal back before the process dies, on a stack of their own so that a
// stack overflow is caught too. That stack is the calling thread's: the
// first call comes from the thread that runs the session. None of the
// handlers restarts an interrupted system call.
void install_signal_handlers();

// The interrupt key was pressed and no key has been read since.
inline bool interrupt_pending() {
  return detail::interrupt_flag.load(std::memory_order_relaxed);
}
// The interrupt key pressed somewhere else than the terminal (a window).
void request_interrupt();
inline void clear_interrupt() {
  detail::interrupt_flag.store(false, std::memory_order_relaxed);
}
// The exit status of a session whose standard output cannot be written.
inline constexpr int kOutputFailedStatus = 2;

// SIGHUP or SIGTERM arrived, or the output failed.
inline bool exit_requested() {
  return detail::exit_status.load(std::memory_order_relaxed) != 0;
}
// The status the process is to end with: 128 plus the number of the signal
// that came first, or kOutputFailedStatus; 0 when no end was requested.
inline int requested_exit_status() {
  return detail::exit_status.load(std::memory_order_relaxed);
}
// The session is to end as after SIGTERM, with `status` (the output's reader
// went away, or the output's device is full). A signal that came first keeps
// its status.
inline void request_exit(int status = kOutputFailedStatus) {
  int none = 0;
  detail::exit_status.compare_exchange_strong(none, status, std::memory_order_relaxed);
}
inline void clear_exit_request() {
  detail::exit_status.store(0, std::memory_order_relaxed);
}
// True once after each change of the terminal's size, or a continue after a stop.
inline bool take_resize() {
  return detail::resize_flag.exchange(false);
}
// The same without taking it: cheap enough for every keyboard poll.
inline bool resize_pending() {
  return detail::resize_flag.load(std::memory_order_relaxed);
}

// The read end of a pipe that becomes readable whenever a handled signal
// arrives or wake_up() is called: a console waits on it beside its input.
int wake_fd();
void wake_up();  // safe in a signal handler and from any thread
void drain_wake();

// The terminal to put back into `normal` mode (set on `mode_fd`, after
// writing `leave` to `out_fd`: the sequence that undoes what the console did
// to the screen) at exit, on a crash, and on restore_terminal(). One
// terminal at a time.
void register_terminal(int mode_fd, int out_fd, const termios& normal, std::string_view leave);
void unregister_terminal();
// Puts the registered terminal back; safe in a signal handler; idempotent.
void restore_terminal();

}  // namespace veskal::host_signals
