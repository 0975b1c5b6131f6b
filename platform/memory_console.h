// A console whose keys come from a script and whose output is collected in
// memory: the interpreter runs under it in tests without a terminal.
#pragma once

#include <deque>
#include <string>

#include "platform/console.h"

namespace veskal {

class MemoryConsole : public Console {
 public:
  // Queue typed characters ("\n" and "\r" are Enter).
  void type(std::string_view keys) {
    for (char c : keys) {
      uint8_t b = static_cast<uint8_t>(c);
      keys_.push_back(Key{b == '\n' ? key::kEnter : b, 0});
    }
  }
  // Queue an extended key by its scan code.
  void press(uint8_t scan_code) { keys_.push_back(Key{0, scan_code}); }
  void inject_key(Key k) override { keys_.push_back(k); }
  // Make key_waiting() report a key (as the interrupt key does).
  void interrupt() { interrupt_ = true; }

  // Make key_waiting() report a key after `polls` more polls (each
  // program line polls once), so that a script can stop a running program.
  void interrupt_after(long polls) { polls_left_ = polls; }

  bool key_waiting() override {
    if (polls_left_ > 0 && --polls_left_ == 0) interrupt_ = true;
    return interrupt_;
  }
  void discard_line() override {
    while (!keys_.empty()) {
      const Key k = keys_.front();
      keys_.pop_front();
      if (k.ch == key::kEnter) break;
    }
  }
  const std::string& output() const { return output_; }
  void clear_output() { output_.clear(); }

 protected:
  Key wait_key(bool) override {
    interrupt_ = false;
    if (keys_.empty()) throw SessionEnd{0};
    Key k = keys_.front();
    keys_.pop_front();
    return k;
  }
  void on_output(std::string_view s) override {
    for (char c : s) output_.push_back(c == '\0' ? ' ' : c);
  }

 private:
  std::deque<Key> keys_;
  std::string output_;
  bool interrupt_ = false;
  long polls_left_ = 0;
};

}  // namespace veskal
