// The statement dispatcher and the program run loop.
#pragma once

#include "core/workspace.h"

namespace veskal {

using StatementHandler = void (*)(Workspace&);

// Executes the statements of one line from the text position (just after
// the first statement's code byte).
void execute_line(Workspace& ws);
// The run loop, entered with the text position on the line feed that
// precedes the first line to execute, or on the `|` in front of the next
// statement of a line that was interrupted. Ends by throwing a stop or an
// error.
void run_program(Workspace& ws);

// Where a loop, a jump or a call looks at the keyboard, as the run loop does
// between lines: a waiting key, the interrupt key, or a signal that ends the
// session stops the work. The test is the console's flag, no system call.
// `at_terminator`: the text position stands on a statement's terminator, so
// that `go` can continue from there; elsewhere (inside an expression) the
// stop cannot be resumed.
[[noreturn]] void keyboard_stop(Workspace& ws, bool at_terminator);
inline void poll_keyboard(Workspace& ws, bool at_terminator) {
  if (ws.console.key_waiting()) keyboard_stop(ws, at_terminator);
}

// The handler of a statement code (error 300 for codes that are not
// statements of the job-control language).
StatementHandler statement_handler(int code);

void stmt_assignment(Workspace& ws);

}  // namespace veskal
