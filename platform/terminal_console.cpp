#include "platform/terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/code_page.h"
#include "platform/signals.h"
#include "platform/stream_console.h"

namespace veskal {

namespace {

constexpr std::string_view kReturnPrompt = "\r\n[Press a key to return to VESKAL]";
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";
// Attributes off and the cursor shown, whatever the drawing left behind.
constexpr std::string_view kNormalLook = "\x1b[0m\x1b[?25h";
constexpr std::size_t kStreamChunk = 16384;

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

bool same_look(const ScreenBuffer::Cell& a, const ScreenBuffer::Cell& b) {
  return a.reverse == b.reverse && (a.ch == 0 ? ' ' : a.ch) == (b.ch == 0 ? ' ' : b.ch);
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

bool terminal_addresses_cursor() {
  const char* term = std::getenv("TERM");
  if (term == nullptr) return false;
  const std::string_view t(term);
  return !(t.empty() || t == "dumb" || t == "unknown");
}

TerminalConsole::TerminalConsole(int in_fd, int out_fd, Output output)
    : in_(in_fd), out_(out_fd), output_(output) {
  utf8_ = locale_is_utf8();
  ::tcgetattr(in_, &normal_);
  if (::pipe2(control_, O_CLOEXEC | O_NONBLOCK) != 0) control_[0] = control_[1] = -1;
  // The paste marks are asked of the terminal the keys come from; a dumb
  // terminal gets no sequences at all.
  if (terminal_addresses_cursor()) paste_fd_ = output_ == Output::kScreen ? out_ : in_;
  frame_.reserve(8192);
  // Every row that leaves the screen reaches the terminal's scrollback,
  // however many scroll between two draws.
  if (output_ == Output::kScreen) screen_.keep_every_scroll();
  read_size();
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
  if (paste_fd_ >= 0) write_fully(paste_fd_, kPasteOn);
  // After a crash the cursor goes below everything on the terminal.
  std::string leave;
  if (paste_fd_ >= 0) leave += kPasteOff;
  if (output_ == Output::kScreen) {
    leave += kNormalLook;
    append_position(leave, term_rows_ - 1, 0);
    leave += "\r\n";
  }
  host_signals::register_terminal(in_, paste_fd_ >= 0 ? paste_fd_ : out_, normal_, leave);
  raw_ = true;
}

void TerminalConsole::take_screen() {
  full_redraw_ = true;
  drawn_row_ = drawn_column_ = -1;
}

void TerminalConsole::leave_raw_mode() {
  if (!raw_) return;
  raw_ = false;
  // The session's last screen stays; the cursor goes below it.
  std::string leave;
  if (paste_fd_ >= 0) leave += kPasteOff;
  if (output_ == Output::kScreen) leave += leave_position();
  host_signals::register_terminal(in_, paste_fd_ >= 0 ? paste_fd_ : out_, normal_, leave);
  host_signals::restore_terminal();  // writes the leave sequence and sets the normal mode
  host_signals::unregister_terminal();
}

std::string TerminalConsole::leave_position() {
  int last = -1;  // the last row with something on it
  for (int r = 0; r < ScreenBuffer::kRows; ++r)
    for (const ScreenBuffer::Cell& c : screen_.row_cells(r))
      if ((c.ch != 0 && c.ch != ' ') || c.reverse) {
        last = r;
        break;
      }
  if (screen_.column() > 0 && screen_.row() > last) last = screen_.row();
  std::string out(kNormalLook);
  if (graph_ != nullptr) {
    // The graph fills the terminal: the cursor goes below it.
    append_position(out, term_rows_ - 1, 0);
    out += "\r\n";
    return out;
  }
  const int below = last + 1 - first_row_;  // window row below it
  if (small_ || below >= window_rows_) {
    if (!small_ && origin_ + window_rows_ < term_rows_) {
      append_position(out, origin_ + window_rows_, 0);
    } else {
      append_position(out, term_rows_ - 1, 0);
      out += small_ ? "\x1b[K" : "\r\n";  // the notice goes; a full screen scrolls once
    }
  } else {
    append_position(out, origin_ + (below < 0 ? 0 : below), 0);
  }
  return out;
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

void TerminalConsole::sort_keys(bool more_may_follow) {
  while (std::optional<Key> key = decoder_.next(more_may_follow)) {
    if (key->ch == 0 && (key->scan == scan::kPasteStart || key->scan == scan::kPasteEnd)) {
      in_paste_ = key->scan == scan::kPasteStart;
      decoder_.set_fold_crlf(in_paste_);
      continue;
    }
    keys_.push_back(QueuedKey{*key, in_paste_, ++key_serial_});
    if (!in_paste_) ++hand_keys_;
  }
}

void TerminalConsole::drop_typed_ahead() {
  std::erase_if(keys_, [this](const QueuedKey& k) { return !k.pasted && k.serial > kept_until_; });
  hand_keys_ = 0;
}

void TerminalConsole::inject_key(Key k) {
  keys_.push_back(QueuedKey{k, false, ++key_serial_});
  ++hand_keys_;
}

bool TerminalConsole::key_waiting() {
  if (closing_) return false;  // the exit listing runs to its end
  if (key_source_ != nullptr && (++source_polls_ & 63) == 0) key_source_->poll_keys(*this);
  if (draw_due_.load(std::memory_order_relaxed) || host_signals::resize_pending() ||
      (graph_pending_ && std::chrono::steady_clock::now() >= next_graph_))
    draw();
  if (bytes_waiting_.load(std::memory_order_relaxed)) {
    take_incoming();
    sort_keys(true);
  }
  return hand_keys_ > 0 || (!in_paste_ && !decoder_.empty()) || host_signals::interrupt_pending() ||
         host_signals::exit_requested();
}

void TerminalConsole::discard_line() {
  // A paste still arriving brings the rest of the line: it is waited for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    take_incoming();
    sort_keys(true);
    while (!keys_.empty()) {
      const QueuedKey k = keys_.front();
      keys_.pop_front();
      if (!k.pasted && k.serial > kept_until_) --hand_keys_;
      if (k.key.ch == key::kEnter) return;
    }
    if (!in_paste_ || input_ended_ || host_signals::exit_requested() ||
        std::chrono::steady_clock::now() >= deadline)
      return;
    wait_for_event(milliseconds_until(deadline));
  }
}

void TerminalConsole::on_output(std::string_view s) {
  if (output_ == Output::kStream) {
    // A plain character stream: no escape sequences.
    if (append_plain(stream_, s, stream_escapes_) > 0) stream_line_open_ = stream_.back() != '\n';
    if (stream_.size() >= kStreamChunk) {
      draw();
      return;
    }
  }
  output_waits();
}

void TerminalConsole::output_waits() {
  // The rows kept for the scrollback are sent before they pile up.
  if (draw_due_.load(std::memory_order_relaxed) ||
      (output_ == Output::kScreen && screen_.scroll_count() >= ScreenBuffer::kScrollKeep)) {
    draw();
  } else if (!output_pending_.exchange(true)) {
    kick_reader();  // starts the reader's draw timer
  }
}

void TerminalConsole::on_echo(uint8_t c) {
  if (output_ != Output::kStream) return;
  stream_.push_back(c == 0 ? ' ' : static_cast<char>(c));
  stream_line_open_ = c != '\n';
  output_waits();
}

void TerminalConsole::on_clear() {
  // A stream cannot clear: it ends an open line so what follows starts on its own.
  if (output_ == Output::kStream && stream_line_open_) on_output("\n");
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
    // Keys that came while nobody waited for one were typed ahead; pasted
    // text, and the rest of a burst that arrived during the last wait, stay.
    take_incoming();
    sort_keys(true);
    drop_typed_ahead();
  }
  // A stream shows everything before each key; a drawn screen waits until
  // no key is queued (a paste draws once, not per key), or the draw timer.
  if (output_ == Output::kStream) draw();
  for (;;) {
    if (host_signals::exit_requested()) {
      closing_ = true;
      throw SessionEnd{host_signals::requested_exit_status()};
    }
    if (key_source_ != nullptr) key_source_->poll_keys(*this);
    take_incoming();
    const bool expired =
        incomplete_ && std::chrono::steady_clock::now() - incomplete_since_ >= kEscapeTimeout;
    sort_keys(!expired && !input_ended_);
    if (!keys_.empty()) {
      const QueuedKey k = keys_.front();
      keys_.pop_front();
      // What is left arrived during this wait: it is not typed ahead.
      kept_until_ = key_serial_;
      hand_keys_ = 0;
      incomplete_ = false;
      host_signals::clear_interrupt();
      return k.key;
    }
    if (decoder_.empty()) {
      incomplete_ = false;
      if (input_ended_) {
        closing_ = true;
        throw SessionEnd{0};
      }
    } else if (!incomplete_) {
      incomplete_ = true;
      incomplete_since_ = std::chrono::steady_clock::now();
    }
    draw();
    int timeout = incomplete_ ? milliseconds_until(incomplete_since_ + kEscapeTimeout) : -1;
    // A window's keys are looked for while waiting.
    if (key_source_ != nullptr && (timeout < 0 || timeout > KeySource::kPollIntervalMs))
      timeout = KeySource::kPollIntervalMs;
    wait_for_event(timeout);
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

void TerminalConsole::read_size() {
  winsize size{};
  if (::ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_row != 0 && size.ws_col != 0) {
    term_rows_ = size.ws_row;
    term_columns_ = size.ws_col;
  } else {
    term_rows_ = ScreenBuffer::kRows;
    term_columns_ = ScreenBuffer::kColumns;
  }
  small_ = term_columns_ < ScreenBuffer::kColumns || term_rows_ < kMinimumRows;
  window_rows_ = small_ ? std::max(term_rows_ - 1, 1) : std::min(term_rows_, ScreenBuffer::kRows);
  window_rows_ = std::min(window_rows_, ScreenBuffer::kRows);
  window_columns_ = std::min(term_columns_, ScreenBuffer::kColumns);
  origin_ = small_ ? 0 : std::clamp(origin_, 0, term_rows_ - window_rows_);
}

void TerminalConsole::place_window() {
  const int row = screen_.row();
  if (row < first_row_) first_row_ = row;
  if (row >= first_row_ + window_rows_) first_row_ = row - window_rows_ + 1;
  first_row_ = std::clamp(first_row_, 0, ScreenBuffer::kRows - window_rows_);
  int column = first_column_;
  const int c = screen_.column();
  if (c < column) column = c;
  if (c >= column + window_columns_) column = c - window_columns_ + 1;
  column = std::clamp(column, 0, ScreenBuffer::kColumns - window_columns_);
  if (column != first_column_) {
    first_column_ = column;
    shown_valid_.fill(false);
  }
}

void TerminalConsole::draw_row(int window_row, const ScreenBuffer::Row& row) {
  // Blank cells at the end of the row are erased rather than drawn; the
  // erase is left out when the row is full, since a terminal of exactly
  // that width would erase the last cell.
  int end = first_column_ + window_columns_;
  while (end > first_column_) {
    const ScreenBuffer::Cell& c = row[static_cast<std::size_t>(end - 1)];
    if ((c.ch != 0 && c.ch != ' ') || c.reverse) break;
    --end;
  }
  append_position(frame_, origin_ + window_row, 0);
  bool reverse = false;
  for (int c = first_column_; c < end; ++c) {
    const ScreenBuffer::Cell& cell = row[static_cast<std::size_t>(c)];
    if (cell.reverse != reverse) {
      reverse = cell.reverse;
      frame_ += reverse ? "\x1b[7m" : "\x1b[0m";
    }
    append_cell(frame_, cell.ch);
  }
  if (reverse) frame_ += "\x1b[0m";
  if (end < first_column_ + window_columns_) frame_ += "\x1b[K";
  shown_[static_cast<std::size_t>(window_row)] = row;
  shown_valid_[static_cast<std::size_t>(window_row)] = true;
}

void TerminalConsole::push_row(const ScreenBuffer::Row& row) {
  if (!shown_valid_[0] || !std::equal(row.begin(), row.end(), shown_[0].begin(), same_look))
    draw_row(0, row);
  if (origin_ + window_rows_ < term_rows_) {
    ++origin_;  // the screen moves down; the row stays above it
  } else {
    append_position(frame_, term_rows_ - 1, 0);
    frame_ += '\n';  // the terminal scrolls: the row goes to its scrollback
  }
  for (int i = 0; i + 1 < window_rows_; ++i) {
    shown_[static_cast<std::size_t>(i)] = shown_[static_cast<std::size_t>(i + 1)];
    shown_valid_[static_cast<std::size_t>(i)] = shown_valid_[static_cast<std::size_t>(i + 1)];
  }
  shown_valid_[static_cast<std::size_t>(window_rows_ - 1)] = false;
}

void TerminalConsole::push_scrolled_rows() {
  // The rows that left the window, in order, from the rows that scrolled off
  // the screen followed by the screen's rows: indices count from the screen
  // row 0 of the last draw.
  const long scrolls = screen_.scroll_count();
  const long lost = scrolls - screen_.kept_scrolls();
  const int old_first = first_row_;
  place_window();
  for (long i = std::max<long>(old_first, lost); i < scrolls + first_row_; ++i) {
    if (i < scrolls)
      push_row(screen_.scrolled_row(i - lost));
    else
      push_row(screen_.row_cells(static_cast<int>(i - scrolls)));
  }
  screen_.take_scrolls();
}

void TerminalConsole::draw_notice() {
  if (term_rows_ < 2) return;
  const std::string needed =
      std::to_string(ScreenBuffer::kColumns) + " x " + std::to_string(kMinimumRows);
  const std::string size = std::to_string(term_columns_) + " x " + std::to_string(term_rows_);
  std::string notice = "VESKAL needs a terminal of at least " + needed + "; this one is " + size;
  // A narrow window gets the short form, so that both sizes stay readable.
  if (static_cast<int>(notice.size()) > term_columns_ - 1)
    notice = "VESKAL needs " + needed + ", has " + size;
  if (static_cast<int>(notice.size()) > term_columns_ - 1)
    notice.resize(static_cast<std::size_t>(std::max(term_columns_ - 1, 0)));
  append_position(frame_, term_rows_ - 1, 0);
  frame_ += "\x1b[7m";
  frame_ += notice;
  frame_ += "\x1b[0m\x1b[K";
}

void TerminalConsole::draw() {
  draw_due_ = false;
  output_pending_ = false;
  if (!raw_) return;
  if (host_signals::take_resize()) {
    // A new size, or a continue after a stop (whoever ran meanwhile may
    // have set its own mode): the terminal is taken again.
    ::tcsetattr(in_, TCSANOW, &raw_mode_);
    if (paste_fd_ >= 0) write_fully(paste_fd_, kPasteOn);
    if (output_ == Output::kScreen) {
      read_size();
      take_screen();
    }
  }
  if (output_ == Output::kStream) {
    std::fflush(stdout);  // anything written through stdio comes first
    if (stream_.empty()) return;
    // When the output's reader has gone, the session ends as after SIGTERM.
    if (!output_closed_ && !write_fully(out_, stream_)) {
      output_closed_ = true;
      host_signals::request_exit();
    }
    stream_.clear();
    return;
  }
  if (graph_ != nullptr)
    draw_graph();
  else
    draw_screen();
}

void TerminalConsole::show_graph(const Framebuffer& screen) {
  if (output_ != Output::kScreen) return;
  if (graph_ != &screen) {
    graph_ = &screen;
    graph_rendered_ = false;
    take_screen();
    draw();
    return;
  }
  if (screen.generation == graph_generation_) return;
  if (std::chrono::steady_clock::now() < next_graph_) {
    graph_pending_ = true;
    return;
  }
  draw();
}

void TerminalConsole::leave_graph() {
  if (graph_ == nullptr) return;
  graph_ = nullptr;
  graph_pending_ = false;
  take_screen();
  draw();
}

// The text screen's row `r` goes to the terminal row that holds the middle
// of its letters (7 of the 16 half-pixels of a glyph cell's height lie
// above it): where its dots would be.
int TerminalConsole::graph_row_of(int r) const {
  return (16 * r + 7) * term_rows_ / (16 * ScreenBuffer::kRows);
}

void TerminalConsole::draw_graph() {
  const auto now = std::chrono::steady_clock::now();
  frame_.clear();
  frame_ += "\x1b[?25l";
  const std::size_t empty_frame = frame_.size();
  const auto rows = static_cast<std::size_t>(term_rows_);
  const auto columns = static_cast<std::size_t>(term_columns_);
  if (full_redraw_ || graph_rows_.size() != rows) {
    frame_ += "\x1b[0m\x1b[H\x1b[2J";
    graph_rows_.resize(rows);
    for (std::string& r : graph_rows_) r = "\x1b[K";  // what a blank row is drawn as
    full_redraw_ = false;
  }
  // What scrolls on the graph screen is not the terminal's history.
  screen_.take_scrolls();
  // The text is written as characters below: its glyphs' pixels are left
  // out of the dots, so that it shows once.
  if (!graph_rendered_ || graph_->generation != graph_generation_ ||
      braille_.columns() != term_columns_ || braille_.rows() != term_rows_ ||
      !braille_.same_text(&screen_)) {
    braille_.render(*graph_, term_columns_, term_rows_, &screen_);
    graph_generation_ = graph_->generation;
    graph_rendered_ = true;
    next_graph_ = now + kGraphInterval;
  }
  graph_pending_ = false;
  // The text rows over the graph: each run of characters (single blanks
  // inside it) starts at its scaled place and keeps its letters together.
  // On a terminal of fewer than 25 rows two rows of text may fall on one:
  // the upper one goes up a row (and so on above it), so that each stays
  // legible; a run that would overwrite the one before it on its row starts
  // after it, one that would pass the right edge ends there.
  overlay_.assign(rows * columns, ScreenBuffer::Cell{});
  const auto blank = [](const ScreenBuffer::Cell& cell) { return !shows_text(cell); };
  int taken = term_rows_;  // the highest terminal row a lower row of text has
  for (int r = ScreenBuffer::kRows - 1; r >= 0; --r) {
    const ScreenBuffer::Row& row = screen_.row_cells(r);
    int place = graph_row_of(r);
    if (std::any_of(row.begin(), row.end(), shows_text)) {
      if (place >= taken) place = std::max(taken - 1, 0);
      taken = place;
    }
    text_rows_[static_cast<std::size_t>(r)] = place;
  }
  for (int r = 0; r < ScreenBuffer::kRows; ++r) {
    const ScreenBuffer::Row& row = screen_.row_cells(r);
    const auto tr = static_cast<std::size_t>(text_rows_[static_cast<std::size_t>(r)]);
    std::size_t free_from = 0;  // the first terminal column after the last run and a blank
    int c = 0;
    while (c < ScreenBuffer::kColumns) {
      if (blank(row[static_cast<std::size_t>(c)])) {
        ++c;
        continue;
      }
      int end = c + 1;
      while (end < ScreenBuffer::kColumns &&
             (!blank(row[static_cast<std::size_t>(end)]) ||
              (end + 1 < ScreenBuffer::kColumns && !blank(row[static_cast<std::size_t>(end + 1)]))))
        ++end;
      // A run that would pass the right edge moves left, as far as there is room.
      const auto length = static_cast<std::size_t>(end - c);
      std::size_t tc = static_cast<std::size_t>(c * term_columns_ / ScreenBuffer::kColumns);
      if (tc + length > columns) tc = length < columns ? columns - length : 0;
      tc = std::max(tc, free_from);
      for (; c < end && tc < columns; ++c, ++tc) {
        ScreenBuffer::Cell cell = row[static_cast<std::size_t>(c)];
        if (cell.ch == 0) cell.ch = ' ';
        overlay_[tr * columns + tc] = cell;
      }
      free_from = tc + 1;
      c = end;
    }
  }
  const bool coloured = graph_->colours > 2;
  for (std::size_t r = 0; r < rows; ++r) {
    graph_row_.clear();
    std::size_t end = 0;  // the length up to the last cell that is not blank
    int colour = 0;       // the SGR colour in force, 0 the terminal's own
    bool reverse = false;
    bool styled_at_end = false, full = false;
    for (std::size_t c = 0; c < columns; ++c) {
      const ScreenBuffer::Cell& text = overlay_[r * columns + c];
      const int x = static_cast<int>(c), y = static_cast<int>(r);
      const uint8_t dots = braille_.dots(x, y);
      int want = 0;
      if (text.ch == 0 && !text.reverse && dots != 0 && coloured)
        want = terminal_colour(graph_->palette[braille_.colour(x, y) & 15]);
      const bool want_reverse = text.reverse;
      if (want != colour || want_reverse != reverse) {
        graph_row_ += "\x1b[0";
        if (want_reverse) graph_row_ += ";7";
        if (want != 0) {
          graph_row_ += ';';
          append_number(graph_row_, want);
        }
        graph_row_ += 'm';
        colour = want;
        reverse = want_reverse;
      }
      if (text.ch != 0 || text.reverse || dots != 0) {
        if (text.ch != 0 || text.reverse)
          append_cell(graph_row_, text.ch);
        else
          append_braille(graph_row_, dots);
        end = graph_row_.size();
        styled_at_end = colour != 0 || reverse;
        full = c + 1 == columns;
      } else {
        graph_row_ += ' ';
      }
    }
    // Blanks at the end are erased, except after a full row (a terminal of
    // exactly that width would erase its last cell).
    graph_row_.resize(end);
    if (styled_at_end) graph_row_ += "\x1b[0m";
    if (!full) graph_row_ += "\x1b[K";
    if (graph_row_ == graph_rows_[r]) continue;
    graph_rows_[r] = graph_row_;
    append_position(frame_, static_cast<int>(r), 0);
    frame_ += graph_row_;
  }
  const int row = text_rows_[static_cast<std::size_t>(screen_.row())];
  const int column = screen_.column() * term_columns_ / ScreenBuffer::kColumns;
  finish_frame(empty_frame, row, column);
}

// Sends the frame with the cursor shown at (row, column), unless nothing
// changed since the last one.
void TerminalConsole::finish_frame(std::size_t empty_frame, int row, int column) {
  if (frame_.size() == empty_frame && row == drawn_row_ && column == drawn_column_) return;
  append_position(frame_, row, column);
  frame_ += "\x1b[?25h";
  drawn_row_ = row;
  drawn_column_ = column;
  write_fully(out_, frame_);
}

void TerminalConsole::draw_screen() {
  frame_.clear();
  frame_ += "\x1b[?25l";
  const std::size_t empty_frame = frame_.size();
  if (full_redraw_) {
    frame_ += "\x1b[0m\x1b[H\x1b[2J";
    shown_valid_.fill(false);
    screen_.take_scrolls();
    place_window();
    if (small_) draw_notice();
    full_redraw_ = false;
  } else if (screen_.scroll_count() > 0 && !small_) {
    push_scrolled_rows();
  } else {
    screen_.take_scrolls();
    place_window();
  }
  for (int i = 0; i < window_rows_; ++i) {
    const ScreenBuffer::Row& row = screen_.row_cells(first_row_ + i);
    const auto w = static_cast<std::size_t>(i);
    if (!shown_valid_[w] || !std::equal(row.begin(), row.end(), shown_[w].begin(), same_look))
      draw_row(i, row);
  }
  const int row = origin_ + screen_.row() - first_row_;
  const int column = screen_.column() - first_column_;
  finish_frame(empty_frame, row, column);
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
  if (output_ == Output::kScreen) {
    // Redrawing clears what the command wrote: the user reads it first.
    write_fully(out_, kReturnPrompt);
    wait_for_any_key();
  }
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
