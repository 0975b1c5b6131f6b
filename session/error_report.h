// The error reporter: prints the heading and message of a code, or the
// "Stopped at Line" of a program stop, and puts channels and loops back
// into a known state. Returns to its caller; the caller's unwinding is what
// abandons the work in progress.
#pragma once

#include "core/workspace.h"

namespace veskal {

// An error (a code below 301: not a program stop) counts in
// `errors_reported`; with `end_at_error` set the report then ends the
// session (SessionEnd with kErrorReportedStatus).
void report_error(Workspace& ws, int code);

// The exit status of a session that ended at an error report, and of a
// session not typed at a terminal in which any error was reported.
inline constexpr int kErrorReportedStatus = 3;

// The number of the stored line that contains text position `p` (0 if none).
int line_number_at(const Workspace& ws, int p);

}  // namespace veskal
