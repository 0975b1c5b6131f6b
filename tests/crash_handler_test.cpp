// The crash handler gives the terminal back: a child process takes a
// pseudo-terminal into the terminal console's raw mode and dies of a fault,
// and the terminal is found in the modes it had before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/signals.h"
#include "platform/terminal_console.h"

namespace veskal {
namespace {

// Recurses until the stack runs out; the frame's bytes keep each call from
// being folded into the next.
[[gnu::noinline]] int overflow(volatile int* depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(*depth);
  const int next = *depth + 1;
  *depth = next;
  if (next < 0) return 0;
  return overflow(depth) + frame[0];
}

void overflow_the_stack() {
  volatile int depth = 0;
  overflow(&depth);
}

// A write into a page that may not be touched.
void write_into_a_closed_page() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) ::_exit(4);
  *static_cast<volatile int*>(page) = 1;
}

// What a jump into an unused part of a code area meets (filled with int3),
// and an instruction the processor does not know.
void breakpoint() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("int3");
#else
  ::raise(SIGTRAP);
#endif
}
void illegal_instruction() {
  __builtin_trap();
}

void raise_bus_error() {
  ::raise(SIGBUS);
}
void raise_arithmetic_error() {
  ::raise(SIGFPE);
}

struct Crash {
  const char* name;
  void (*crash)();
  int signal;
};

constexpr Crash kCrashes[] = {
    {"stack overflow", overflow_the_stack, SIGSEGV},
    {"write into a closed page", write_into_a_closed_page, SIGSEGV},
    {"int3", breakpoint, SIGTRAP},
    {"illegal instruction", illegal_instruction, SIGILL},
    {"abort", ::abort, SIGABRT},
    {"SIGBUS", raise_bus_error, SIGBUS},
    {"SIGFPE", raise_arithmetic_error, SIGFPE},
};

// Forks a child that puts the terminal `slave` into raw mode with a
// terminal console and then crashes; reads what it writes on `master`
// meanwhile. Returns the child's wait status, or -1 when it did not end in
// time.
int crash_in_raw_mode(const Crash& c, int master, int slave) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_DUMPABLE, 0);  // no core file
    host_signals::install_signal_handlers();
    TerminalConsole console(slave, slave);
    termios mode{};
    if (::tcgetattr(slave, &mode) != 0 || (mode.c_lflag & ICANON)) ::_exit(3);  // not raw
    c.crash();
    ::_exit(5);  // it did not crash
  }
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() > deadline) break;
    // Its drawing is read, so that a full terminal never holds it up.
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buffer[4096];
      [[maybe_unused]] const ssize_t n = ::read(master, buffer, sizeof buffer);
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

TEST(CrashHandler, EveryCrashGivesTheTerminalItsModesBack) {
  for (const Crash& c : kCrashes) {
    SCOPED_TRACE(c.name);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ::ioctl(slave, TIOCSWINSZ, &size);
    termios before{};
    ASSERT_EQ(::tcgetattr(master, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);

    const int status = crash_in_raw_mode(c, master, slave);
    ASSERT_NE(status, -1) << "the child did not end";
    // It dies of the signal itself, as without the handler.
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }

    termios after{};
    ASSERT_EQ(::tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
    ::close(slave);
    ::close(master);
  }
}

}  // namespace
}  // namespace veskal
