// The start of a workspace and one turn of the main loop: the tests and the
// benchmark start and drive a workspace with the same code as the program.
#include <string_view>

#include "core/error.h"
#include "core/symbol_table.h"
#include "data/channels.h"
#include "language/evaluator.h"
#include "session/dispatcher.h"
#include "session/error_report.h"
#include "session/line_input.h"
#include "session/session.h"

namespace veskal {

namespace {

void set_program_name(Workspace& ws, std::string_view text) {
  ws.program_name.fill(' ');
  for (std::size_t i = 0; i < text.size() && i < ws.program_name.size(); ++i)
    ws.program_name[i] = text[i];
}

}  // namespace

void prepare_workspace(Workspace& ws) {
  set_program_name(ws, "DOVIZO.PRC");
  set_working_file_name(ws, "USER");
  ws.text[kFixedLineFeed] = kLineFeed;
  reset_symbols(ws);
  connect_statements(ws);
  connect_console_channels(ws);
  ws.real_store[slot::kScale] = 1.0f;
}

void run_one_line(Workspace& ws) {
  try {
    clear_fp_exceptions();
    if (read_line(ws)) execute_line(ws);
  } catch (const VeskalError& e) {
    report_error(ws, e.code);
  }
}

}  // namespace veskal
