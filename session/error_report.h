// The error reporter: prints the heading and message of a code, or the
// "Stopped at Line" of a program stop, and puts channels and loops back
// into a known state. Returns to its caller; the caller's unwinding is what
// abandons the work in progress.
#pragma once

#include "core/workspace.h"

namespace veskal {

void report_error(Workspace& ws, int code);

// The number of the stored line that contains text position `p` (0 if none).
int line_number_at(const Workspace& ws, int p);

}  // namespace veskal
