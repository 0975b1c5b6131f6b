// The system services of the host: the local clock, and /bin/sh as the
// command processor, run with the console handed back to the terminal's
// normal mode for the time of the child.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/system_services.h"

namespace veskal {

// True when the pager `words` (its program and options, as from $PAGER)
// waits for a key at the end of the text itself, so that the console need
// not ask for one before it draws its screen again: most, and less unless
// its options (`less_options` is $LESS) tell it to end at the end of the
// text or when the text fits on the screen. More and the unknown ones end
// by themselves.
bool pager_waits_at_end(const std::vector<std::string>& words, std::string_view less_options);

class HostSystem : public SystemServices {
 public:
  explicit HostSystem(Console& console) : console_(console) {}

  // The local date and time, with hundredths of a second.
  DateTime now() override;
  // /bin/sh -c command; false if /bin/sh could not be started. The child's
  // current directory, environment changes and the like stay its own.
  bool run_command(const std::string& command) override;
  // $VISUAL, else $EDITOR, else vi, on `file`, through /bin/sh (the variable
  // may hold arguments). False if the shell or the editor could not be
  // started (the shell's exit status 126 or 127).
  bool run_editor(const std::string& file) override;
  // $PAGER (its words split at blanks, no shell), else more, on `file`;
  // the console asks for a key before it draws its screen again unless the
  // pager waited for one itself (pager_waits_at_end). When standard output
  // is not a terminal the page is copied to the console's output instead.
  bool show_pages(const std::string& file) override;
  // The folder `help` beside the program file, else ../share/veskal/help
  // from the program's folder (the installed layout); "" if neither exists.
  std::string help_directory() override;
  // .veskal_history in the home folder ($HOME); "" when HOME is unset or empty.
  std::string history_file() override;

 private:
  // The children of run_command, run_editor and show_pages read /dev/null
  // when the standard input is not a terminal: the lines there are the
  // session's.
  // Runs /bin/sh with `arguments` (after argv[0]) and waits; the exit
  // status, 128 + the signal that ended it, or -1 if it could not start.
  int run_shell(const std::vector<std::string>& arguments, bool show_output);
  // Runs `program` (looked up in PATH) with `arguments` (argv[0] first) and
  // waits; the status as for run_shell.
  int run_child(const std::string& program, const std::vector<std::string>& arguments,
                bool show_output);

  Console& console_;
};

}  // namespace veskal
