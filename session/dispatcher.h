// The statement dispatcher and the program run loop. The dispatcher builds
// the statement table from every folder's handlers: it is the one file that
// knows all folders (the layers below reach it through the workspace).
#pragma once

#include "core/workspace.h"

namespace veskal {

// Executes the statements of one line from the text position (just after
// the first statement's code byte).
void execute_line(Workspace& ws);
// The run loop, entered with the text position on the line feed that
// precedes the first line to execute, or on the `|` in front of the next
// statement of a line that was interrupted. Ends by throwing a stop or an
// error.
void run_program(Workspace& ws);

// Connects the workspace to the dispatch table and the run loop, the way
// the language below reaches statements (codes that are not statements of
// the job-control language fail with error 300).
void connect_statements(Workspace& ws);

void stmt_assignment(Workspace& ws);

}  // namespace veskal
