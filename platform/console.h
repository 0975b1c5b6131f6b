// The keyboard and the text screen, as the interpreter sees them.
// Every console keeps the screen in a ScreenBuffer (so the screen editor can
// read back what is visible); the concrete consoles differ in where keys
// come from and where the screen's output is shown.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/screen_buffer.h"
#include "platform/session_end.h"

namespace veskal {

// One key: a character, or ch == 0 and the scan code of an extended key.
struct Key {
  uint8_t ch = 0;
  uint8_t scan = 0;
};

// The characters of the keys the interpreter treats specially.
namespace key {
inline constexpr uint8_t kBackspace = 8;
inline constexpr uint8_t kTab = 9;
inline constexpr uint8_t kLineFeed = 10;
inline constexpr uint8_t kEnter = 13;
inline constexpr uint8_t kEraseLine = 21;  // Ctrl-U: the line input starts the line again
inline constexpr uint8_t kEsc = 27;
inline constexpr uint8_t kDelete = 127;  // what a terminal sends for Backspace
}  // namespace key

namespace scan {
inline constexpr uint8_t kF1 = 59, kF10 = 68, kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75,
                         kRight = 77, kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82, kDel = 83,
                         kShiftF1 = 84, kShiftF10 = 93;
// Keys outside the set above, with the codes a PC keyboard gives them:
// Ctrl-@ (a 0 byte from the terminal), Shift-Tab, the keypad centre key.
inline constexpr uint8_t kCtrlAt = 3, kShiftTab = 15, kKeypadCentre = 76;
// Any other escape sequence, or one the input cut off.
inline constexpr uint8_t kUnknown = 255;
// The terminal's marks around pasted text (bracketed paste); never a key
// that reaches the interpreter.
inline constexpr uint8_t kPasteStart = 250, kPasteEnd = 251;
}  // namespace scan

class Console;

// Keys from somewhere besides the console's own input: a window whose key
// presses count as keys at the keyboard. A console with a source calls
// poll_keys() whenever it polls for keys, and at least every kPollInterval
// while it waits for one; the source hands what it has to inject_key().
class KeySource {
 public:
  static constexpr int kPollIntervalMs = 15;
  virtual ~KeySource() = default;
  virtual void poll_keys(Console& console) = 0;
};

class Console {
 public:
  virtual ~Console() = default;

  // Keyboard. The reads discard keys typed ahead (where the console does so),
  // then wait for one key. An extended key reads as 0; its scan code follows
  // from read_scan_code(). The end of input throws SessionEnd{0}.
  int read_key_echo();
  int read_key_silent();
  int read_scan_code();
  // True if a key (or the interrupt key) is waiting; must be cheap.
  virtual bool key_waiting() = 0;
  // Throws away the rest of the input line being read, up to and with its
  // Enter, as far as it has been typed ahead (a stream reads on to its line
  // end): a refused overlong line does not spill into the next one.
  virtual void discard_line() {}

  // Screen output (characters, "\n" line ends, ESC "[7m" / ESC "[0m").
  void write(std::string_view s);
  void end_line() { write("\n"); }
  // Undoes the echo of the last `count` characters: the cursor steps back
  // (over the wrap into the row above, too) and the cells become blank.
  // Streams receive "\b \b" for each.
  void rub_out(int count);

  void set_text_mode();
  void cursor_home() { move_cursor(0, 0); }
  void cursor_right() { move_cursor(screen_.row(), screen_.column() + 1); }
  void cursor_left() { move_cursor(screen_.row(), screen_.column() - 1); }
  void cursor_up() { move_cursor(screen_.row() - 1, screen_.column()); }
  void cursor_down() { move_cursor(screen_.row() + 1, screen_.column()); }
  void cursor_to_column_0() { move_cursor(screen_.row(), 0); }
  void cursor_to_column_79() { move_cursor(screen_.row(), ScreenBuffer::kColumns - 1); }
  void cursor_to_bottom_right() {
    move_cursor(ScreenBuffer::kRows - 1, ScreenBuffer::kColumns - 1);
  }
  void move_cursor(int row, int column) { screen_.move_to(row, column); }

  ScreenBuffer& screen() { return screen_; }
  const ScreenBuffer& screen() const { return screen_; }

  // Show pending output (terminal consoles draw here; others need nothing).
  virtual void flush() {}
  // Hand the terminal back to its normal mode (around child processes) and
  // take it again.
  virtual void suspend() {}
  virtual void resume() {}
  // resume() after a command whose output the user has to see: a terminal
  // console that redraws its own screen first waits for a key.
  virtual void resume_after_command() { resume(); }

  // Keys from a window: `source` (or nullptr for none) is polled beside the
  // console's own input, and inject_key() queues a key as if it had been
  // typed at the keyboard. A console without a key queue of its own ignores
  // both.
  void set_key_source(KeySource* source) { key_source_ = source; }
  virtual void inject_key(Key) {}

 protected:
  // Shows pending output and waits for the next key; `discard_typed_ahead`
  // asks to drop keys that were waiting before the call (before the output
  // is shown).
  virtual Key wait_key(bool discard_typed_ahead) = 0;
  // The characters the screen received, in order, for consoles that mirror them.
  virtual void on_output(std::string_view) {}
  // The echo of a typed key (its screen effect is already in the buffer).
  virtual void on_echo(uint8_t c) { on_output(std::string_view(reinterpret_cast<char*>(&c), 1)); }
  virtual void on_clear() {}

  ScreenBuffer screen_;
  KeySource* key_source_ = nullptr;

 private:
  int read_key(bool echo);
  uint8_t pending_scan_ = 0;
};

}  // namespace veskal
