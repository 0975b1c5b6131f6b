// The operating-system services the interpreter needs: the clock, the
// command processor, the editor and the pager. Tests substitute a fixed
// clock and recorded commands.
#pragma once

#include <string>

namespace veskal {

struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class SystemServices {
 public:
  virtual ~SystemServices() = default;
  virtual DateTime now() = 0;
  // Runs `command` through the command processor and waits for it.
  // Returns false when the command processor could not be started.
  virtual bool run_command(const std::string& command) = 0;
  // Runs the user's text editor on `file` and waits for it. Returns false
  // when the editor could not be started.
  virtual bool run_editor(const std::string& file) {
    (void)file;
    return false;
  }
  // Shows the text file `file` page by page and waits until the pager ends.
  // Returns false when the pager could not be started.
  virtual bool show_pages(const std::string& file) {
    (void)file;
    return false;
  }
  // The folder of the help pages that come with the program ("" for none).
  virtual std::string help_directory() { return {}; }
  // The file that keeps the lines typed at the terminal from one session to
  // the next ("" for none).
  virtual std::string history_file() { return {}; }
};

}  // namespace veskal
