// Placeholder until line input lands.
#include "core/line_input.h"

#include "core/error.h"

namespace veskal {
// Reports the end of input on the first call by throwing, so no bool comes back and the workspace
// stays untouched.
bool read_line(Workspace&) {
  throw EndOfInput{};
}
void store_line(Workspace&, int, int) {
  raise(1);
}
void program_changed(Workspace& ws) {
  ws.resume_position = 0;
}
void auto_statement(Workspace&) {
  raise(1);
}
void begin_file_input(Workspace&, int, int) {}
void end_file_input(Workspace&) {}
}  // namespace veskal
