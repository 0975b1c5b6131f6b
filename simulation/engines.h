// The engines that carry out the compiled DYNAMIC segment; run_segment
// (simulation/segment.h) chooses between them.
#pragma once

#include "core/workspace.h"
#include "simulation/runtime_routines.h"

namespace veskal {

// The portable engine: the operation records, one after the other.
void run_portable_segment(Workspace& ws);

// Translates the compiled segment into machine code when the workspace
// asks for it (`native_engine`) and this machine has an engine that makes
// it; otherwise, or when the translation fails, no machine code remains and
// the portable engine runs the segment.
void prepare_native_segment(Workspace& ws);
// Where that machine code starts; nullptr when there is none.
const void* native_code_address(const Workspace& ws);
// The machine code's entry, called with the evaluation's run; it returns the
// status that end_segment takes. nullptr when there is no machine code.
using NativeEntry = int (*)(SegmentRun* run);
NativeEntry native_entry(const Workspace& ws);
// The machine code's RK4 step (rule 3's table made into machine code: the
// body of the stepper's fixed-step loop up to its interval test, the four
// evaluations included), called with the evaluation's run and the precise
// state; it returns the status of the evaluation that ended it, which
// end_segment takes. nullptr when there is no machine code or the model
// has too many states for the step.
using NativeRk4Step = int (*)(SegmentRun* run, double* x, double* t, float* half_step);
NativeRk4Step native_rk4_step(const Workspace& ws);
// Runs the machine code that prepare_native_segment made.
void run_native_segment(Workspace& ws);

}  // namespace veskal
