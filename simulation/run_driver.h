// The simulation run: communication points, their output, and the
// integration between them; the statements that start and reset runs.
#pragma once

#include "core/workspace.h"

namespace veskal {

// After an evaluation inside a run (where the fresh-start flag is negative):
// the term condition was met, which makes the flag positive.
bool segment_asked_to_end(const Workspace& ws);

// drun, drun*, drun line, drunr, drunr*, reset, irule.
void stmt_drun(Workspace& ws);
void stmt_drunr(Workspace& ws);
void stmt_reset(Workspace& ws);
void stmt_irule(Workspace& ws);

}  // namespace veskal
