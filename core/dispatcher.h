// The statement dispatcher and the program run loop.
#pragma once

#include "core/workspace.h"

namespace veskal {

using StatementHandler = void (*)(Workspace&);

// Executes the statements of one line from the text position (just after
// the first statement's code byte).
void execute_line(Workspace& ws);
// The run loop, entered with the text position on the line feed that
// precedes the first line to execute. Ends by throwing a stop or an error.
void run_program(Workspace& ws);

// The handler of a statement code (error 300 for codes that are not
// statements of the job-control language).
StatementHandler statement_handler(int code);

void stmt_assignment(Workspace& ws);

}  // namespace veskal
