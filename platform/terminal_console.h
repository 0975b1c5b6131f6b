// The console on a terminal: the keyboard in raw mode, the 80x25 screen
// drawn from the ScreenBuffer with ANSI/VT sequences in the terminal's top
// left corner. A reader thread takes the terminal's bytes as they come, so
// that key_waiting() is a load of a flag.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/key_decoder.h"

namespace veskal {

class TerminalConsole : public Console {
 public:
  // Takes over the terminal on `in_fd` (keys and mode) and `out_fd` (the
  // screen); both must be a terminal. The host's signal handlers should be
  // installed. The terminal goes back to its mode on destruction, at exit
  // and on a crash.
  TerminalConsole(int in_fd, int out_fd);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // A key (or the interrupt key, or a requested end) is waiting. Also draws
  // output that has waited for its turn.
  bool key_waiting() override;
  void flush() override { draw(); }
  void suspend() override;
  void resume() override;
  void resume_after_command() override;

  // How long a lone ESC waits for the rest of a sequence, and how often
  // streaming output is drawn.
  static constexpr std::chrono::milliseconds kEscapeTimeout{50};
  static constexpr std::chrono::milliseconds kDrawInterval{25};

 protected:
  Key wait_key(bool discard_typed_ahead) override;
  void on_output(std::string_view s) override;
  void on_echo(uint8_t) override {}
  void on_cursor_moved() override {}
  void on_clear() override {}

 private:
  void enter_raw_mode();
  void leave_raw_mode();
  // Clears the terminal's screen; the next draw() draws every row.
  void take_screen();
  void start_reader();
  void stop_reader();
  void reader_loop();
  void kick_reader();
  // Moves the reader's bytes to the decoder; false if there were none.
  bool take_incoming();
  // Draws the changed rows and the cursor.
  void draw();
  void append_cell(std::string& out, uint8_t ch) const;
  // Waits up to `timeout` (negative: for ever) for input or a signal.
  void wait_for_event(int timeout_ms);
  void wait_for_any_key();

  int in_;
  int out_;
  termios normal_{};
  termios raw_mode_{};
  bool raw_ = false;
  bool utf8_ = false;  // the terminal shows and sends UTF-8
  std::string utf8_carry_;
  KeyDecoder decoder_{false};
  bool closing_ = false;
  bool full_redraw_ = true;
  int drawn_row_ = -1;
  int drawn_column_ = -1;
  std::string frame_;
  std::chrono::steady_clock::time_point incomplete_since_{};
  bool incomplete_ = false;

  // Shared with the reader thread.
  std::thread reader_;
  int control_[2] = {-1, -1};  // wakes the reader thread
  std::mutex mutex_;
  std::string incoming_;
  std::atomic<bool> bytes_waiting_{false};
  std::atomic<bool> input_ended_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> output_pending_{false};
  std::atomic<bool> draw_due_{false};
};

}  // namespace veskal
