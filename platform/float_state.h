// The floating-point state the language sees (the sticky exception flags
// its expressions are tested for, the rounding mode and the other control
// modes) kept apart from the libraries the platform calls: SDL2 and the
// drivers it loads, libpng and zlib. A FloatStateGuard saves the state when
// it is made and puts it back when it goes, so that nothing a library
// raises, clears or sets in between reaches the language, and a flag the
// language raised before the call is still there after it.
//
// The state is per thread: a library's own threads have theirs and cannot
// change the interpreter's, and a signal handler finds and leaves the
// interrupted state as the kernel saved it. Calls into the C library for
// the terminal, files, processes and the clock (read, write, poll, ioctl,
// termios, fopen and the stdio calls on bytes, posix_spawn, waitpid,
// localtime_r) compute nothing in floating point and need no guard; the
// platform formats and reads no floating-point numbers itself.
#pragma once

#include <cfenv>

namespace veskal {

class FloatStateGuard {
 public:
  FloatStateGuard() noexcept { std::fegetenv(&saved_); }
  // The whole environment, the exception flags with it.
  ~FloatStateGuard() { std::fesetenv(&saved_); }
  FloatStateGuard(const FloatStateGuard&) = delete;
  FloatStateGuard& operator=(const FloatStateGuard&) = delete;

 private:
  std::fenv_t saved_;
};

}  // namespace veskal
