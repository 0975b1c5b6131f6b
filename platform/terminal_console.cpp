#include "platform/terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "platform/code_page.h"
#include "platform/signals.h"
#include "platform/stream_console.h"

namespace veskal {

namespace {

// At the end (and for a child process) the cursor goes below the 25 rows,
// so the last screen stays visible above what comes next.
constexpr std::string_view kLeave = "\x1b[0m\x1b[?25h\x1b[25;1H\r\n";
constexpr std::string_view kReturnPrompt = "\r\n[Press a key to return to VESKAL]";

bool locale_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    std::string s(v);
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return s.find("UTF-8") != std::string::npos || s.find("UTF8") != std::string::npos;
  }
  return false;
}

void append_number(std::string& out, int n) {
  out += std::to_string(n);
}

void append_position(std::string& out, int row, int column) {
  out += "\x1b[";
  append_number(out, row + 1);
  out += ';';
  append_number(out, column + 1);
  out += 'H';
}

int milliseconds_until(std::chrono::steady_clock::time_point t) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

}  // namespace

TerminalConsole::TerminalConsole(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {
  utf8_ = locale_is_utf8();
  ::tcgetattr(in_, &normal_);
  if (::pipe2(control_, O_CLOEXEC | O_NONBLOCK) != 0) control_[0] = control_[1] = -1;
  frame_.reserve(8192);
  enter_raw_mode();
  take_screen();
  start_reader();
}

TerminalConsole::~TerminalConsole() {
  draw();
  stop_reader();
  leave_raw_mode();
  for (int fd : control_)
    if (fd >= 0) ::close(fd);
}

void TerminalConsole::enter_raw_mode() {
  termios raw = normal_;
  // Keys byte by byte without echo. ISIG stays on: Ctrl-C raises SIGINT,
  // which is the interrupt key; Ctrl-Z and Ctrl-\ are plain keys. NOFLSH
  // keeps the drawn screen when Ctrl-C is pressed.
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | INPCK);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_lflag |= NOFLSH;
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  ::tcsetattr(in_, TCSANOW, &raw);
  raw_mode_ = raw;
  host_signals::register_terminal(in_, out_, normal_, kLeave);
  raw_ = true;
}

void TerminalConsole::take_screen() {
  full_redraw_ = true;
  drawn_row_ = drawn_column_ = -1;
}

void TerminalConsole::leave_raw_mode() {
  if (!raw_) return;
  raw_ = false;
  host_signals::restore_terminal();  // writes kLeave and sets the normal mode
  host_signals::unregister_terminal();
}

void TerminalConsole::start_reader() {
  stop_ = false;
  input_ended_ = false;
  reader_ = std::thread([this] { reader_loop(); });
}

void TerminalConsole::stop_reader() {
  if (!reader_.joinable()) return;
  stop_ = true;
  kick_reader();
  reader_.join();
}

void TerminalConsole::kick_reader() {
  if (control_[1] < 0) return;
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(control_[1], &b, 1);
}

void TerminalConsole::reader_loop() {
  // The signals are for the main thread: their handlers wake its waits.
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGWINCH, SIGQUIT}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  char buffer[16384];
  while (!stop_) {
    pollfd fds[2] = {{in_, POLLIN, 0}, {control_[0], POLLIN, 0}};
    const bool timed = output_pending_.load();
    int r =
        ::poll(fds, control_[0] >= 0 ? 2 : 1, timed ? static_cast<int>(kDrawInterval.count()) : -1);
    if (r < 0 && errno != EINTR) break;
    if (r == 0 && timed) {
      // Output has waited a draw interval: the main thread draws it at its
      // next output or keyboard poll.
      output_pending_ = false;
      draw_due_ = true;
      continue;
    }
    if (r <= 0) continue;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(control_[0], drain, sizeof drain) > 0) {
      }
    }
    if (stop_) break;
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(in_, buffer, sizeof buffer);
    if (n > 0) {
      {
        // The flag changes with the queue, under the lock, so that it never
        // outlives the bytes it announces.
        std::lock_guard<std::mutex> lock(mutex_);
        incoming_.append(buffer, static_cast<std::size_t>(n));
        bytes_waiting_ = true;
      }
      host_signals::wake_up();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      input_ended_ = true;  // the terminal hung up
      host_signals::wake_up();
      break;
    }
  }
}

bool TerminalConsole::take_incoming() {
  if (!bytes_waiting_.load()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_waiting_ = false;
  if (incoming_.empty()) return false;
  if (utf8_)
    decoder_.feed(utf8_to_screen_codes(incoming_, utf8_carry_));
  else
    decoder_.feed(incoming_);
  incoming_.clear();
  return true;
}

bool TerminalConsole::key_waiting() {
  if (closing_) return false;  // the exit listing runs to its end
  if (draw_due_.load(std::memory_order_relaxed)) draw();
  return bytes_waiting_.load(std::memory_order_relaxed) || !decoder_.empty() ||
         host_signals::interrupt_pending() || host_signals::exit_requested();
}

void TerminalConsole::on_output(std::string_view) {
  if (draw_due_.load(std::memory_order_relaxed)) {
    draw();
  } else if (!output_pending_.exchange(true)) {
    kick_reader();  // starts the reader's draw timer
  }
}

void TerminalConsole::wait_for_event(int timeout_ms) {
  pollfd fd{host_signals::wake_fd(), POLLIN, 0};
  if (fd.fd < 0) {
    // No wake pipe: poll the reader's flag.
    ::poll(nullptr, 0, timeout_ms < 0 || timeout_ms > 10 ? 10 : timeout_ms);
    return;
  }
  if (::poll(&fd, 1, timeout_ms) > 0) host_signals::drain_wake();
}

Key TerminalConsole::wait_key(bool discard_typed_ahead) {
  host_signals::clear_interrupt();
  if (discard_typed_ahead) {
    // Keys that came while nobody waited for one were typed ahead; the rest
    // of a burst that arrived during the last wait (a pasted line) is kept.
    std::lock_guard<std::mutex> lock(mutex_);
    incoming_.clear();
    utf8_carry_.clear();
    bytes_waiting_ = false;
  }
  for (;;) {
    if (host_signals::exit_requested()) {
      closing_ = true;
      throw ExitRequest{host_signals::requested_exit_status()};
    }
    take_incoming();
    const bool expired =
        incomplete_ && std::chrono::steady_clock::now() - incomplete_since_ >= kEscapeTimeout;
    if (std::optional<Key> key = decoder_.next(!expired && !input_ended_)) {
      incomplete_ = false;
      host_signals::clear_interrupt();
      return *key;
    }
    if (decoder_.empty()) {
      incomplete_ = false;
      if (input_ended_) {
        closing_ = true;
        throw EndOfInput{};
      }
    } else if (!incomplete_) {
      incomplete_ = true;
      incomplete_since_ = std::chrono::steady_clock::now();
    }
    draw();
    wait_for_event(incomplete_ ? milliseconds_until(incomplete_since_ + kEscapeTimeout) : -1);
  }
}

void TerminalConsole::append_cell(std::string& out, uint8_t ch) const {
  if (ch >= 0x20 && ch < 0x7f) {
    out.push_back(static_cast<char>(ch));
    return;
  }
  if (!utf8_) {
    out.push_back(ch >= 0x80 ? static_cast<char>(ch) : (ch == 0 ? ' ' : '?'));
    return;
  }
  const char16_t u = kScreenGlyphs[ch];
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xe0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3f)));
  }
}

void TerminalConsole::draw() {
  draw_due_ = false;
  output_pending_ = false;
  if (!raw_) return;
  if (host_signals::take_resize()) {
    // A new size, or a continue after a stop (whoever ran meanwhile may
    // have set its own mode): the terminal is taken again.
    ::tcsetattr(in_, TCSANOW, &raw_mode_);
    full_redraw_ = true;
  }
  uint32_t dirty = screen_.take_dirty_rows();
  frame_.clear();
  if (full_redraw_) {
    frame_ += "\x1b[0m\x1b[H\x1b[2J";
    dirty = (1u << ScreenBuffer::kRows) - 1;
    full_redraw_ = false;
  }
  if (dirty == 0 && drawn_row_ == screen_.row() && drawn_column_ == screen_.column()) return;
  if (dirty != 0) frame_ += "\x1b[?25l";
  for (int r = 0; r < ScreenBuffer::kRows; ++r) {
    if (!(dirty & (1u << r))) continue;
    // Blank cells at the end of the row are erased rather than drawn; the
    // erase is left out when the row is full, since a terminal of exactly 80
    // columns would erase the last cell.
    int end = ScreenBuffer::kColumns;
    while (end > 0) {
      const ScreenBuffer::Cell& c = screen_.cell(r, end - 1);
      if ((c.ch != 0 && c.ch != ' ') || c.reverse) break;
      --end;
    }
    append_position(frame_, r, 0);
    bool reverse = false;
    for (int c = 0; c < end; ++c) {
      const ScreenBuffer::Cell& cell = screen_.cell(r, c);
      if (cell.reverse != reverse) {
        reverse = cell.reverse;
        frame_ += reverse ? "\x1b[7m" : "\x1b[0m";
      }
      append_cell(frame_, cell.ch);
    }
    if (reverse) frame_ += "\x1b[0m";
    if (end < ScreenBuffer::kColumns) frame_ += "\x1b[K";
  }
  append_position(frame_, screen_.row(), screen_.column());
  if (dirty != 0) frame_ += "\x1b[?25h";
  drawn_row_ = screen_.row();
  drawn_column_ = screen_.column();
  write_fully(out_, frame_);
}

void TerminalConsole::suspend() {
  draw();
  stop_reader();
  leave_raw_mode();
}

void TerminalConsole::resume() {
  if (raw_) return;
  enter_raw_mode();
  take_screen();
  start_reader();
  draw();
}

void TerminalConsole::resume_after_command() {
  if (raw_) return;
  enter_raw_mode();
  // Redrawing clears what the command wrote: the user reads it first.
  write_fully(out_, kReturnPrompt);
  wait_for_any_key();
  take_screen();
  start_reader();
  draw();
}

// Reads and drops one key (all bytes of its sequence); gives up on a
// requested end or a hung-up terminal. The reader thread is not running.
void TerminalConsole::wait_for_any_key() {
  char buffer[256];
  for (;;) {
    if (host_signals::exit_requested()) return;
    pollfd fds[2] = {{in_, POLLIN, 0}, {host_signals::wake_fd(), POLLIN, 0}};
    if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) host_signals::drain_wake();
    if (fds[0].revents == 0) continue;
    if (::read(in_, buffer, sizeof buffer) <= 0 && errno != EINTR) return;
    break;
  }
  pollfd rest{in_, POLLIN, 0};
  while (::poll(&rest, 1, static_cast<int>(kEscapeTimeout.count())) > 0) {
    if (::read(in_, buffer, sizeof buffer) <= 0) return;
  }
}

}  // namespace veskal
