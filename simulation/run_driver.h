// The simulation run: communication points, their output, and the
// integration between them; the statements that start and reset runs.
#pragma once

#include "core/workspace.h"

namespace veskal {

// The run of run_simulation with the model given as a function: the
// compiled segment there, a model written in C++ in tests and benchmarks.
void run_model(Workspace& ws, void (*evaluate)(Workspace&));

// drun, drun*, drun line, drunr, drunr*, reset, irule.
void stmt_drun(Workspace& ws);
void stmt_drunr(Workspace& ws);
void stmt_reset(Workspace& ws);
void stmt_irule(Workspace& ws);

}  // namespace veskal
