/*
 * Turns a raised code into screen text and leaves the workspace ready for the next line. The sign
 * and size of the code choose the path: negative codes mark command-line errors, codes from
 * kFirstStopCode up are program stops that may store the position for `go`, and the rest are
 * errors, most of which reset the channels.
 */
#include "session/error_report.h"

#include <string>

#include "core/error_codes.h"
#include "core/program_record.h"
#include "core/symbol_table.h"
#include "data/channels.h"
#include "session/line_input.h"

namespace veskal {

int line_number_at(const Workspace& ws, int p) {
  for (const ProgramRecord& rec : records(ws))
    if (rec.next() > p) return rec.number;
  return 0;
}

namespace {

void print_message(Workspace& ws, int code) {
  std::string out;
  for (char c : error_message(code)) {
    switch (c) {
      case kInsertName:
        out.append(ws.name_buffer.data(), ws.name_buffer.size());
        break;
      case kInsertFileName:
        out.append(ws.working_file_name.data(), ws.working_file_name.size());
        break;
      case kInsertChannel:
        out += std::to_string(ws.last_channel);
        break;
      default:
        out.push_back(c);
    }
  }
  ws.console.write(out);
  ws.console.end_line();
}

}  // namespace

void report_error(Workspace& ws, int code) {
  Console& screen = ws.console;
  // Taken before a negative code is turned positive below; both forms count as errors.
  const bool error = code < kFirstStopCode;
  if (ws.graphics_shown && code < kFirstStopCode) screen.cursor_home();
  bool message_only = false;
  if (code < 0) {
    ws.command_line_error = true;
    code = -code;
    // The line input has printed the heading of a bad line number itself.
    message_only = code == kBadLineNumber;
  } else if (code == kInputEscape) {
    screen.end_line();
    message_only = true;
  } else {
    if (ws.running) ws.current_line = line_number_at(ws, ws.pos);
    // Blanks that fill the name print as character 0.
    for (char& c : ws.name_buffer)
      if (c == ' ') c = '\0';
  }

  if (!message_only) {
    screen.end_line();
    if (code >= kFirstStopCode) {
      bool quiet = false;
      if (code == kStopKey) {
        ws.resume_position = ws.pos;
        // Line tracing lists lines as they run, so the notice is left out.
        quiet = (ws.trace_level & 1) != 0;
      } else {
        ws.resume_position = 0;
      }
      if (!quiet && !ws.graphics_shown) {
        screen.write("  Stopped at Line ");
        screen.write(std::to_string(ws.current_line));
        screen.end_line();
      }
    } else {
      reset_channels(ws);
      // A caller that recovers by itself (`input` asking again) goes on
      // inside its loops and calls.
      if (ws.restart_after_report) free_all_frames(ws);
      std::string heading = "Error ";
      heading += std::to_string(code);
      if (ws.current_line > 0) {
        heading += " at Line ";
        heading += std::to_string(ws.current_line);
      }
      heading += ':';
      screen.write(heading);
      message_only = true;
      // Offer the failed line's number again; the heading named the line
      // that failed.
      if (ws.auto_increment != 0 && ws.current_line != 0) {
        ws.current_line -= ws.auto_increment;
        ws.last_line -= ws.auto_increment;
      }
    }
  }
  if (message_only) print_message(ws, code);

  for (char& c : ws.name_buffer)
    if (c == '\0') c = ' ';
  if (ws.startup_file) end_file_input(ws);
  screen.end_line();
  if (error) {
    ++ws.errors_reported;
    // Thrown last, when the message is out and start-up file input has ended.
    if (ws.end_at_error) throw SessionEnd{kErrorReportedStatus};
  }
}

}  // namespace veskal
