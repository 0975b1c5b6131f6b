// The console over plain streams (standard input and output that are not a
// terminal: pipes, files, tests). Every byte of the input is a key, decoded
// as a terminal's keys are, so function keys can be scripted as escape
// sequences; nothing typed ahead is dropped. The output receives exactly the
// characters the screen is sent, in order, with "\n" line ends and no cursor
// movement; the echo of Enter writes nothing, that of Backspace "\b". It is a
// plain character stream: the screen's escape sequences (reverse video) are
// left out.
#pragma once

#include <chrono>
#include <string>

#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/screen_buffer.h"

namespace veskal {

// Appends the characters of the screen output `s` to a plain character
// stream: without the escape sequences (`reader` carries one that is cut
// between two calls), with a blank for a 0. Returns the number of bytes
// appended.
std::size_t append_plain(std::string& out, std::string_view s, EscapeReader& reader);

class StreamConsole : public Console {
 public:
  // Reads keys from `in_fd` and writes the output to `out_fd` (neither is
  // closed here). The host's signal handlers should be installed.
  StreamConsole(int in_fd, int out_fd);
  ~StreamConsole() override;

  // Only the interrupt key (SIGINT) and a requested end (SIGHUP, SIGTERM)
  // count as waiting keys: the input itself is all typed ahead.
  bool key_waiting() override;
  void discard_line() override;
  void flush() override;

  // Output that waits longer than this while a program works is sent on.
  static constexpr std::chrono::milliseconds kFlushInterval{100};
  void suspend() override { flush(); }

 protected:
  // Throws SessionEnd{0} when the input has ended, SessionEnd with the
  // requested status after SIGHUP, SIGTERM or a failed output.
  Key wait_key(bool discard_typed_ahead) override;
  void on_output(std::string_view s) override;
  // The echo of a typed key is its character, also a control character.
  void on_echo(uint8_t c) override;
  // A stream cannot clear: it ends an open line so what follows starts on its own.
  void on_clear() override {
    if (line_open_) on_output("\n");
  }

 private:
  void read_more();
  void sent(std::size_t appended);
  // Called on output and keyboard polls: sends the output on once it has
  // waited a flush interval. The clock is read only every few calls.
  // Every kPollsPerClockCheck calls, the held output goes out once it has
  // waited kFlushInterval.
  void flush_if_due() {
    if (++polls_ >= kPollsPerClockCheck) flush_if_waited();
  }
  void flush_if_waited();
  static constexpr unsigned kPollsPerClockCheck = 256;

  int in_;
  int out_;
  KeyDecoder decoder_;
  bool at_end_ = false;
  bool closing_ = false;  // SessionEnd was thrown
  bool output_closed_ = false;
  std::string output_;
  EscapeReader escapes_;
  bool line_open_ = false;  // the last character written was not a line end
  unsigned polls_ = 0;
  std::chrono::steady_clock::time_point held_since_{};  // the oldest output not sent
};

// Writes all of `data` to `fd`, retrying after signals; false on a failure.
// Once the session is to end (SIGTERM, SIGHUP), a reader that takes nothing
// for half a second counts as a failure.
bool write_fully(int fd, std::string_view data);

}  // namespace veskal
