// Ctrl-C stops a running program between two lines and `go` continues it.
// This test drives the real program through pipes: it needs the path of the
// built `veskal` in the environment variable VESKAL_BINARY and is skipped
// without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "tests/test_support.h"

namespace {

class Child {
 public:
  // Starts `program 0` in `folder` with its standard input and output on pipes.
  Child(const char* program, const std::string& folder) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      if (chdir(folder.c_str()) != 0) _exit(126);
      execl(program, program, "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (to_child_ >= 0) close(to_child_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_child_ >= 0) close(from_child_);
  }

  bool started() const { return pid_ > 0 && to_child_ >= 0; }
  void type(std::string_view keys) {
    ASSERT_EQ(write(to_child_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void interrupt() { kill(pid_, SIGINT); }
  void close_input() {
    close(to_child_);
    to_child_ = -1;
  }

  // Reads output until `what` has appeared `times` times in all of it, or
  // until the deadline; returns whether it did.
  bool wait_for(std::string_view what, int times, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (count(what) < times) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{from_child_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(from_child_, buffer, sizeof buffer);
      if (n <= 0) return count(what) >= times;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits for the process to end; its exit status, or -1.
  int finish(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        wait_for("\x01", 1, std::chrono::seconds(0));  // collect what is left
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const std::string& output() const { return output_; }

 private:
  int count(std::string_view what) const {
    int n = 0;
    for (std::size_t p = output_.find(what); p != std::string::npos;
         p = output_.find(what, p + what.size()))
      ++n;
    return n;
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// The line number printed after the last "  Stopped at Line ".
int stopped_line(const std::string& out) {
  const std::string_view heading = "  Stopped at Line ";
  const std::size_t p = out.rfind(heading);
  if (p == std::string::npos) return -1;
  return std::atoi(out.c_str() + p + heading.size());
}

// Presses Ctrl-C, once the command line `echo` shows on the screen, until
// the `stops`-th stop is reported. A press may still come before the
// program runs (a busy machine); one at the prompt is ignored.
bool interrupt_until_stopped(Child& child, std::string_view echo, int stops) {
  if (!child.wait_for(echo, 1, std::chrono::seconds(10))) return false;
  for (int attempt = 0; attempt < 50; ++attempt) {
    child.interrupt();
    if (child.wait_for("  Stopped at Line ", stops, std::chrono::milliseconds(200))) return true;
  }
  return false;
}

TEST(Interrupt, CtrlCStopsAnEndlessGoToLoopAndGoContinues) {
  const char* program = std::getenv("VESKAL_BINARY");
  if (!program || !*program) GTEST_SKIP() << "VESKAL_BINARY is not set";
  veskal::test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  {
    Child child(program, folder.path().string());
    ASSERT_TRUE(child.started());
    child.type("10 n=n+1\n20 go to 10\nrun\n");
    ASSERT_TRUE(interrupt_until_stopped(child, "\n>run", 1)) << child.output();
    int line = stopped_line(child.output());
    EXPECT_TRUE(line == 10 || line == 20) << child.output();
    EXPECT_EQ(child.output().find("Error"), std::string::npos) << child.output();

    // `go` resumes the loop (a second stop proves it ran on: no error 43).
    child.type("go\n");
    ASSERT_TRUE(interrupt_until_stopped(child, "\n>go", 2)) << child.output();
    line = stopped_line(child.output());
    EXPECT_TRUE(line == 10 || line == 20) << child.output();
    EXPECT_EQ(child.output().find("Error"), std::string::npos) << child.output();

    child.type("bye\n");
    child.close_input();
    EXPECT_EQ(child.finish(std::chrono::seconds(10)), 0) << child.output();
  }
}

}  // namespace
