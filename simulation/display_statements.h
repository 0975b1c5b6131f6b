// The statements of the run-time display.
#pragma once

#include "core/workspace.h"

namespace veskal {

// `display c`: the display switch, frames, the grid patterns or colours,
// and the way back to text mode.
void stmt_display(Workspace& ws);
// `plot x, y [, c]`, `draw ...`, `move ...`: one point at the x-y mapping;
// a COMPLEX operand gives both coordinates.
void stmt_plot(Workspace& ws);

}  // namespace veskal
