#include "platform/stream_console.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/signals.h"

namespace veskal {

namespace {
constexpr std::size_t kOutputChunk = 16384;
// How long output waits for room once the session is to end.
constexpr int kEndingOutputWaitMs = 500;
}  // namespace

bool write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    std::size_t piece = data.size();
    if (host_signals::exit_requested()) {
      // The session is ending: a reader that takes nothing for a while has
      // gone as far as we are concerned (the exit listing must not wait for
      // it). Pieces of PIPE_BUF do not block once the pipe has room.
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, kEndingOutputWaitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      piece = std::min<std::size_t>(piece, PIPE_BUF);
    }
    ssize_t n = ::write(fd, data.data(), piece);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
      continue;
    }
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

StreamConsole::StreamConsole(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {
  output_.reserve(kOutputChunk * 2);
}

StreamConsole::~StreamConsole() {
  flush();
}

bool StreamConsole::key_waiting() {
  if (closing_) return false;  // the exit listing runs to its end
  if (!output_.empty()) flush_if_due();
  return host_signals::interrupt_pending() || host_signals::exit_requested();
}

void StreamConsole::flush_if_waited() {
  polls_ = 0;
  if (std::chrono::steady_clock::now() - held_since_ >= kFlushInterval) flush();
}

void StreamConsole::discard_line() {
  for (;;) {
    if (host_signals::exit_requested()) return;
    if (std::optional<Key> key = decoder_.next(!at_end_)) {
      if (key->ch == key::kEnter) return;
      continue;
    }
    if (at_end_) return;
    read_more();
  }
}

void StreamConsole::flush() {
  std::fflush(stdout);  // anything written through stdio comes first
  if (output_.empty()) return;
  // When the output's reader has gone, the session ends as after SIGTERM:
  // a running program stops and the exit listing is still written.
  if (!output_closed_ && !write_fully(out_, output_)) {
    output_closed_ = true;
    host_signals::request_exit();
  }
  output_.clear();
}

std::size_t append_plain(std::string& out, std::string_view s, EscapeReader& reader) {
  const std::size_t before = out.size();
  for (char c : s)
    if (reader.take(static_cast<uint8_t>(c)) == EscapeReader::Byte::kText)
      out.push_back(c == '\0' ? ' ' : c);
  return out.size() - before;
}

void StreamConsole::on_output(std::string_view s) {
  if (output_.empty()) {
    held_since_ = std::chrono::steady_clock::now();
    polls_ = 0;
  }
  sent(append_plain(output_, s, escapes_));
}

void StreamConsole::on_echo(uint8_t c) {
  if (output_.empty()) {
    held_since_ = std::chrono::steady_clock::now();
    polls_ = 0;
  }
  output_.push_back(c == 0 ? ' ' : static_cast<char>(c));
  sent(1);
}

void StreamConsole::sent(std::size_t appended) {
  if (appended > 0) line_open_ = output_.back() != '\n';
  if (output_.size() >= kOutputChunk)
    flush();
  else
    flush_if_due();
}

// Keys typed ahead are taken without writing the output first (a script
// of many lines would otherwise cost one write per echoed character); the
// output goes out before the console waits for more input.
Key StreamConsole::wait_key(bool) {
  host_signals::clear_interrupt();
  for (;;) {
    if (host_signals::exit_requested()) {
      flush();
      closing_ = true;
      throw SessionEnd{host_signals::requested_exit_status()};
    }
    if (std::optional<Key> key = decoder_.next(!at_end_)) {
      host_signals::clear_interrupt();
      return *key;
    }
    if (at_end_) {
      flush();
      closing_ = true;
      throw SessionEnd{0};
    }
    flush();
    read_more();
  }
}

// Waits for input or a signal; reads what has come.
void StreamConsole::read_more() {
  pollfd fds[2] = {{in_, POLLIN, 0}, {host_signals::wake_fd(), POLLIN, 0}};
  const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
  if (::poll(fds, count, -1) < 0) {
    if (errno == EINTR) return;
    at_end_ = true;
    return;
  }
  if (count == 2 && (fds[1].revents & POLLIN)) host_signals::drain_wake();
  if (fds[0].revents == 0) return;
  char buffer[4096];
  ssize_t n = ::read(in_, buffer, sizeof buffer);
  if (n > 0) {
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    at_end_ = true;
  }
}

}  // namespace veskal
