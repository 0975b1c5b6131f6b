// The run-time routines of the compiled DYNAMIC segment, shared by both
// engines. Machine code cannot let a C++ exception pass through its frames,
// so no routine throws: each returns a status, 0 to go on, kExitSegment to
// leave the segment at once, or the error code that ends the evaluation,
// and the engine's caller raises it (finish_segment).
//
// Every routine has the one shape `Routine`: `v` is the place of its lowest
// operand on the operand stack in memory (a unary routine replaces v[0], a
// binary one combines v[0] and v[1] into v[0], term-test reads v[0]); `c` is
// the routine's own record, its inline operand records follow it. The
// caller steps over those records (inline_records) when the routine goes on.
#pragma once

#include <cmath>

#include "core/workspace.h"
#include "simulation/operations.h"
#include "simulation/slots.h"

namespace veskal {

// What one evaluation of the segment reads and keeps beside the stack: the
// flags as they stood at its start, and whether a `term` condition was met.
struct SegmentRun {
  Workspace* ws;
  float* r;  // the REAL store
  bool output_pass;
  bool step_start;
  bool term;
};

// The flags of an evaluation that starts now, read into a run that is kept
// from one evaluation to the next.
inline void restart_segment(SegmentRun& run) {
  run.output_pass = !std::signbit(run.r[sim::kOutputPass]);
  run.step_start = !std::signbit(run.r[sim::kStepStart]);
  run.term = false;
}
// The same for a fresh run.
inline SegmentRun start_segment(Workspace& ws) {
  SegmentRun run{&ws, ws.real_store.data(), false, false, false};
  restart_segment(run);
  return run;
}

inline constexpr int kGoOn = 0;
inline constexpr int kExitSegment = -1;

using Routine = int (*)(SegmentRun* run, double* v, CodeRecord* c);

// The operations the engines carry out themselves, without a routine: the
// loads and stores, plain arithmetic, abs, sqrt, end and the inline operand
// records.
constexpr bool carried_out_by_engine(Op op) {
  switch (op) {
    case Op::kEnd:
    case Op::kPushZero:
    case Op::kLoad:
    case Op::kStorePop:
    case Op::kAdd:
    case Op::kSubtract:
    case Op::kMultiply:
    case Op::kDivide:
    case Op::kAbs:
    case Op::kSqrt:
    case Op::kSlotItem:
    case Op::kArrayItem:
      return true;
    default:
      return false;
  }
}

// The routine behind an operation, or nullptr for the operations the engines
// carry out themselves (carried_out_by_engine) and for a code that is no
// operation.
Routine routine_for(Op op);

// The inline operand records that follow an operation.
constexpr int inline_records(Op op) {
  return static_cast<int>(op_info(op).operands.size());
}

// The values on the top of the operand stack that a routine works on: two
// for power and atan2, none for those that work on inline operands only.
constexpr int routine_operands(Op op) {
  if (op == Op::kPower || op == Op::kAtan2) return 2;
  if (!op_info(op).operands.empty() || op == Op::kOut) return 0;
  return 1;
}

// The end of an evaluation with `status` (end of the segment, an exit, or an
// error): raises the routine's error, or the stop code of a `term`
// condition met; returns otherwise.
void finish_segment(const SegmentRun& run, int status);
// The same, with the common end (the segment's end, or an exit, and no
// `term` condition met) tested where the engine returns.
inline void end_segment(const SegmentRun& run, int status) {
  if (status > 0 || run.term) [[unlikely]]
    finish_segment(run, status);
}

}  // namespace veskal
