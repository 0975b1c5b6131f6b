// The portable engine: one pass straight through the operation records of
// the compiled segment, values in double precision on a fixed operand stack,
// rounded to single precision when stored into a slot; the run-time routines
// are those of simulation/runtime_routines. Nothing is allocated; the slots
// were checked when the segment was compiled, so they are read and written
// without further checks.
#include <array>
#include <cmath>

#include "simulation/emitter.h"
#include "simulation/engines.h"
#include "simulation/operations.h"
#include "simulation/runtime_routines.h"

namespace veskal {

void run_portable_segment(Workspace& ws) {
  std::array<double, kOperandStackDepth + 1> stack;
  double* sp = stack.data();  // the next free place; the top is sp[-1]
  SegmentRun run = start_segment(ws);
  float* const r = run.r;

  for (CodeRecord* c = ws.code.data();; ++c) {
    const Op op = static_cast<Op>(c->op);
    switch (op) {
      case Op::kEnd:
        return finish_segment(run, kGoOn);
      case Op::kPushZero:
        *sp++ = 0.0;
        break;
      case Op::kLoad:
        *sp++ = static_cast<double>(r[c->slot]);
        break;
      case Op::kStorePop:
        r[c->slot] = static_cast<float>(*--sp);
        break;
      case Op::kAdd:
        --sp;
        sp[-1] += sp[0];
        break;
      case Op::kSubtract:
        --sp;
        sp[-1] -= sp[0];
        break;
      case Op::kMultiply:
        --sp;
        sp[-1] *= sp[0];
        break;
      case Op::kDivide:
        --sp;
        sp[-1] /= sp[0];
        break;
      case Op::kAbs:
        sp[-1] = std::fabs(sp[-1]);
        break;
      case Op::kSqrt:
        sp[-1] = std::sqrt(sp[-1]);
        break;
      case Op::kSlotItem:
      case Op::kArrayItem:
        break;  // read by the routine in front of them
      default: {
        // A run-time routine on the top values of the stack, or on its
        // inline operands.
        const int status = routine_for(op)(&run, sp - routine_operands(op), c);
        if (status != kGoOn) return finish_segment(run, status);
        sp += op_info(op).stack;
        c += inline_records(op);
        break;
      }
    }
  }
}

}  // namespace veskal
