// What every fuzz harness shares: a whole interpreter in memory, with the
// command processor, the editor, the pager and the graph screen off, a bound
// on the work one input may cause, and a scratch folder as the current
// directory for the files the input reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/workspace.h"
#include "platform/memory_console.h"

namespace veskal::fuzz {

// No child process ever starts, and the clock stands still, so that an
// input behaves the same on every run.
class QuietServices : public SystemServices {
 public:
  DateTime now() override { return {2026, 12, 21, 9, 5, 30, 25}; }
  bool run_command(const std::string&) override { return false; }
};

// Keys from the input; the output is dropped (the screen buffer still gets
// it). The work bound: every long operation polls key_waiting() (each
// program line and loop turn, each communication point, every few
// integration steps, listings, dumps, the compiler); once `budget` polls
// are spent every poll sees a key, so each such operation stops at once and
// each input ends after finite work.
class BoundedConsole : public MemoryConsole {
 public:
  explicit BoundedConsole(long budget) : budget_(budget) {}
  bool key_waiting() override { return ++polls_ > budget_ || MemoryConsole::key_waiting(); }

 protected:
  void on_output(std::string_view) override {}

 private:
  long budget_;
  long polls_ = 0;
};

// The polls one input may spend (see BoundedConsole).
inline constexpr long kPollBudget = 3000;

// Makes a fresh scratch folder the current directory on the first call and
// empties it on every later call; false when there is none. The folder
// holds names that are devices (the file names are kept inside it): ZERO
// with the extensions .PRC, .SRC, .LST and .DAT is a file that never ends
// (/dev/zero), NULL with them an empty device (/dev/null).
bool enter_clean_scratch_folder();

// Writes `bytes` to the file `name` in the current directory.
void write_file(const std::string& name, std::string_view bytes);

// Types the input's bytes as keys: a line feed is Enter, and the byte 0xE0
// followed by a byte is the extended key of that scan code (the function,
// cursor and editing keys).
void type_keys(MemoryConsole& console, std::string_view bytes);

// A whole session: start-up with `startup_argument`, the typed keys, the
// main loop to the end of the input and the exit listing; `setup`, when
// given, sees the workspace first, `inspect` last.
void run_session(BoundedConsole& console, int startup_argument,
                 const std::function<void(Workspace&)>& setup = {},
                 const std::function<void(const Workspace&)>& inspect = {});

}  // namespace veskal::fuzz
