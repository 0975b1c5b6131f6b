#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/host_system.h"
#include "platform/memory_console.h"
#include "platform/signals.h"
#include "platform/stream_console.h"
#include "platform/terminal_console.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

using namespace std::chrono_literals;

// The status of the SessionEnd that `read()` throws; -1 when it throws none.
template <typename Read>
int end_status_of(Read&& read) {
  try {
    read();
  } catch (const SessionEnd& end) {
    return end.status;
  }
  return -1;
}

// A stream console over a pipe that holds `script` (then ends, unless
// `keep_open`) and an output file that output() reads back.
class StreamFixture {
 public:
  explicit StreamFixture(std::string_view script, bool keep_open = false) {
    host_signals::install_signal_handlers();
    EXPECT_EQ(::pipe(pipe_), 0);
    EXPECT_EQ(::write(pipe_[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    if (!keep_open) close_input();
    out_ = std::tmpfile();
    console = std::make_unique<StreamConsole>(pipe_[0], ::fileno(out_));
  }
  ~StreamFixture() {
    console.reset();
    close_input();
    ::close(pipe_[0]);
    std::fclose(out_);
  }
  void type(std::string_view more) { ASSERT_EQ(::write(pipe_[1], more.data(), more.size()), 1); }
  void close_input() {
    if (pipe_[1] >= 0) ::close(pipe_[1]);
    pipe_[1] = -1;
  }
  std::string output() {
    console->flush();
    std::string s;
    std::rewind(out_);
    for (int c; (c = std::fgetc(out_)) != EOF;) s.push_back(static_cast<char>(c));
    return s;
  }

  std::unique_ptr<StreamConsole> console;

 private:
  int pipe_[2] = {-1, -1};
  std::FILE* out_ = nullptr;
};

TEST(StreamConsole, EchoEnterAndBackspace) {
  StreamFixture f("ab\x7f\r\nc\nd\x1bOP");
  Console& c = *f.console;
  c.write("> ");
  EXPECT_EQ(c.read_key_echo(), 'a');
  EXPECT_EQ(c.read_key_echo(), 'b');
  EXPECT_EQ(c.read_key_echo(), 8);
  EXPECT_EQ(c.screen().column(), 4);  // Backspace is not echoed: the line input undoes it
  EXPECT_EQ(c.read_key_echo(), 13);
  EXPECT_EQ(c.screen().column(), 0);
  c.end_line();
  EXPECT_EQ(c.read_key_echo(), 'c');
  EXPECT_EQ(c.read_key_echo(), 13);
  EXPECT_EQ(c.read_key_silent(), 'd');
  EXPECT_EQ(c.read_key_echo(), 0);
  EXPECT_EQ(c.read_scan_code(), 59);
  EXPECT_EQ(end_status_of([&] { c.read_key_echo(); }), 0);
  EXPECT_EQ(end_status_of([&] { c.read_key_echo(); }), 0);
  // Echoes in order; Enter and Backspace echo nothing; no cursor movement.
  EXPECT_EQ(f.output(), "> ab\nc");
}

TEST(StreamConsole, OutputIsExactlyTheText) {
  StreamFixture f("");
  Console& c = *f.console;
  // The reverse video shows on the screen; the stream is plain text, also
  // where a sequence is cut between two writes.
  c.write(std::string_view("x\0y\x1b[7mz\x1b[", 10));
  EXPECT_TRUE(c.screen().cell(0, 3).reverse);
  c.write("0m\tw");
  c.end_line();
  c.move_cursor(10, 10);
  c.set_text_mode();
  c.write("after");
  EXPECT_EQ(f.output(), std::string("x yz\tw\nafter"));
  EXPECT_EQ(c.screen().char_at(0, 0), 'a');  // the buffer saw the clear
}

TEST(StreamConsole, LongOutputArrivesWhole) {
  StreamFixture f("");
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    std::string line = "line " + std::to_string(i);
    f.console->write(line);
    f.console->end_line();
    expected += line + "\n";
  }
  EXPECT_EQ(f.output(), expected);
}

TEST(StreamConsole, TypedAheadKeysStayAndAreNotWaiting) {
  StreamFixture f("xyz");
  EXPECT_FALSE(f.console->key_waiting());
  EXPECT_EQ(f.console->read_key_silent(), 'x');
  EXPECT_EQ(f.console->read_key_silent(), 'y');
}

TEST(StreamConsole, InterruptIsAWaitingKeyUntilTheNextRead) {
  StreamFixture f("k", true);
  EXPECT_FALSE(f.console->key_waiting());
  ASSERT_EQ(::raise(SIGINT), 0);  // the process survives it
  EXPECT_TRUE(f.console->key_waiting());
  EXPECT_TRUE(f.console->key_waiting());  // polling leaves it
  EXPECT_EQ(f.console->read_key_silent(), 'k');
  EXPECT_FALSE(f.console->key_waiting());
}

TEST(StreamConsole, TerminationSignalEndsTheSession) {
  StreamFixture f("abc", true);
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(f.console->key_waiting());  // a running program stops
  try {
    f.console->read_key_echo();
    ADD_FAILURE() << "no SessionEnd";
  } catch (const SessionEnd& e) {
    EXPECT_EQ(e.status, 128 + SIGTERM);
  }
  EXPECT_FALSE(f.console->key_waiting());  // the exit listing is not cut short
  host_signals::clear_exit_request();
}

TEST(StreamConsole, SignalWakesABlockedRead) {
  StreamFixture f("", true);
  std::thread killer([] {
    std::this_thread::sleep_for(100ms);
    ::kill(::getpid(), SIGHUP);
  });
  EXPECT_EQ(end_status_of([&] { f.console->read_key_echo(); }), 128 + SIGHUP);
  killer.join();
  host_signals::clear_exit_request();
}

TEST(StreamConsole, KeysFromALaterWrite) {
  StreamFixture f("", true);
  std::thread typist([&f] {
    std::this_thread::sleep_for(50ms);
    f.type("\x1b");
    std::this_thread::sleep_for(50ms);
    f.type("[");
    f.type("A");
    f.type("\x1b");
    f.close_input();
  });
  EXPECT_EQ(f.console->read_key_silent(), 0);
  EXPECT_EQ(f.console->read_scan_code(), 72);
  EXPECT_EQ(f.console->read_key_silent(), 27);  // a lone ESC at the end
  EXPECT_EQ(end_status_of([&] { f.console->read_key_silent(); }), 0);
  typist.join();
}

TEST(StreamConsole, ClosedOutputEndsTheSession) {
  host_signals::install_signal_handlers();
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // nobody reads the output
  {
    StreamConsole console(in[0], out[1]);
    console.write("lost");
    console.flush();  // no SIGPIPE: the write fails
    EXPECT_TRUE(console.key_waiting());
    try {
      console.read_key_echo();
      ADD_FAILURE() << "no SessionEnd";
    } catch (const SessionEnd& e) {
      EXPECT_NE(e.status, 0);
    }
  }
  host_signals::clear_exit_request();
  for (int fd : {in[0], in[1], out[1]}) ::close(fd);
}

TEST(Files, DeviceErrorsTellTheUser) {
  EXPECT_TRUE(is_device_error(EIO));
  EXPECT_TRUE(is_device_error(ENOSPC));
  EXPECT_TRUE(is_device_error(EROFS));
  EXPECT_FALSE(is_device_error(ENOENT));
  EXPECT_FALSE(is_device_error(EACCES));
  MemoryConsole console;
  int errnum = 0;
  EXPECT_EQ(open_file(console, "no-such-dir/no-such-file", "r", errnum), nullptr);
  EXPECT_EQ(errnum, ENOENT);
  EXPECT_EQ(console.output(), "");  // a missing file is no device error
  console.write("half a line");
  note_file_failure(console, ENOSPC);
  EXPECT_EQ(console.output(), "half a line\nCHECK YOUR DEVICE\n\n");
  console.clear_output();
  note_file_failure(console, EIO);  // at column 0 no extra line end
  EXPECT_EQ(console.output(), "CHECK YOUR DEVICE\n\n");
}

TEST(Files, HostNamesLoseTheFieldsBlanks) {
  EXPECT_EQ(host_file_name(std::string_view("DOVIZO.LST    ")), "DOVIZO.LST");
  std::array<char, 30> field{};
  field.fill(' ');
  field[0] = 'A';
  field[1] = ' ';
  field[2] = 'B';
  EXPECT_EQ(host_file_name(field), "A B");
}

TEST(MemoryConsole, ScriptedKeysStillWork) {
  MemoryConsole c;
  c.type("a\n");
  c.press(59);
  EXPECT_EQ(c.read_key_echo(), 'a');
  EXPECT_EQ(c.read_key_echo(), 13);
  EXPECT_EQ(c.read_key_echo(), 0);
  EXPECT_EQ(c.read_scan_code(), 59);
  EXPECT_EQ(c.output(), "a");
}

TEST(HostSystem, RunsCommandsInAChildProcess) {
  MemoryConsole console;
  HostSystem system(console);
  char before[PATH_MAX];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  EXPECT_TRUE(system.run_command("exit 0"));
  EXPECT_TRUE(system.run_command("exit 3"));  // the shell ran; its verdict is its own
  EXPECT_TRUE(system.run_command("cd /"));
  char after[PATH_MAX];
  ASSERT_NE(::getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
}

TEST(HostSystem, CommandSeesTheSameDirectoryAndSignalsAtDefault) {
  host_signals::install_signal_handlers();
  MemoryConsole console;
  HostSystem system(console);
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  const std::string file = (folder.path() / "out").string();
  // SIGQUIT is ignored here; the child must not inherit that.
  EXPECT_TRUE(system.run_command("pwd > " + file + "; grep SigIgn /proc/$$/status >> " + file));
  std::FILE* f = std::fopen(file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[PATH_MAX] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(line), std::string(cwd) + "\n");
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  const unsigned long ignored = std::strtoul(line + 7, nullptr, 16);  // "SigIgn:\t..."
  EXPECT_EQ(ignored & (1ul << (SIGQUIT - 1)), 0ul);
  std::fclose(f);
}

TEST(HostSystem, EditorFromTheEnvironment) {
  host_signals::install_signal_handlers();
  MemoryConsole console;
  HostSystem system(console);
  const char* saved = std::getenv("VISUAL");
  std::string saved_value = saved ? saved : "";
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  const std::string file = (folder.path() / "edit-me").string();
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ::setenv("VISUAL", "test -f", 1);  // "edits" by checking that the file is there
  EXPECT_TRUE(system.run_editor(file));
  std::remove(file.c_str());
  EXPECT_TRUE(system.run_editor(file));  // an editor that fails has still run

  ::setenv("VISUAL", "/nonexistent/editor", 1);
  EXPECT_FALSE(system.run_editor("x"));
  if (saved)
    ::setenv("VISUAL", saved_value.c_str(), 1);
  else
    ::unsetenv("VISUAL");
}

TEST(HostSystem, AReturnPromptOnlyAfterAPagerThatEndsByItself) {
  struct Case {
    std::vector<std::string> words;
    std::string_view less_options;  // $LESS
    bool waits;
  };
  const Case cases[] = {
      {{"more", "-e"}, "", false},
      {{"more"}, "", false},
      {{"cat"}, "", false},
      {{"less"}, "", true},
      {{"/usr/bin/less", "-R"}, "", true},
      {{"less", "-e"}, "", true},  // -e ends at the second end: a key
      {{"less", "-FRX"}, "", false},
      {{"less", "-E"}, "", false},
      {{"less", "--quit-if-one-screen"}, "", false},
      {{"less", "--QUIT-AT-EOF"}, "", false},
      {{"less"}, "FRX", false},
      {{"less"}, "-R -F", false},
      {{"less", "-+F"}, "FRX", true},
      {{"less", "-PFile"}, "", true},  // a prompt string, no options in it
      {{"less", "-j5F"}, "", false},   // a number, then another option
      {{"less", "-j.5"}, "", true},
      {{"most"}, "", true},
      {{"lesser"}, "", false},
  };
  for (const Case& c : cases) {
    std::string all;
    for (const std::string& w : c.words) all += w + " ";
    EXPECT_EQ(pager_waits_at_end(c.words, c.less_options), c.waits)
        << all << "LESS=" << c.less_options;
  }
}

TEST(HostSystem, ClockGivesTheLocalTimeWithHundredths) {
  MemoryConsole console;
  HostSystem system(console);
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  DateTime d = system.now();
  EXPECT_EQ(d.year, tm.tm_year + 1900);
  EXPECT_EQ(d.month, tm.tm_mon + 1);
  EXPECT_EQ(d.day, tm.tm_mday);
  EXPECT_EQ(d.hour, tm.tm_hour);
  EXPECT_GE(d.hundredths, 0);
  EXPECT_LE(d.hundredths, 99);
}

// A pseudo-terminal: the console gets the slave side, the test types and
// reads the screen output on the master side.
class Pty {
 public:
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    ::grantpt(master);
    ::unlockpt(master);
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ::ioctl(slave, TIOCSWINSZ, &size);
  }
  ~Pty() {
    ::close(slave);
    ::close(master);
  }
  void type(std::string_view keys) {
    ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads the screen output until `what` has come since the last text
  // found; false once `limit` has passed without it.
  bool wait_for(std::string_view what, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t at = seen_.find(what, found_);
      if (at != std::string::npos) {
        found_ = at + what.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The screen output not yet matched by wait_for.
  std::string unmatched() const { return seen_.substr(found_); }

  // Types `keys` once the console waits for a key and reads one key. Keys
  // typed before the read are dropped as typed ahead, so the console shows
  // when it is about to wait: a read draws the screen first, and the
  // cursor, moved to a cell of its own, appears in that drawing. Should the
  // keys still go missing, they are typed again.
  int read_typed(Console& console, std::string_view keys, bool echo = false) {
    const int row = console.screen().row();
    const int column = console.screen().column();
    marker_column_ = marker_column_ % 70 + 1;
    console.move_cursor(ScreenBuffer::kRows - 1, marker_column_);
    const std::string marker = "\x1b[" + std::to_string(ScreenBuffer::kRows) + ";" +
                               std::to_string(marker_column_ + 1) + "H";
    std::mutex mutex;
    std::condition_variable read_done;
    bool done = false;
    bool drawn = false;
    std::thread typist([&] {
      drawn = wait_for(marker);
      std::unique_lock<std::mutex> lock(mutex);
      for (int attempt = 0; attempt < 10 && !done; ++attempt) {
        typed_at = std::chrono::steady_clock::now();
        type(keys);
        read_done.wait_for(lock, 1s, [&] { return done; });
      }
    });
    const int c = echo ? console.read_key_echo() : console.read_key_silent();
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    read_done.notify_one();
    typist.join();
    EXPECT_TRUE(drawn) << "the read did not draw " << marker.substr(1);
    console.move_cursor(row, column);
    return c;
  }
  tcflag_t local_flags() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t.c_lflag;
  }

  int master = -1;
  int slave = -1;
  std::chrono::steady_clock::time_point typed_at;  // when read_typed last typed

 private:
  std::string seen_;
  std::size_t found_ = 0;
  int marker_column_ = 0;
};

TEST(TerminalConsole, RawModeKeysAndDrawing) {
  host_signals::install_signal_handlers();
  Pty pty;
  ASSERT_TRUE(pty.local_flags() & ICANON);
  {
    TerminalConsole console(pty.slave, pty.slave);
    EXPECT_FALSE(pty.local_flags() & ICANON);
    EXPECT_FALSE(pty.local_flags() & ECHO);
    EXPECT_TRUE(pty.local_flags() & ISIG);  // Ctrl-C stays the interrupt signal

    EXPECT_EQ(pty.read_typed(console, "\x1bOP"), 0);
    EXPECT_EQ(console.read_scan_code(), 59);
    EXPECT_EQ(pty.read_typed(console, "\x7f"), 8);
    EXPECT_EQ(pty.read_typed(console, "\r"), 13);

    // A lone ESC is the Escape key once nothing follows for a while.
    EXPECT_EQ(pty.read_typed(console, "\x1b"), 27);
    EXPECT_GE(std::chrono::steady_clock::now() - pty.typed_at, 40ms);

    console.write("A\x1b[7mBC\x1b[0mD");
    console.flush();
    EXPECT_TRUE(pty.wait_for("\x1b[1;1HA\x1b[7mBC\x1b[0mD\x1b[K")) << pty.unmatched();
    // The cursor after "D", shown again.
    EXPECT_TRUE(pty.wait_for("\x1b[1;5H\x1b[?25h")) << pty.unmatched();
  }
  EXPECT_TRUE(pty.local_flags() & ICANON);  // given back
  EXPECT_TRUE(pty.wait_for("\x1b[?25h")) << pty.unmatched();
}

TEST(TerminalConsole, KeyWaitingAndTypedAheadKeys) {
  host_signals::install_signal_handlers();
  Pty pty;
  TerminalConsole console(pty.slave, pty.slave);
  EXPECT_FALSE(console.key_waiting());
  pty.type("z");
  for (int i = 0; i < 100 && !console.key_waiting(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(console.key_waiting());
  // "z" came while nobody read: the next read drops it and waits for "q".
  EXPECT_EQ(pty.read_typed(console, "q"), 'q');
  EXPECT_FALSE(console.key_waiting());
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(console.key_waiting());
  EXPECT_EQ(pty.read_typed(console, "w"), 'w');
  EXPECT_FALSE(console.key_waiting());
  // Around a child process the terminal is in its normal mode.
  console.suspend();
  EXPECT_TRUE(pty.local_flags() & ICANON);
  console.resume();
  EXPECT_FALSE(pty.local_flags() & ICANON);
}

}  // namespace
}  // namespace veskal
