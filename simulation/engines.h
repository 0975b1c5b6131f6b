// The engines that carry out the compiled DYNAMIC segment; run_segment
// (simulation/segment.h) chooses between them.
#pragma once

#include "core/workspace.h"
#include "simulation/runtime_routines.h"

namespace veskal {

// The portable engine: the operation records, one after the other.
void run_portable_segment(Workspace& ws);
// Its translation of the records is made again at its next run (the
// records change).
void forget_portable_form(Workspace& ws);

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
// Rule 3 over one communication interval in the machine code: the
// stepper's fixed-step loop (rule 3's table made into machine code, the
// four evaluations of each step, the test that a step advances t, the
// interval test and the look at the keyboard every kStepsPerKeyPoll steps
// included), which returns at the interval's end, an evaluation's error or
// `term` condition, or a key. `run` is the evaluation's run; it throws what
// the stepper would throw. Only where native_rk4_steps says the machine
// code has the step.
struct IntervalEnd;
bool native_rk4_steps(const Workspace& ws);
void native_rk4_interval(Workspace& ws, SegmentRun& run, const IntervalEnd& end);
// Runs the machine code that prepare_native_segment made.
void run_native_segment(Workspace& ws);

}  // namespace veskal
