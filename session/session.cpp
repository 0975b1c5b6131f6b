#include "session/session.h"

#include <cstdlib>
#include <string>

#include "core/error.h"
#include "core/scoped_value.h"
#include "data/channels.h"
#include "data/listing_files.h"
#include "platform/files.h"
#include "session/error_report.h"
#include "session/line_input.h"
#include "session/program_statements.h"

namespace veskal {

void initialise(Workspace& ws, int startup_argument) {
  prepare_workspace(ws);

  // Errors of the start-up are reported once the screen is set up, so
  // that clearing it does not wipe them away; each names its own file.
  struct PendingError {
    int code = 0;
    std::string_view file;
  };
  PendingError pending[2];
  std::FILE* startup = nullptr;
  if (startup_argument == 1) {
    int errnum = 0;
    startup = open_file(ws.console, "DOVIZO.LST", "r", errnum);
    if (!startup) pending[0] = {kCannotConnect, "DOVIZO.LST"};
  }
  if (!open_journal(ws)) {
    pending[1] = {kCannotConnect, "NOTES.JRN"};
  } else if (!journal_line(ws, "------ NOTEBOOK FILE NOTES.JRN ------")) {
    pending[1] = {kCannotWrite, "NOTES.JRN"};
  }
  install_error_handler();
  if (ws.terminal_input) load_history(ws);
  ws.console.set_text_mode();
  ws.console.write("ENHANCED VESKAL V" VESKAL_VERSION);
  ws.console.end_line();
  time_statement(ws);
  {
    // The main loop ends the session for these, when it should, after
    // the start-up.
    const ScopedValue later(ws.end_at_error, false);
    for (const PendingError& e : pending) {
      if (e.code == 0) continue;
      set_working_file_name(ws, e.file);
      report_error(ws, e.code);
    }
  }
  set_working_file_name(ws, "USER");
  // Only now the start-up file is read: the reports above close channels and
  // end file input, and a journal that failed must not cancel the load.
  if (startup) {
    TextChannel& in = ws.text_channels[0];
    in.device = ChannelDevice::kFileIn;
    in.file = startup;
    begin_file_input(ws, 10, 200);
  }
}

namespace {

// The exit listing on the way out; false when it could not be written.
bool exit_listing_written(Workspace& ws) {
  ws.running = false;
  ws.end_at_error = false;  // the session is ending already
  try {
    write_exit_listing(ws);
    return true;
  } catch (const VeskalError& e) {
    try {
      report_error(ws, e.code);
    } catch (const VeskalError&) {
    }
  } catch (const SessionEnd&) {
  }
  return false;
}

}  // namespace

int main_loop(Workspace& ws) {
  int status = 0;
  try {
    // An error reported at the start-up ends it here, with the listing.
    if (ws.end_at_error && ws.errors_reported > 0) throw SessionEnd{kErrorReportedStatus};
    for (;;) run_one_line(ws);
  } catch (const SessionEnd& end) {
    status = end.status;
  }
  // A listing that failed is what the status tells first: the program is
  // not saved. A script learns from the status that something it ran
  // went wrong.
  if (!exit_listing_written(ws))
    status = 1;
  else if (status == 0 && !ws.terminal_input && ws.errors_reported > 0)
    status = kErrorReportedStatus;
  save_history(ws);
  shut_down(ws);
  return status;
}

int ask_startup_argument(Workspace& ws) {
  ws.console.write("PARA: ");
  std::string digits;
  for (;;) {
    int c = ws.console.read_key_echo();
    if (c == 0) {
      ws.console.read_scan_code();
      continue;
    }
    if (c == key::kEnter) break;
    if (c == key::kBackspace) {
      if (!digits.empty()) {
        digits.pop_back();
        ws.console.rub_out(1);
      }
      continue;
    }
    if (digits.size() < 16)
      digits.push_back(static_cast<char>(c));
    else
      ws.console.rub_out(1);  // no room: the echo is taken back
  }
  ws.console.end_line();
  return std::atoi(digits.c_str());
}

void shut_down(Workspace& ws) {
  for (int n = 0; n <= kLastChannel; ++n) close_text_channel(ws, n);
  for (DataChannel& d : ws.data_channels) {
    if (d.file) std::fclose(d.file);
    d = DataChannel{};
  }
  close_journal(ws);
  remove_error_handler();
  ws.console.flush();
}

}  // namespace veskal
