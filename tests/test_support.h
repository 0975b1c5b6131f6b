// A whole interpreter on a scripted console and a fixed clock.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/characters.h"
#include "core/error.h"
#include "core/workspace.h"
#include "platform/memory_console.h"

namespace veskal {

// A 30-character file-name field holding `text`, blank-padded.
inline std::array<char, 30> make_name30(std::string_view text) {
  std::array<char, 30> f;
  put_padded(f, text);
  return f;
}

}  // namespace veskal

namespace veskal::test {

class FixedClock : public SystemServices {
 public:
  DateTime now() override { return time; }
  bool run_command(const std::string& command) override {
    commands.push_back(command);
    return can_run;
  }
  bool run_editor(const std::string& file) override {
    edited.push_back(file);
    if (editor) editor(file);
    return can_run;
  }
  bool show_pages(const std::string& file) override {
    pages.push_back(file);
    return can_run;
  }
  std::string help_directory() override { return help_folder; }
  DateTime time{2026, 12, 21, 9, 5, 30, 25};
  std::vector<std::string> commands;
  std::vector<std::string> edited;                 // files given to the editor
  std::vector<std::string> pages;                  // files given to the pager
  std::function<void(const std::string&)> editor;  // what the editor does to the file
  std::string help_folder;
  bool can_run = true;
};

// A fresh folder in the system's temporary directory; it goes again, with
// all it holds, on every way out of the test. With `kEnter` it is the
// current directory while it lives.
class ScratchFolder {
 public:
  enum Cwd { kStay, kEnter };
  explicit ScratchFolder(Cwd cwd = kStay);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool ready() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// The code of the error that `action()` raises; 0 when it raises none.
template <typename Action>
int error_of(Action&& action) {
  try {
    action();
  } catch (const VeskalError& e) {
    return e.code;
  }
  return 0;
}

// The scripted console, whose look at the keyboard leaves every vector
// register the calling convention lets a function change filled with NaNs,
// as a real console's may leave them: machine code that calls it and keeps
// a value in such a register across the call goes wrong in the tests too.
class RegisterClobberingConsole : public MemoryConsole {
 public:
  bool key_waiting() override {
#if defined(__x86_64__) && defined(__GNUC__)
    asm volatile(
        "pcmpeqd %%xmm0, %%xmm0\n\tpcmpeqd %%xmm1, %%xmm1\n\tpcmpeqd %%xmm2, %%xmm2\n\t"
        "pcmpeqd %%xmm3, %%xmm3\n\tpcmpeqd %%xmm4, %%xmm4\n\tpcmpeqd %%xmm5, %%xmm5\n\t"
        "pcmpeqd %%xmm6, %%xmm6\n\tpcmpeqd %%xmm7, %%xmm7\n\tpcmpeqd %%xmm8, %%xmm8\n\t"
        "pcmpeqd %%xmm9, %%xmm9\n\tpcmpeqd %%xmm10, %%xmm10\n\tpcmpeqd %%xmm11, %%xmm11\n\t"
        "pcmpeqd %%xmm12, %%xmm12\n\tpcmpeqd %%xmm13, %%xmm13\n\tpcmpeqd %%xmm14, %%xmm14\n\t"
        "pcmpeqd %%xmm15, %%xmm15"
        :
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
    return MemoryConsole::key_waiting();
  }
};

struct Session {
  RegisterClobberingConsole console;
  FixedClock clock;
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>(console, clock);
  Session();
  ~Session();
  // What the session wrote into its journal (a temporary file).
  std::string journal_text() const;
  // Puts statement text (tokenised form; a line feed is added) at position 5
  // behind the code byte `code` at 4, with the text position on 5.
  void set_line(std::string_view tokenised, uint8_t code = 80);
  // Types `keys` and runs the main loop until the input ends; returns what
  // the screen received meanwhile.
  std::string run(std::string_view keys);
  // The text from position `from` up to the next line feed.
  std::string text_from(int from) const;
};

// Tokenised text from a readable form: `{kw}` is the keyword's code byte
// (`{=}` the assignment code 80); `~{kw}` writes the inner form.
std::string tokenised(std::string_view readable);

// Writes a record of line `number` holding the tokenised `body` at the
// program end and moves the end behind it.
void append_record(Workspace& ws, int number, std::string_view body);

using Lines = std::initializer_list<std::pair<int, std::string_view>>;
// Stores the lines (readable form) as program records from the program start.
void load_program(Session& s, Lines lines);

// Runs the stored program from its first line (clearing the symbols first
// when `clear` is set, as `run` does); returns the screen output, the
// report included.
std::string run_stored(Session& s, bool clear);
// Executes one command line given in readable form; returns the screen output.
std::string command(Session& s, std::string_view readable);

}  // namespace veskal::test
