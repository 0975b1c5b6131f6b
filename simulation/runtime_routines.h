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

#include <bit>
#include <cmath>
#include <cstdint>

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

// NaN results, one for every operation and operand, in both engines and in
// the rules: an operation with a NaN operand gives that NaN made quiet, the
// first operand's (the value below on the operand stack, the left one of a
// formula) where both are NaN; an operation invalid on numbers (0/0,
// inf - inf, 0 * inf, the square root of a negative number) gives the
// default NaN, quiet with the sign bit set. abs clears the sign bit of a NaN
// too. A NaN keeps its sign and the leading bits of its payload through the
// conversions between single and double precision. This is what this
// machine's arithmetic gives with the operands in that order, so the
// machine code carries it out as it stands; C++ arithmetic may give the
// operands of + and * to the machine in either order, so the portable engine
// and the rules pass each result through defined_nan.
inline constexpr double kDefaultNaN = std::bit_cast<double>(uint64_t{0xFFF8000000000000u});
inline constexpr float kDefaultNaNFloat = std::bit_cast<float>(uint32_t{0xFFC00000u});

inline double quiet_nan(double x) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(x) | uint64_t{0x0008000000000000u});
}
inline float quiet_nan(float x) {
  return std::bit_cast<float>(std::bit_cast<uint32_t>(x) | uint32_t{0x00400000u});
}

// `result` of an operation on a and b (a first), with its NaN as defined above.
template <typename Real>
inline Real defined_nan(Real result, Real a, Real b) {
  if (result == result) [[likely]]
    return result;
  if (a != a) return quiet_nan(a);
  if (b != b) return quiet_nan(b);
  if constexpr (sizeof(Real) == sizeof(float))
    return kDefaultNaNFloat;
  else
    return kDefaultNaN;
}

// The square root of x, with its NaN as defined above.
inline double defined_sqrt(double x) {
  const double r = std::sqrt(x);
  if (r == r) [[likely]]
    return r;
  return x != x ? quiet_nan(x) : kDefaultNaN;
}

// The most states for which the machine code makes the RK4 step itself.
inline constexpr int kMostMachineStepStates = 8;

// The largest x whose e^x a double holds, ln of the largest double rounded
// down: e^x overflows above it.
inline constexpr double kLargestExpArgument = 0x1.62e42fefa39efp+9;  // 709.78...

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
