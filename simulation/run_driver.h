// The simulation run: communication points, their output, and the
// integration between them; the statements that start and reset runs.
#pragma once

#include <string>

#include "core/workspace.h"

namespace veskal {

// The program name with the three characters after its first `.` replaced
// by `extension` ("TIM", "RCV"); a name without `.` gets `.` and the
// extension.
std::string run_file_name(const Workspace& ws, const char* extension);

// After an evaluation inside a run (where the fresh-start flag is negative):
// the term condition was met, which makes the flag positive.
bool segment_asked_to_end(const Workspace& ws);

// drun, drun*, drun line, drunr, drunr*, reset, irule.
void stmt_drun(Workspace& ws);
void stmt_drunr(Workspace& ws);
void stmt_reset(Workspace& ws);
void stmt_irule(Workspace& ws);

// `note` alone: the recovery program of the last stash run (error 92
// without one), then the next version of the program name.
void write_recovery_program(Workspace& ws);

}  // namespace veskal
