// Files and channels that fight back, against the real program: a console
// whose channel 0 is gone, program files that never end, listings that
// load themselves, reads that wait for ever on a named pipe, and a listing
// that never ends. Each session must end as it should, by itself or on the
// signal sent to it, with its status and the exit listing it writes. The
// tests need the path of the built `veskal` in VESKAL_BINARY and are
// skipped without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "session/error_report.h"
#include "tests/child_process.h"
#include "tests/test_support.h"

namespace {

using Child = veskal::test::ChildProgram;
using veskal::test::veskal_binary;
using namespace std::chrono_literals;

// A scratch folder with the files the program reads and writes in it.
class Folder {
 public:
  const std::string& path() const { return path_; }
  std::string in(const std::string& name) const { return path_ + "/" + name; }
  std::string file(const std::string& name) const {
    std::ifstream f(in(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  void write(const std::string& name, std::string_view text) const {
    std::ofstream f(in(name), std::ios::binary);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

 private:
  veskal::test::ScratchFolder folder_;
  std::string path_ = folder_.ready() ? folder_.path().string() : std::string();
};

// Every session holds line 5 and the variable y, to be found after the
// fault and in the exit listing.
const std::string kPrefix = "5 y=7\ny=7\n";
constexpr std::string_view kListingStart = "    5\t y=7\n";
// The workspace answers after the fault.
const std::string kCheck = "print y\n";
constexpr std::string_view kCheckOut = ">print y\n 7.00000E+00\n";

// A session that met the fault, reported it and went on to the end of its
// input (not one that a crash ended): its keys do not come from a terminal,
// so its status tells that an error was reported.
bool ended_after_errors(int status) {
  return status == veskal::kErrorReportedStatus;
}

std::string signal_name(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// `input` from a disconnected console is error 64, as `input #0` is: the
// program is neither ended nor lost.
TEST(HostileFiles, ConsoleInputFromADisconnectedChannel) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const struct {
    const char* typed;
    const char* listed;
  } cases[] = {{"input x", "input x"}, {"input #0, x", "input #0,x"}};
  for (const auto& c : cases) {
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    Child child(veskal_binary(), folder.path());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.type(kPrefix + "10 disconnect 0\n20 " + c.typed + "\nrun\n" + kCheck));
    EXPECT_TRUE(child.wait_for(kCheckOut, 1, 20s)) << child.output();
    EXPECT_NE(child.output().find("Error 64 at Line 20: Channel 0 not CONNECTed\n"),
              std::string::npos)
        << child.output();
    EXPECT_PRED1(ended_after_errors, child.finish(20s)) << child.output();
    EXPECT_EQ(
        folder.file("DOVIZO.LST")
            .rfind(std::string(kListingStart) + "   10\t disconnect 0\n   20\t " + c.listed + "\n",
                   0),
        0u)
        << folder.file("DOVIZO.LST");
  }
}

// Keys that do not bring an Enter, typed at an `input` prompt, are not
// gathered for ever: the line is refused (error 12) once it outgrows the
// input area and the rest of it is passed over up to its end; SIGTERM then
// ends the session.
TEST(HostileFiles, KeysWithoutALineEndAreNotGatheredForEver) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  Child child(veskal_binary(), folder.path());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.type(kPrefix + "10 input x\nrun\n"));
  ASSERT_TRUE(child.wait_for("x ? ", 1, 20s)) << child.output();
  const long before = child.resident_kb();
  ASSERT_GT(before, 0);
  // 32 MB of keys, typed by a thread of their own while the output is read
  // (without the refusal each key is echoed).
  std::atomic<bool> typed{false};
  std::thread typist([&] {
    const std::string piece(16384, 'x');
    for (int k = 0; k < 2048 && child.type(piece); ++k) {
    }
    typed = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!typed && std::chrono::steady_clock::now() < deadline) child.wait_for("\x01", 1, 5ms);
  if (!typed) child.kill_now();  // the typist's write fails then
  typist.join();
  ASSERT_TRUE(typed);
  EXPECT_LT(child.resident_kb() - before, 8 * 1024) << before;
  // The line end comes at last: the report, and the workspace answers.
  ASSERT_TRUE(child.type("\n" + kCheck));
  EXPECT_TRUE(child.wait_for(kCheckOut, 1, 20s)) << child.output().substr(0, 2000);
  EXPECT_NE(child.output().find("Error 12 at Line 10: input/output line too long\n"),
            std::string::npos)
      << child.output().substr(0, 2000);
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait_exit(20s), 128 + SIGTERM);
  EXPECT_EQ(folder.file("DOVIZO.LST").rfind(std::string(kListingStart) + "   10\t input x\n", 0),
            0u)
      << folder.file("DOVIZO.LST");
}

// `old` and `chain` of a file that never ends (a device; a file padded with
// zero bytes to a gigabyte) stop one byte past the largest program with
// error 39, and the program in memory stays.
TEST(HostileFiles, ProgramFilesThatNeverEndAreTooLarge) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  for (const char* statement :
       {"old '/./dev/zero'", "chain '/./dev/zero'", "old 'PADDED'", "chain 'PADDED'"}) {
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    // Line 10 `x=1` (assignment code 80), then zeros to 2^30 bytes; the
    // file system keeps the zeros as a hole.
    folder.write("PADDED.PRC", std::string("\x00\x0a\x08\x50x=1\x0a", 8));
    std::filesystem::resize_file(folder.in("PADDED.PRC"), std::uintmax_t{1} << 30);
    Child child(veskal_binary(), folder.path());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.type(kPrefix + statement + "\n" + kCheck + "list\n"));
    EXPECT_TRUE(child.wait_for(kCheckOut, 1, 20s)) << statement << child.output();
    EXPECT_NE(child.output().find("Error 39: user-area overflow - program is too large\n"),
              std::string::npos)
        << statement << child.output();
    EXPECT_TRUE(child.wait_for(">list\n\n\n" + std::string(kListingStart), 1, 20s))
        << statement << child.output();
    EXPECT_PRED1(ended_after_errors, child.finish(20s)) << statement << child.output();
    EXPECT_EQ(folder.file("DOVIZO.LST").rfind(kListingStart, 0), 0u) << folder.file("DOVIZO.LST");
  }
}

// A listing that loads itself, typed as `load` or read at start-up, is
// refused at the bound of nested loads with error 52; the session goes on.
TEST(HostileFiles, ListingsThatLoadThemselvesAreRefused) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const struct {
    const char* file;
    const char* text;
    const char* argument;
    const char* keys;
  } cases[] = {
      {"A.SRC", "/load 'A'\n", "0", "load 'A'\n"},
      {"DOVIZO.LST", "/load 'DOVIZO.LST'\n", "1", ""},
  };
  for (const auto& c : cases) {
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.write(c.file, c.text);
    Child child(veskal_binary(), folder.path(), c.argument);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.type(std::string(c.keys) + kPrefix + kCheck));
    EXPECT_TRUE(child.wait_for(kCheckOut, 1, 20s)) << c.file << child.output();
    EXPECT_NE(child.output().find("Error 52: illegal recursion"), std::string::npos)
        << c.file << child.output();
    EXPECT_PRED1(ended_after_errors, child.finish(20s)) << c.file << child.output();
    EXPECT_EQ(folder.file("DOVIZO.LST").rfind(kListingStart, 0), 0u) << folder.file("DOVIZO.LST");
  }
}

// The kernel has the process waiting to read from a pipe.
bool waits_to_read(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/wchan");
  std::string where;
  std::getline(file, where);
  return where.find("pipe_read") != std::string::npos;
}

// A named pipe in the folder that the test holds open at both ends: the
// program's open succeeds at once, and its reads wait for data that the
// test writes (or never writes).
class Pipe {
 public:
  Pipe(const Folder& folder, const std::string& name) {
    const std::string path = folder.in(name);
    if (::mkfifo(path.c_str(), 0600) == 0) fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
  }
  ~Pipe() {
    if (fd_ >= 0) ::close(fd_);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The kernel has the process waiting to write into a pipe that takes
// nothing more, or to open one for writing that nobody reads.
bool waits_to_write(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/wchan");
  std::string where;
  std::getline(file, where);
  return where.find("pipe_write") != std::string::npos ||
         where.find("wait_for_partner") != std::string::npos;
}

// Sends `sig` once, when the program waits in its read (or where `waiting`
// tells), so that the signal cannot come just before the wait begins; true
// once `done` shows.
template <typename Done>
bool signal_while_waiting(Child& child, int sig, Done&& done,
                          bool (*waiting)(pid_t) = waits_to_read) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool sent = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    if (!sent && waiting(child.pid())) {
      child.signal(sig);
      sent = true;
    }
    child.wait_for("\x01", 1, 5ms);  // reads the output meanwhile
  }
  return done();
}

// Reads that wait for data that never comes end on one Ctrl-C with error 18
// (the read did not get its data) and the workspace answers; on SIGTERM
// and SIGHUP the session ends with 128 plus the signal's number and the
// exit listing written.
TEST(HostileFiles, ReadsThatWaitEndOnTheSignal) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const struct {
    const char* pipe;
    const char* keys;
  } cases[] = {
      {"WAIT.PRC", "old 'WAIT'\n"},
      {"WAIT.PRC", "chain 'WAIT'\n"},
      {"WAIT.SRC", "load 'WAIT'\n"},
      {"WAIT.DAT", "10 connect 'WAIT' as input 2\n20 input #2, x\nrun\n"},
      {"WAIT.DAT", "10 connect 'WAIT' as input -2\n20 input #-2, x\nrun\n"},
      {"WAIT.DAT", "10 disconnect 0 | connect 'WAIT' as input 0\n20 input x\nrun\n"},
  };
  for (const auto& c : cases) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string what = std::string(c.keys) + signal_name(sig);
      Folder folder;
      ASSERT_FALSE(folder.path().empty());
      Pipe pipe(folder, c.pipe);
      ASSERT_GE(pipe.fd(), 0);
      Child child(veskal_binary(), folder.path());
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(child.type(kPrefix + c.keys));
      if (sig == SIGINT) {
        const std::size_t mark = child.output().size();
        EXPECT_TRUE(signal_while_waiting(
            child, sig, [&] { return child.output().find("Error 18", mark) != std::string::npos; }))
            << what << child.output();
        ASSERT_TRUE(child.type(kCheck));
        EXPECT_TRUE(child.wait_after(mark, kCheckOut, 20s)) << what << child.output();
        EXPECT_PRED1(ended_after_errors, child.finish(20s)) << what << child.output();
      } else {
        int status = -1;
        EXPECT_TRUE(signal_while_waiting(child, sig,
                                         [&] {
                                           status = child.wait_exit(0s);
                                           return status != -1;
                                         }))
            << what << child.output();
        EXPECT_EQ(status, 128 + sig) << what << child.output();
      }
      EXPECT_EQ(folder.file("DOVIZO.LST").rfind(kListingStart, 0), 0u)
          << what << folder.file("DOVIZO.LST");
    }
  }
}

// Input that never ends (a pipe that the test keeps full) is read until the
// signal: a listing of program lines read as typed, and a line of nothing
// but blanks (which do not count towards its length) read by `input`. Ctrl-C
// stops the work and the keyboard takes over; SIGTERM and SIGHUP end the
// session with the exit listing, which holds what was read so far.
TEST(HostileFiles, InputThatNeverEndsStopsOnTheSignal) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const struct {
    const char* pipe;
    std::string fill;  // repeated for ever
    const char* keys;
    const char* stop;     // the report of Ctrl-C
    const char* listing;  // DOVIZO.LST after line 5
  } cases[] = {
      {"FEED.SRC", "10 x=1\n", "load 'FEED'\n", "  Stopped at Line 0\n", "   10\t x=1\n"},
      {"FEED.DAT", " \t", "10 connect 'FEED' as input 2\n20 input #2, x\nrun\n",
       "  Stopped at Line 20\n", "   10\t connect 'FEED' as input 2\n"},
      {"FEED.DAT", " ", "10 disconnect 0 | connect 'FEED' as input 0\n20 input x\nrun\n",
       "  Stopped at Line 20\n", "   10\t disconnect 0 |  connect 'FEED' as input 0\n"},
  };
  for (const auto& c : cases) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string what = std::string(c.keys) + signal_name(sig);
      Folder folder;
      ASSERT_FALSE(folder.path().empty());
      Pipe pipe(folder, c.pipe);
      ASSERT_GE(pipe.fd(), 0);
      std::atomic<bool> stop{false};
      std::atomic<long> written{0};
      std::thread writer([&] {
        std::string block;
        while (block.size() < 4096) block += c.fill;
        std::size_t at = 0;
        while (!stop) {
          pollfd p{pipe.fd(), POLLOUT, 0};
          if (::poll(&p, 1, 20) <= 0) continue;
          const ssize_t n = ::write(pipe.fd(), block.data() + at, block.size() - at);
          if (n <= 0) continue;
          written += n;
          at = (at + static_cast<std::size_t>(n)) % block.size();
        }
      });
      struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
          stop = true;
          thread.join();
        }
      } join{stop, writer};
      Child child(veskal_binary(), folder.path());
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(child.type(kPrefix + c.keys));
      // Well on: the program has taken a quarter of a megabyte.
      constexpr long kWellOn = 1L << 18;
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (written < kWellOn && std::chrono::steady_clock::now() < deadline)
        child.wait_for("\x01", 1, 5ms);
      ASSERT_GE(written, kWellOn) << what;
      const std::size_t mark = child.output().size();
      child.signal(sig);
      if (sig == SIGINT) {
        // The work stops, and the prompt comes back. Ctrl-C that meets the
        // read while it waits for the writer (the pipe is empty for a
        // moment) ends it as a read that waits ends, with error 18
        // (ReadsThatWaitEndOnTheSignal); otherwise it is the stop.
        EXPECT_TRUE(child.wait_after(mark, "\n>", 20s)) << what << child.output().substr(mark);
        const std::string report = child.output().substr(mark);
        const bool stopped = report.find(c.stop) != std::string::npos;
        EXPECT_TRUE(stopped || report.find("Error 18") != std::string::npos) << what << report;
        ASSERT_TRUE(child.type(kCheck));
        EXPECT_TRUE(child.wait_after(mark, kCheckOut, 20s)) << what << child.output().substr(mark);
        // A session that reported an error ends with its own status.
        const int status = child.finish(20s);
        if (stopped)
          EXPECT_EQ(status, 0) << what << child.output().substr(mark);
        else
          EXPECT_PRED1(ended_after_errors, status) << what << child.output().substr(mark);
      } else {
        EXPECT_EQ(child.wait_exit(20s), 128 + sig) << what << child.output().substr(mark);
      }
      EXPECT_EQ(folder.file("DOVIZO.LST").rfind(std::string(kListingStart) + c.listing, 0), 0u)
          << what << folder.file("DOVIZO.LST");
    }
  }
}

// Program lines whose listing outgrows a pipe and the buffer before it.
std::string program_past_a_pipe() {
  std::string lines;
  for (int line = 100; line < 270; ++line)
    lines += std::to_string(line) + " x=1+2+3+4+5+6+7+8+9+10+11+12+13+14+15+16+17\n";
  return lines;
}

// Writes and opens that wait for a reader that takes nothing (a named pipe
// whose reader holds it open and never reads, kept to one page; one that
// nobody opens) act on the first signal: Ctrl-C reports the failed write or
// open and the workspace answers; SIGTERM and SIGHUP end the session with
// 128 plus the signal's number and the exit listing. The exit listing into
// such a pipe fails at once (status 1).
TEST(HostileFiles, WritesThatWaitEndOnTheSignal) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const std::string long_program = program_past_a_pipe();
  const struct {
    const char* pipe;
    bool read_end_held;
    std::string keys;
    const char* report;  // after Ctrl-C; nullptr: every signal ends the session with status 1
  } cases[] = {
      {"F.DAT", true, "10 connect 'F' as output 3\n20 print #3, 'abcdefghij'\n30 go to 20\nrun\n",
       "Error 106 at Line 20: can't write"},
      {"F.DAT", true, "10 connect 'F' as output -3\n20 print #-3, 1\n30 go to 20\nrun\n",
       "Error 106 at Line 20: can't write"},
      {"F.DAT", false, "10 connect 'F' as output 3\nrun\n", "Error 11 at Line 10: can't CONNECT"},
      {"F.DAT", true, long_program + "list 'F.DAT'\n", "Error 106: can't write"},
      {"F.DAT", false, "list 'F.DAT'\n", "Error 11: can't CONNECT"},
      {"DOVIZO.LST", false, "bye\n", nullptr},
      {"DOVIZO.LST", true, long_program + "bye\n", nullptr},
  };
  for (const auto& c : cases) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string what = c.keys.substr(c.keys.size() > 40 ? c.keys.size() - 40 : 0) +
                               (c.read_end_held ? " (held) " : " ") + signal_name(sig);
      Folder folder;
      ASSERT_FALSE(folder.path().empty());
      std::unique_ptr<Pipe> held;
      if (c.read_end_held) {
        held = std::make_unique<Pipe>(folder, c.pipe);
        ASSERT_GE(held->fd(), 0);
        ASSERT_EQ(::fcntl(held->fd(), F_SETPIPE_SZ, 4096), 4096);
      } else {
        ASSERT_EQ(::mkfifo(folder.in(c.pipe).c_str(), 0600), 0);
      }
      Child child(veskal_binary(), folder.path());
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(child.type(kPrefix + c.keys));
      int status = -1;
      const auto ended = [&] {
        status = child.wait_exit(0s);
        return status != -1;
      };
      if (sig == SIGINT && c.report) {
        const std::size_t mark = child.output().size();
        EXPECT_TRUE(signal_while_waiting(
            child, sig, [&] { return child.output().find(c.report, mark) != std::string::npos; },
            waits_to_write))
            << what << child.output().substr(mark);
        ASSERT_TRUE(child.type(kCheck));
        EXPECT_TRUE(child.wait_after(mark, kCheckOut, 20s)) << what << child.output().substr(mark);
        EXPECT_PRED1(ended_after_errors, child.finish(20s)) << what << child.output().substr(mark);
      } else {
        EXPECT_TRUE(signal_while_waiting(child, sig, ended, waits_to_write))
            << what << child.output();
        EXPECT_EQ(status, c.report ? 128 + sig : 1) << what << child.output();
      }
      if (c.report) {
        EXPECT_EQ(folder.file("DOVIZO.LST").rfind(kListingStart, 0), 0u)
            << what << folder.file("DOVIZO.LST");
      }
    }
  }
}

// SIGTERM or SIGHUP during a run, with a DOVIZO.LST that is a named pipe
// that nobody opens, or whose reader takes nothing: the exit listing that
// follows the signal does not wait for a reader (no second signal would
// end the wait) and fails at once (status 1).
TEST(HostileFiles, TheExitListingAfterASignalWaitsForNoPipe) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const std::string long_program = program_past_a_pipe();
  for (bool read_end_held : {false, true}) {
    for (int sig : {SIGTERM, SIGHUP}) {
      const std::string what = (read_end_held ? "held " : "") + signal_name(sig);
      Folder folder;
      ASSERT_FALSE(folder.path().empty());
      std::unique_ptr<Pipe> held;
      if (read_end_held) {
        held = std::make_unique<Pipe>(folder, "DOVIZO.LST");
        ASSERT_GE(held->fd(), 0);
        ASSERT_EQ(::fcntl(held->fd(), F_SETPIPE_SZ, 4096), 4096);
      } else {
        ASSERT_EQ(::mkfifo(folder.in("DOVIZO.LST").c_str(), 0600), 0);
      }
      Child child(veskal_binary(), folder.path());
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(child.type(long_program + "5 go to 5\nrun\n"));
      ASSERT_TRUE(child.wait_for(">run\n", 1, 20s)) << what << child.output();
      child.signal(sig);
      EXPECT_EQ(child.wait_exit(20s), 1) << what << child.output();
    }
  }
}

// A start-up file left before its end, for another file (`/load`), for the
// editor (`/edit`, which rewrites DOVIZO.LST from the program) or by
// `/bye`: its lines after that point are in no program, so the old file is
// kept whole as DOVIZO.BAK beside the new listing. Left at its last line,
// nothing of it is lost and no backup is made.
TEST(HostileFiles, AStartUpFileLeftEarlyIsKept) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  // The editor leaves the file as it is; the variables go back after the test.
  struct Editor {
    const char* name;
    std::optional<std::string> old;
    Editor(const char* n, const char* value) : name(n) {
      if (const char* v = std::getenv(n)) old = v;
      if (value)
        ::setenv(n, value, 1);
      else
        ::unsetenv(n);
    }
    ~Editor() {
      if (old)
        ::setenv(name, old->c_str(), 1);
      else
        ::unsetenv(name);
    }
  };
  const Editor editor("EDITOR", "true");
  const Editor visual("VISUAL", nullptr);
  const struct {
    const char* startup;
    const char* listing;  // DOVIZO.LST after the session, up to its /-- lines
    bool backup;
  } cases[] = {
      {"10 a=1\n/load 'B'\n30 c=3\n40 d=4\n", "   10\t a=1\n   20\t b=2\n", true},
      {"10 a=1\n/edit\n30 c=3\n40 d=4\n", "   10\t a=1\n", true},
      {"10 a=1\n/bye\n30 c=3\n40 d=4\n", "   10\t a=1\n", true},
      {"10 a=1\n/load 'B'\n", "   10\t a=1\n   20\t b=2\n", false},
  };
  for (const auto& c : cases) {
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.write("DOVIZO.LST", c.startup);
    folder.write("B.SRC", "20 b=2\n");
    Child child(veskal_binary(), folder.path(), "1");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.finish(20s), 0) << c.startup << child.output();
    EXPECT_EQ(folder.file("DOVIZO.LST").rfind(std::string(c.listing) + "/--\n", 0), 0u)
        << c.startup << folder.file("DOVIZO.LST");
    EXPECT_EQ(std::filesystem::exists(folder.in("DOVIZO.BAK")), c.backup) << c.startup;
    if (c.backup) {
      EXPECT_EQ(folder.file("DOVIZO.BAK"), c.startup);
    }
  }
}

}  // namespace
