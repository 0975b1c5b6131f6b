#include "platform/console.h"

namespace veskal {

int Console::read_key(bool echo) {
  // wait_key() shows pending output itself, after dropping the keys typed
  // ahead: a key typed once the prompt shows is never dropped.
  Key key = wait_key(true);
  if (key.ch == 0) {
    pending_scan_ = key.scan;
    return 0;
  }
  if (echo) {
    // Enter moves the cursor to column 0; the line input ends the line itself.
    // Backspace is undone by the line input itself, which writes "\b \b".
    if (key.ch == key::kEnter) {
      screen_.put('\r');
    } else if (key.ch != key::kEraseLine && key.ch != key::kBackspace) {
      // A control character typed (Esc above all) shows as its glyph: it
      // is stored in the line and must not start a sequence on the screen.
      if (key.ch < ' ' && key.ch != key::kTab)
        screen_.put_glyph(key.ch);
      else
        screen_.put(key.ch);
      on_echo(key.ch);
    }
  }
  return key.ch;
}

int Console::read_key_echo() {
  return read_key(true);
}
int Console::read_key_silent() {
  return read_key(false);
}

int Console::read_scan_code() {
  uint8_t s = pending_scan_;
  pending_scan_ = 0;
  return s;
}

void Console::write(std::string_view s) {
  screen_.write(s);
  on_output(s);
}

void Console::set_text_mode() {
  screen_.clear();
  on_clear();
}

void Console::rub_out(int count) {
  for (int i = 0; i < count; ++i) {
    if (!screen_.step_back()) break;
    screen_.set_char(screen_.row(), screen_.column(), ' ');
    on_output("\b \b");
  }
}

}  // namespace veskal
