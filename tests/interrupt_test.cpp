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
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "tests/test_support.h"

namespace {

class Child {
 public:
  // Starts `program argument` in `folder` with its standard input and output
  // on pipes.
  Child(const char* program, const std::string& folder, const char* argument = "0") {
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
      execl(program, program, argument, static_cast<char*>(nullptr));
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
  void signal(int sig) { kill(pid_, sig); }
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

  // Waits for the process to end; its exit status, or a negative number
  // (the deadline passed, or a signal ended it).
  int finish(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        wait_for("\x01", 1, std::chrono::seconds(0));  // collect what is left
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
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

// A scratch folder with the files the program reads and writes in it.
class Scratch {
 public:
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const {
    std::string text;
    if (std::FILE* f = std::fopen((path_ + "/" + name).c_str(), "rb")) {
      for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
      std::fclose(f);
    }
    return text;
  }
  void write(const std::string& name, const std::string& text) const {
    if (std::FILE* f = std::fopen((path_ + "/" + name).c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }

 private:
  veskal::test::ScratchFolder folder_;
  std::string path_ = folder_.ready() ? folder_.path().string() : std::string();
};

const char* binary() {
  const char* program = std::getenv("VESKAL_BINARY");
  return program && *program ? program : nullptr;
}

// A chain of FUNCTIONs that doubles its calls at each of 30 levels.
std::string doubling_functions() {
  std::string lines;
  for (int k = 0; k < 29; ++k) {
    const std::string n = std::to_string(k), next = std::to_string(k + 1);
    lines += std::to_string(10 + 10 * k) + " FUNCTION f" + n + "(a" + n + ")=f" + next + "(a" + n +
             ")+f" + next + "(a" + n + ")\n";
  }
  return lines + "300 FUNCTION f29(a29)=a29\n400 print 1 | x=f0(1)\n";
}

// Loops inside one line and long evaluations take Ctrl-C; `go` goes on
// where the stop left a statement to continue with.
TEST(Interrupt, LoopsInOneLineAndLongEvaluationsStopOnCtrlC) {
  if (!binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  struct Case {
    std::string keys;
    bool resumable;
    std::string busy;  // shows once the work to interrupt has begun
  } cases[] = {
      {"for i=1 to 2 step 0 | next\n", false, "\n>for i=1 to 2 step 0 | next"},
      {"10 for i=1 to 2 step 0 | next\nrun\n", true, "\n>run"},
      {"10 n=0 | while n=0 | end while\nrun\n", true, "\n>run"},
      {"10 repeat | until 1=0\nrun\n", true, "\n>run"},
      {doubling_functions() + "run\n", false, " 1.00000E+00"},
  };
  for (const Case& c : cases) {
    Scratch folder;
    ASSERT_FALSE(folder.path().empty());
    Child child(binary(), folder.path());
    ASSERT_TRUE(child.started());
    child.type(c.keys);
    ASSERT_TRUE(interrupt_until_stopped(child, c.busy, 1)) << c.keys << child.output();
    EXPECT_EQ(child.output().find("Error"), std::string::npos) << c.keys << child.output();
    child.type("go\n");
    if (c.resumable) {
      ASSERT_TRUE(interrupt_until_stopped(child, "\n>go", 2)) << c.keys << child.output();
      EXPECT_EQ(child.output().find("Error"), std::string::npos) << c.keys << child.output();
    } else {
      EXPECT_TRUE(child.wait_for("Error 43", 1, std::chrono::seconds(10))) << child.output();
    }
    child.type("bye\n");
    EXPECT_EQ(child.finish(std::chrono::seconds(10)), 0) << c.keys << child.output();
  }
}

// SIGTERM and SIGHUP end a loop that never leaves its line: the exit
// listing is written and the status is 128 plus the signal's number.
TEST(Interrupt, EndingSignalsStopEndlessWorkAndSaveTheProgram) {
  if (!binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  for (int sig : {SIGTERM, SIGHUP}) {
    for (const std::string& work :
         {std::string("10 for i=1 to 2 step 0 | next\nrun\n"), doubling_functions() + "run\n"}) {
      Scratch folder;
      Child child(binary(), folder.path());
      ASSERT_TRUE(child.started());
      child.type("5 y=7\n" + work);
      ASSERT_TRUE(child.wait_for(">run", 1, std::chrono::seconds(10))) << child.output();
      child.signal(sig);
      EXPECT_EQ(child.finish(std::chrono::seconds(10)), 128 + sig) << child.output();
      EXPECT_EQ(folder.file("DOVIZO.LST").rfind("    5\t y=7\n   10\t", 0), 0u)
          << folder.file("DOVIZO.LST");
    }
  }
}

// Runs a shell command line in `folder` and returns what it wrote.
std::string shell(const Scratch& folder, const std::string& command) {
  const std::string line = "cd '" + folder.path() + "' && { " + command + "; } 2>&1";
  std::string out;
  if (std::FILE* p = popen(line.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// The start-up and the way out under hostile conditions, each against the
// real program: what it shows, its status, and what DOVIZO.LST holds after.
TEST(SessionEnd, HostileFilesAndDescriptors) {
  if (!binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const std::string veskal = std::string("timeout 20 '") + binary() + "'";
  const std::string old_listing = "   10\t x=1\n/--\n";
  {
    // Under a file-size limit nothing can be written: the old listing stays.
    Scratch folder;
    folder.write("DOVIZO.LST", old_listing);
    const std::string out = shell(
        folder, "(ulimit -f 0; printf '20 y=2\\nbye\\n' | " + veskal + " 1; echo \"status $?\")");
    EXPECT_NE(out.find("Error 106"), std::string::npos) << out;
    EXPECT_NE(out.find("status 1\n"), std::string::npos) << out;
    EXPECT_EQ(folder.file("DOVIZO.LST"), old_listing);
  }
  {
    // A journal that cannot be opened is reported; the start-up file is loaded.
    Scratch folder;
    folder.write("DOVIZO.LST", old_listing);
    std::filesystem::create_directory(folder.path() + "/NOTES.JRN");
    const std::string out =
        shell(folder, "printf 'list\\n' | " + veskal + " 1; echo \"status $?\"");
    EXPECT_NE(out.find("Error 11:"), std::string::npos) << out;
    EXPECT_NE(out.find(">list\n\n\n   10\t x=1"), std::string::npos) << out;
    EXPECT_NE(out.find("status 0\n"), std::string::npos) << out;
    EXPECT_EQ(folder.file("DOVIZO.LST").rfind("   10\t x=1\n", 0), 0u) << folder.file("DOVIZO.LST");
  }
  {
    // A closed standard input is the end of the input at once.
    Scratch folder;
    const std::string out = shell(folder, veskal + " 0 <&-; echo \"status $?\"");
    EXPECT_NE(out.find("your program is saved"), std::string::npos) << out;
    EXPECT_NE(out.find("status 0\n"), std::string::npos) << out;
  }
  {
    // A closed standard output: the session runs as if nobody watched.
    Scratch folder;
    const std::string out =
        shell(folder, "printf '10 x=1\\nbye\\n' | " + veskal + " 0 >&-; echo \"status $?\"");
    EXPECT_NE(out.find("status 0\n"), std::string::npos) << out;
    EXPECT_EQ(folder.file("DOVIZO.LST").rfind("   10\t x=1\n", 0), 0u) << folder.file("DOVIZO.LST");
  }
  {
    // An output that cannot be written ends the session with a message on
    // standard error and a status that is not 0; the listing is written.
    Scratch folder;
    folder.write("DOVIZO.LST", old_listing);
    const std::string out =
        shell(folder, "printf 'x=1\\n' | " + veskal + " 1 >/dev/full; echo \"status $?\"");
    EXPECT_NE(out.find("standard output cannot be written"), std::string::npos) << out;
    EXPECT_EQ(out.find("status 0\n"), std::string::npos) << out;
    EXPECT_EQ(folder.file("DOVIZO.LST").rfind("   10\t x=1\n", 0), 0u) << folder.file("DOVIZO.LST");
  }
}

// A start-up file that was not read to its end is kept as DOVIZO.BAK.
TEST(SessionEnd, StartupFileNotReadToItsEndIsKept) {
  if (!binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const std::string veskal = std::string("timeout 20 '") + binary() + "'";
  Scratch folder;
  const std::string old_listing = "   10\t x=1\n   20\t undefined\n   30\t y=2\n/--\n";
  folder.write("DOVIZO.LST", old_listing);
  const std::string out = shell(folder, "printf 'bye\\n' | " + veskal + " 1; echo \"status $?\"");
  const std::string notice = "-- old DOVIZO.LST, not read to its end, kept as DOVIZO.BAK";
  EXPECT_NE(out.find(notice), std::string::npos) << out;
  EXPECT_NE(out.find("status 0\n"), std::string::npos) << out;
  EXPECT_EQ(folder.file("DOVIZO.BAK"), old_listing);
  EXPECT_EQ(folder.file("DOVIZO.LST").rfind("   10\t x=1\n/--\n", 0), 0u)
      << folder.file("DOVIZO.LST");
  EXPECT_NE(folder.file("NOTES.JRN").find(notice), std::string::npos);
}

// Lines whose listings are longer than a typed line come back at the next
// start, and the next exit listing is the same.
TEST(SessionEnd, LongListingLinesReadBackAtTheNextStart) {
  if (!binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const std::string veskal = std::string("timeout 20 '") + binary() + "'";
  Scratch folder;
  std::string chain;
  for (int i = 0; i < 30; ++i) chain += "a=1|";
  folder.write("keys", "10 -- " + std::string(169, 'c') + "\n20 " + chain + "a=1\n30 y=2\nbye\n");
  shell(folder, veskal + " 0 < keys");
  const std::string first = folder.file("DOVIZO.LST");
  EXPECT_NE(first.find("   30\t y=2\n"), std::string::npos) << first;
  const std::string out = shell(folder, "printf 'bye\\n' | " + veskal + " 1");
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  EXPECT_EQ(folder.file("DOVIZO.LST"), first);
  EXPECT_EQ(folder.file("DOVIZO.BAK"), "");
}

}  // namespace
