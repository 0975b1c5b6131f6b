// The files named after the program: the stash file of a run and the
// recovery program that `note` writes to replay it.
#pragma once

#include <string>

#include "core/workspace.h"

namespace veskal {

// The program name with the three characters after its first `.` replaced
// by `extension` ("TIM", "RCV"); a name without `.` gets `.` and the
// extension.
std::string run_file_name(const Workspace& ws, const char* extension);

// `note` alone: the recovery program of the last stash run (error 92
// without one), then the next version of the program name.
void write_recovery_program(Workspace& ws);

}  // namespace veskal
