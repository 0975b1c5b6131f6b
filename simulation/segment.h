// The compiled DYNAMIC segment as the run driver and the integration rules
// see it. The compiler fills the workspace's code and its `segment` lists;
// one evaluation reads the state, parameter and system-variable slots of the
// REAL store and writes the derivative slots (k + 200) and the assigned
// variables. The precise state and the step control live with the rules.
#pragma once

#include "core/workspace.h"

namespace veskal {

// Compiles the segment that the `drun` or `drunr` operand names (the text
// position stands on it), or keeps the compiled one; on success the text
// position is left at the end of the statement.
void compile_segment(Workspace& ws);

// One evaluation of the compiled segment. A run-time routine's error is
// raised as a VeskalError; an exit that OUT or SAMPLE request returns at
// once. A `term` condition met makes the fresh-start flag positive and lets
// the segment run to its end (or to such an exit), then raises the stop
// code 303 (kStopTerm) for the run driver.
void run_segment(Workspace& ws);

// The run: communication points, output, integration (drun, drunr).
void run_simulation(Workspace& ws);
// DT, t and the states back to their values at the start of the last run.
void reset_run(Workspace& ws);

}  // namespace veskal
