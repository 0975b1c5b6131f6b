// Ctrl-C stops a running program between two lines and `go` continues it;
// every long operation stops on Ctrl-C within a tenth of a second of work,
// and SIGTERM and SIGHUP end the session as fast with the exit listing
// written; the compiled segment's code is never writable and executable at
// once. These tests drive the real program through pipes: they need the
// path of the built `veskal` in the environment variable VESKAL_BINARY and
// are skipped without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/child_process.h"
#include "tests/test_support.h"

namespace {

using Child = veskal::test::ChildProgram;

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
    ASSERT_TRUE(child.type("10 n=n+1\n20 go to 10\nrun\n"));
    ASSERT_TRUE(interrupt_until_stopped(child, "\n>run", 1)) << child.output();
    int line = stopped_line(child.output());
    EXPECT_TRUE(line == 10 || line == 20) << child.output();
    EXPECT_EQ(child.output().find("Error"), std::string::npos) << child.output();

    // `go` resumes the loop (a second stop proves it ran on: no error 43).
    ASSERT_TRUE(child.type("go\n"));
    ASSERT_TRUE(interrupt_until_stopped(child, "\n>go", 2)) << child.output();
    line = stopped_line(child.output());
    EXPECT_TRUE(line == 10 || line == 20) << child.output();
    EXPECT_EQ(child.output().find("Error"), std::string::npos) << child.output();

    ASSERT_TRUE(child.type("bye\n"));
    child.close_input();
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(10)), 0) << child.output();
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

using veskal::test::shell;
using veskal::test::veskal_binary;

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
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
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
    Child child(veskal_binary(), folder.path());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.type(c.keys));
    ASSERT_TRUE(interrupt_until_stopped(child, c.busy, 1)) << c.keys << child.output();
    EXPECT_EQ(child.output().find("Error"), std::string::npos) << c.keys << child.output();
    ASSERT_TRUE(child.type("go\n"));
    if (c.resumable) {
      ASSERT_TRUE(interrupt_until_stopped(child, "\n>go", 2)) << c.keys << child.output();
      EXPECT_EQ(child.output().find("Error"), std::string::npos) << c.keys << child.output();
    } else {
      EXPECT_TRUE(child.wait_for("Error 43", 1, std::chrono::seconds(10))) << child.output();
    }
    ASSERT_TRUE(child.type("bye\n"));
    // Error 43 makes the piped session's status 3.
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(10)), c.resumable ? 0 : 3)
        << c.keys << child.output();
  }
}

// SIGTERM and SIGHUP end a loop that never leaves its line: the exit
// listing is written and the status is 128 plus the signal's number.
TEST(Interrupt, EndingSignalsStopEndlessWorkAndSaveTheProgram) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  for (int sig : {SIGTERM, SIGHUP}) {
    for (const std::string& work :
         {std::string("10 for i=1 to 2 step 0 | next\nrun\n"), doubling_functions() + "run\n"}) {
      Scratch folder;
      Child child(veskal_binary(), folder.path());
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(child.type("5 y=7\n" + work));
      ASSERT_TRUE(child.wait_for(">run", 1, std::chrono::seconds(10))) << child.output();
      child.signal(sig);
      EXPECT_EQ(child.wait_exit(std::chrono::seconds(10)), 128 + sig) << child.output();
      EXPECT_EQ(folder.file("DOVIZO.LST").rfind("    5\t y=7\n   10\t", 0), 0u)
          << folder.file("DOVIZO.LST");
    }
  }
}

// The processor time (user and system) the live process `pid` has used,
// in seconds; negative when it cannot be read.
double processor_seconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return -1.0;
  std::istringstream fields(text.substr(name_end + 1));
  std::string field;
  long ticks = 0;
  for (int k = 3; k <= 15 && fields >> field; ++k)
    if (k >= 14) ticks += std::stol(field);  // fields 14 and 15: utime, stime
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double processor_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The bound: a tenth of a second of work after the signal, counted in the
// processor time of the process, which does not grow while a loaded machine
// keeps it waiting (the kernel counts in clock ticks: one tick more for
// the rounding at the two readings). On the wall clock the process may
// also wait for its turn to run: two seconds more are allowed for that,
// generous for a sanitizer build on a machine that runs the whole suite at
// once; an operation that ignored the signal would run on for seconds.
constexpr double kWorkAfterSignal = 0.1;
constexpr double kSchedulingAllowance = 2.0;
double clock_tick() {
  return 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Every setup prints this just before its long work begins (the echo of
// the typed line holds `1111*3`, not the value).
constexpr std::string_view kBusy = " 3.33300E+03";
// Every session holds line 5 and the variable y, to be found after the stop
// and in the exit listing.
const std::string kPrefix = "5 y=7\ny=7\n";

// Lines 10, 20, ... of two assignments each.
std::string many_lines(int count) {
  std::string lines;
  for (int k = 1; k <= count; ++k) {
    const std::string n = std::to_string(10 * k);
    lines += n + " a=" + n + " | b=" + std::to_string(20 * k) + "\n";
  }
  return lines;
}

// A DYNAMIC segment of `count` lines after line 50, then `run` of a program
// that compiles it again and again (a segment chosen by its line is not
// kept). No constants: each would take a REAL slot at every compilation.
std::string recompiled_segment(int count) {
  std::string lines =
      "10 TMAX=0.001 | DT=0.001 | NN=1 | irule 1 | print 1111*3\n"
      "20 for i=1 to 2 step 0 | drun 50 | next\n30 STOP\n40 DYNAMIC\n50 x=1\n";
  for (int k = 0; k < count; ++k)
    lines +=
        std::to_string(100 + k) + " v" + std::to_string(k % 40) + "=x*x+sin(x)*cos(x)/(x+x)-x\n";
  return lines + "run\n";
}

// An oscillator integrated for a very long time; x*x+v*v stays 1.
std::string oscillator(const std::string& output) {
  return "10 x=1 | v=0 | TMAX=1000000 | NN=100000 | DT=0.01 | irule 3 | print 1111*3\n"
         "20 drun\n30 STOP\n40 DYNAMIC\n50 d/dt x=v\n60 d/dt v=-x\n70 " +
         output + "\nrun\n";
}

struct LongOperation {
  const char* name;
  std::string keys;       // after kPrefix; prints kBusy, then works for seconds
  const char* engine;     // VESKAL_ENGINE, or nullptr
  bool reported;          // "  Stopped at Line " is printed (not while a graph keeps the screen)
  std::string check;      // typed after the stop: shows the workspace
  std::string check_out;  // what the check prints
};

const LongOperation kLongOperations[] = {
    {"ProgramRun", "10 print 1111*3\n20 n=n+1 | go to 20\nrun\n", nullptr, true, "print n/n\n",
     " 1.00000E+00\n"},
    {"Listing", many_lines(150) + "print 1111*3 | for i=1 to 2 step 0 | list | next\n", nullptr,
     true, "list 20\n", "   20\t a=20 |  b=40\n"},
    {"Dump",
     "dimension A[500],C[300]\nA[500]=5\nprint 1111*3 | for i=1 to 2 step 0 | dump | next\n",
     nullptr, true, "print A[500]\n", " 5.00000E+00\n"},
    // The transforms of a unit pulse are exact: all ones, then the pulse.
    {"Fft",
     "dimension X[1024],Y[1024]\nX[1]=1\n"
     "print 1111*3 | for i=1 to 2 step 0 | FFT F,1024,X,Y | FFT I,1024,X,Y | next\n",
     nullptr, true, "print X[1]\n", " 1.00000E+00\n"},
    // The inverse of the lower triangle of ones has 1 on the diagonal and
    // -1 below it, every step exact.
    {"MatrixInversion",
     "dimension A[26,26],B[26,26]\nfor r=1 to 26 | for c=1 to r | B[r,c]=1 | next | next\n"
     "print 1111*3 | for i=1 to 2 step 0 | MATRIX A=$In(B) | next\n",
     nullptr, true, "print A[2,1]\n", "-1.00000E+00\n"},
    // v1 = sin(1)*cos(1)/2 = sin(2)/4.
    {"Compilation", recompiled_segment(200), nullptr, true, "print v1\n", " 2.27324E-01\n"},
    {"SimulationRunNative", oscillator("type x"), "native", true, "print x*x+v*v\n",
     " 1.00000E+00\n"},
    {"SimulationRunPortable", oscillator("type x"), "portable", true, "print x*x+v*v\n",
     " 1.00000E+00\n"},
    {"DisplayOfARun", oscillator("dispt x, v"), nullptr, false, "print x*x+v*v\n",
     " 1.00000E+00\n"},
    {"DisplayPoints",
     "10 display A | print 1111*3 | for i=1 to 2 step 0 | plot 0.5*sin(i), 0.5*cos(i) | next\n"
     "run\n",
     nullptr, false, "print i\n", " 1.00000E+00\n"},
};

// The name in the test's name and its messages, not the bytes.
void PrintTo(const LongOperation& op, std::ostream* out) {
  *out << op.name;
}

class LongOperationTest : public testing::TestWithParam<std::tuple<LongOperation, int>> {};

// The work begins, the signal comes; Ctrl-C stops it within the bound and
// the workspace answers what is typed next; SIGTERM and SIGHUP end the
// session within the bound, with its status and the exit listing.
TEST_P(LongOperationTest, StopsWithinATenthOfASecondOfWork) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const auto& [op, sig] = GetParam();
  Scratch folder;
  ASSERT_FALSE(folder.path().empty());
  Child child(veskal_binary(), folder.path(), "0", op.engine);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.type(kPrefix + op.keys));
  ASSERT_TRUE(child.wait_for(kBusy, 1, std::chrono::seconds(30))) << child.output();
  const std::size_t mark = child.output().size();
  const int reports = child.count("  Stopped at Line ");
  const double cpu_before = processor_seconds(child.pid());
  ASSERT_GE(cpu_before, 0.0);
  const auto start = std::chrono::steady_clock::now();
  child.signal(sig);
  double work = 0.0;
  if (sig == SIGINT) {
    // Typed at once: the keys wait until the stopped session reads a line.
    ASSERT_TRUE(child.type(op.check + "print y\n"));
    const std::string& echo = op.check;  // no prompt while a graph keeps the screen
    ASSERT_TRUE(child.wait_after(mark, echo, std::chrono::seconds(30)))
        << child.output().substr(mark);
    const std::size_t check_at = child.output().find(echo, mark) + echo.size();
    ASSERT_TRUE(child.wait_after(check_at, op.check_out, std::chrono::seconds(30)))
        << child.output().substr(mark);
    ASSERT_TRUE(child.wait_after(check_at, ">print y\n 7.00000E+00\n", std::chrono::seconds(30)))
        << child.output().substr(mark);
    work = processor_seconds(child.pid()) - cpu_before;
    if (op.reported) {
      EXPECT_EQ(child.count("  Stopped at Line "), reports + 1) << child.output();
    }
    EXPECT_EQ(child.output().find("Error", mark), std::string::npos) << child.output().substr(mark);
  } else {
    rusage usage{};
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(30), &usage), 128 + sig)
        << child.output().substr(mark);
    work = processor_seconds(usage) - cpu_before;
    EXPECT_EQ(folder.file("DOVIZO.LST").rfind("    5\t y=7\n", 0), 0u) << folder.file("DOVIZO.LST");
  }
  const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
  EXPECT_LE(work, kWorkAfterSignal + clock_tick()) << op.name;
  EXPECT_LE(waited.count(), kWorkAfterSignal + kSchedulingAllowance) << op.name;
  if (sig == SIGINT) {
    ASSERT_TRUE(child.type("bye\n"));
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0) << child.output().substr(mark);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, LongOperationTest,
                         testing::Combine(testing::ValuesIn(kLongOperations),
                                          testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const testing::TestParamInfo<std::tuple<LongOperation, int>>& param) {
                           const int sig = std::get<1>(param.param);
                           return std::string(std::get<0>(param.param).name) +
                                  (sig == SIGINT    ? "_Interrupt"
                                   : sig == SIGTERM ? "_Terminate"
                                                    : "_HangUp");
                         });

// A session whose output nobody reads any more (the pipe is full and the
// process waits to write into it) still ends on SIGTERM and SIGHUP within the bound,
// with its status and the exit listing; the output that could not be sent
// is given up.
TEST(Interrupt, EndingSignalsEndASessionWhoseOutputIsNotRead) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  for (int sig : {SIGTERM, SIGHUP}) {
    Scratch folder;
    Child child(veskal_binary(), folder.path());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.type(kPrefix + oscillator("type x")));
    ASSERT_TRUE(child.wait_for(kBusy, 1, std::chrono::seconds(30))) << child.output();
    // From here on nothing is read until the pipe is full.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!child.waits_to_write() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(child.waits_to_write());
    const double cpu_before = processor_seconds(child.pid());
    const auto start = std::chrono::steady_clock::now();
    child.signal(sig);
    // The process must end without a reader: the status is collected first.
    int status = 0;
    rusage usage{};
    bool ended = false;
    while (!(ended = wait4(child.pid(), &status, WNOHANG, &usage) == child.pid()) &&
           std::chrono::steady_clock::now() < start + std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(ended) << sig;
    child.disown();
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_LE(processor_seconds(usage) - cpu_before, kWorkAfterSignal + clock_tick());
    EXPECT_LE(waited.count(), kWorkAfterSignal + kSchedulingAllowance);
    EXPECT_EQ(folder.file("DOVIZO.LST").rfind("    5\t y=7\n   10\t", 0), 0u)
        << folder.file("DOVIZO.LST");
  }
}

// Output into a file that is a named pipe whose reader takes nothing more:
// a dump into a connected channel, and listings into a listing file. The
// process waits to write, and the signal ends the wait. Ctrl-C ends the
// operation with the failed write's error 106 (the output did not get out),
// the report closes the channel and the workspace answers; SIGTERM ends the
// session with the exit listing.
TEST(Interrupt, OutputIntoAPipeThatTakesNothingEndsOnTheSignal) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const struct {
    const char* pipe;
    std::string keys;  // after kPrefix: fills the pipe
    std::string check;
    std::string check_out;
  } cases[] = {
      {"SLOW.DAT",
       "dimension A[500]\nconnect 'SLOW' as output 2\n"
       "for i=1 to 2 step 0 | dump #2 | next\n",
       "print #2, y\n", "Error 64: Channel 2 not CONNECTed\n"},
      {"SLOW.LST", many_lines(150) + "for i=1 to 2 step 0 | list 'SLOW' | next\n", "list 20\n",
       "   20\t a=20 |  b=40\n"},
  };
  for (const auto& c : cases) {
    for (int sig : {SIGINT, SIGTERM}) {
      Scratch folder;
      const std::string pipe_name = folder.path() + "/" + c.pipe;
      ASSERT_EQ(mkfifo(pipe_name.c_str(), 0600), 0);
      // Opened for reading first, so that the writer finds a reader; never read.
      struct Descriptor {
        int fd;
        ~Descriptor() {
          if (fd >= 0) close(fd);
        }
      } reader{open(pipe_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
      ASSERT_GE(reader.fd, 0);
      Child child(veskal_binary(), folder.path());
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(child.type(kPrefix + c.keys));
      // The wait itself shows the operation at work.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!child.waits_to_write() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(child.waits_to_write()) << c.pipe;
      const std::size_t mark = child.output().size();
      const auto start = std::chrono::steady_clock::now();
      child.signal(sig);
      if (sig == SIGINT) {
        ASSERT_TRUE(child.type(c.check + "print y\n"));
        ASSERT_TRUE(child.wait_after(mark, ">print y\n 7.00000E+00\n", std::chrono::seconds(30)))
            << child.output().substr(mark);
        const std::size_t error = child.output().find("Error 106: can't write", mark);
        EXPECT_NE(error, std::string::npos) << child.output().substr(mark);
        EXPECT_NE(child.output().find(">" + c.check, error), std::string::npos);
        EXPECT_NE(child.output().find(c.check_out, error), std::string::npos)
            << child.output().substr(mark);
        ASSERT_TRUE(child.type("bye\n"));
        // Error 106 was reported.
        EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 3) << child.output().substr(mark);
      } else {
        EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 128 + sig)
            << child.output().substr(mark);
        EXPECT_EQ(folder.file("DOVIZO.LST").rfind("    5\t y=7\n", 0), 0u)
            << folder.file("DOVIZO.LST");
      }
      const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
      EXPECT_LE(waited.count(), kWorkAfterSignal + kSchedulingAllowance) << c.pipe;
    }
  }
}

// The mappings of the process `pid` as /proc lists them: the permissions
// ("r-xp"), and whether it maps no file (inode 0 and no name: memory the
// process asked for).
struct Mapping {
  std::string permissions;
  bool anonymous;
  std::string line;
};
std::vector<Mapping> mappings(pid_t pid) {
  std::vector<Mapping> all;
  std::ifstream file("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, name;
    fields >> range >> permissions >> offset >> device >> inode >> name;
    all.push_back(Mapping{permissions, inode == "0" && name.empty(), line});
  }
  return all;
}

// While a compiled segment runs, no page of the process is writable and
// executable at once, and the segment's machine code lies in pages of
// their own that are readable and executable only, as does the machine
// code of the expressions the session has kept (the set-up's assignments):
// the portable engine, which makes no code, has no such pages.
TEST(NativeCode, NeverWritableAndExecutableWhileASegmentRuns) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  if (!VESKAL_MACHINE_CODE)
    GTEST_SKIP() << "this build makes no machine code: configured without xbyak (libxbyak-dev) or "
                    "for another processor than x86-64; the configure summary says which";
  for (const char* engine : {"native", "portable"}) {
    Scratch folder;
    Child child(veskal_binary(), folder.path(), "0", engine);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.type(kPrefix + oscillator("type x")));
    ASSERT_TRUE(child.wait_for(kBusy, 1, std::chrono::seconds(30))) << child.output();
    // The communication point at t = 100 (a type line) shows the run well on.
    ASSERT_TRUE(
        child.wait_after(child.output().find(kBusy), " 1.00010E+02", std::chrono::seconds(30)))
        << child.output();
    const std::vector<Mapping> maps = mappings(child.pid());
    ASSERT_FALSE(maps.empty());
    int code_mappings = 0;
    for (const Mapping& m : maps) {
      EXPECT_FALSE(m.permissions.find('w') != std::string::npos &&
                   m.permissions.find('x') != std::string::npos)
          << engine << ": " << m.line;
      if (m.anonymous && m.permissions.rfind("r-x", 0) == 0) ++code_mappings;
    }
    // The kernel shows the two as one mapping when they lie side by side.
    if (std::string_view(engine) == "native") {
      EXPECT_GE(code_mappings, 1);
      EXPECT_LE(code_mappings, 2);
    } else {
      EXPECT_EQ(code_mappings, 0) << engine;
    }
    const std::size_t mark = child.output().size();
    child.interrupt();
    ASSERT_TRUE(child.wait_after(mark, "  Stopped at Line ", std::chrono::seconds(30)))
        << child.output().substr(mark);
    ASSERT_TRUE(child.type("bye\n"));
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0) << child.output().substr(mark);
  }
}

// The start-up and the way out under hostile conditions, each against the
// real program: what it shows, its status, and what DOVIZO.LST holds after.
TEST(SessionEnd, HostileFilesAndDescriptors) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const std::string veskal = std::string("timeout 20 '") + veskal_binary() + "'";
  const std::string old_listing = "   10\t x=1\n/--\n";
  {
    // Under a file-size limit nothing can be written: the old listing stays.
    Scratch folder;
    folder.write("DOVIZO.LST", old_listing);
    const std::string out = shell(folder.path(), "(ulimit -f 0; printf '20 y=2\\nbye\\n' | " +
                                                     veskal + " 1; echo \"status $?\")");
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
        shell(folder.path(), "printf 'list\\n' | " + veskal + " 1; echo \"status $?\"");
    EXPECT_NE(out.find("Error 11:"), std::string::npos) << out;
    EXPECT_NE(out.find(">list\n\n\n   10\t x=1"), std::string::npos) << out;
    EXPECT_NE(out.find("status 3\n"), std::string::npos) << out;  // an error was reported
    EXPECT_EQ(folder.file("DOVIZO.LST").rfind("   10\t x=1\n", 0), 0u) << folder.file("DOVIZO.LST");
  }
  {
    // A closed standard input is the end of the input at once.
    Scratch folder;
    const std::string out = shell(folder.path(), veskal + " 0 <&-; echo \"status $?\"");
    EXPECT_NE(out.find("your program is saved"), std::string::npos) << out;
    EXPECT_NE(out.find("status 0\n"), std::string::npos) << out;
  }
  {
    // A closed standard output: the session runs as if nobody watched.
    Scratch folder;
    const std::string out =
        shell(folder.path(), "printf '10 x=1\\nbye\\n' | " + veskal + " 0 >&-; echo \"status $?\"");
    EXPECT_NE(out.find("status 0\n"), std::string::npos) << out;
    EXPECT_EQ(folder.file("DOVIZO.LST").rfind("   10\t x=1\n", 0), 0u) << folder.file("DOVIZO.LST");
  }
  {
    // An output that cannot be written ends the session with a message on
    // standard error and a status that is not 0; the listing is written.
    Scratch folder;
    folder.write("DOVIZO.LST", old_listing);
    const std::string out =
        shell(folder.path(), "printf 'x=1\\n' | " + veskal + " 1 >/dev/full; echo \"status $?\"");
    EXPECT_NE(out.find("standard output cannot be written"), std::string::npos) << out;
    EXPECT_EQ(out.find("status 0\n"), std::string::npos) << out;
    EXPECT_EQ(folder.file("DOVIZO.LST").rfind("   10\t x=1\n", 0), 0u) << folder.file("DOVIZO.LST");
  }
}

// A start-up file that was not read to its end is kept as DOVIZO.BAK.
TEST(SessionEnd, StartupFileNotReadToItsEndIsKept) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const std::string veskal = std::string("timeout 20 '") + veskal_binary() + "'";
  Scratch folder;
  const std::string old_listing = "   10\t x=1\n   20\t undefined\n   30\t y=2\n/--\n";
  folder.write("DOVIZO.LST", old_listing);
  const std::string out =
      shell(folder.path(), "printf 'bye\\n' | " + veskal + " 1; echo \"status $?\"");
  const std::string notice = "-- old DOVIZO.LST, not read to its end, kept as DOVIZO.BAK";
  EXPECT_NE(out.find(notice), std::string::npos) << out;
  EXPECT_NE(out.find("status 3\n"), std::string::npos) << out;  // line 20 was an error
  EXPECT_EQ(folder.file("DOVIZO.BAK"), old_listing);
  EXPECT_EQ(folder.file("DOVIZO.LST").rfind("   10\t x=1\n/--\n", 0), 0u)
      << folder.file("DOVIZO.LST");
  EXPECT_NE(folder.file("NOTES.JRN").find(notice), std::string::npos);
}

// Lines whose listings are longer than a typed line come back at the next
// start, and the next exit listing is the same.
TEST(SessionEnd, LongListingLinesReadBackAtTheNextStart) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const std::string veskal = std::string("timeout 20 '") + veskal_binary() + "'";
  Scratch folder;
  std::string chain;
  for (int i = 0; i < 30; ++i) chain += "a=1|";
  folder.write("keys", "10 -- " + std::string(169, 'c') + "\n20 " + chain + "a=1\n30 y=2\nbye\n");
  shell(folder.path(), veskal + " 0 < keys");
  const std::string first = folder.file("DOVIZO.LST");
  EXPECT_NE(first.find("   30\t y=2\n"), std::string::npos) << first;
  const std::string out = shell(folder.path(), "printf 'bye\\n' | " + veskal + " 1");
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  EXPECT_EQ(folder.file("DOVIZO.LST"), first);
  EXPECT_EQ(folder.file("DOVIZO.BAK"), "");
}

}  // namespace
