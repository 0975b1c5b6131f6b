// The portable engine. On its first run after a compilation the operation
// records are translated into the engine's register form: the operand-stack
// depth at every operation is known, so every stack place is a fixed double
// register, a load is folded into the operation that uses the value and a
// store-pop into the operation that computes it (`r1 = S[a] - S[b]`,
// `S[y] = float(r0 * r1)`). The forms then run with direct threading where
// the compiler has label addresses, else through a switch. Values stay in
// double precision in the registers and are rounded to single precision when
// stored, and every operation is done in the order of the records, so the
// results are those of the operand stack bit for bit; each result of the
// arithmetic takes its NaN as defined_nan defines it, whichever order the
// compiler gave its operands. The run-time routines
// are those of simulation/runtime_routines. Nothing is allocated;
// the slots were checked when the segment was compiled, so they are read and
// written without further checks.
#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <memory>

#include "simulation/emitter.h"
#include "simulation/engines.h"
#include "simulation/operations.h"
#include "simulation/runtime_routines.h"

// Direct threading needs the labels-as-values extension; elsewhere (or
// built with VESKAL_THREADED=0) the forms run through a switch.
#ifndef VESKAL_THREADED
#if defined(__GNUC__)
#define VESKAL_THREADED 1
#else
#define VESKAL_THREADED 0
#endif
#endif

namespace veskal {

namespace {

// The register form: every operand-stack place is a fixed double register,
// loads are folded into the operations that use them and a store into the
// operation that computes its value. `go` is the address of a form's
// handler (direct threading) where the compiler has them. At most one form
// per record.
struct RegisterOp {
  const void* go = nullptr;
  uint16_t form = 0;
  int16_t d = 0;  // the register or the slot written
  int16_t a = 0;  // the first operand: a register, a slot, or a routine's record
  int16_t b = 0;  // the second operand
};
static_assert(sizeof(RegisterOp) <= 16, "a form and its operands fill one 16-byte line");
struct RegisterForm final : EngineForm {
  bool valid = false;  // cleared whenever the code changes
  std::array<RegisterOp, kCodeRecords> ops{};
};

// The workspace's register form, made at the first run.
RegisterForm& register_form(Workspace& ws) {
  if (!ws.register_form) ws.register_form = std::make_unique<RegisterForm>();
  return static_cast<RegisterForm&>(*ws.register_form);
}

inline float to_float(double x) {
  return static_cast<float>(x);
}

// `y = a` goes through the operand stack: a signalling NaN comes out quiet,
// with the invalid flag its load raises (a compiler turns the conversions
// into a plain copy, which would keep it as it is).
inline float through_stack(float x) {
  if (x == x) [[likely]]
    return x;
  const float q = quiet_nan(x);
  if (std::bit_cast<uint32_t>(q) != std::bit_cast<uint32_t>(x)) std::feraiseexcept(FE_INVALID);
  return q;
}

// The forms of the register form. A binary operation has eight: each
// operand a register (R) or a slot (S), the result into a register or,
// with `ToS`, rounded into a slot.
#define VESKAL_BINARY_FORMS(X, name) \
  X(name##RR)                        \
  X(name##RS) X(name##SR) X(name##SS) X(name##RRToS) X(name##RSToS) X(name##SRToS) X(name##SSToS)
// clang-format off
#define VESKAL_FORMS(X) \
  X(kEnd) X(kZero) X(kLoad) X(kStore) X(kCopy) \
  VESKAL_BINARY_FORMS(X, kAdd) VESKAL_BINARY_FORMS(X, kSubtract) \
  VESKAL_BINARY_FORMS(X, kMultiply) VESKAL_BINARY_FORMS(X, kDivide) \
  X(kPower) X(kAtan2) X(kAbs) X(kSqrt) X(kRound) X(kSin) X(kCos) X(kLn) X(kExp) X(kAtan) \
  X(kSwtch) X(kSgn) X(kLim) X(kSat) X(kDeadc) X(kDeadz) X(kRan) X(kTermTest) X(kRoutine)
// clang-format on

enum class Form : uint16_t {
#define VESKAL_FORM_NAME(name) name,
  VESKAL_FORMS(VESKAL_FORM_NAME)
#undef VESKAL_FORM_NAME
};

// The form of a binary operation from its first form and where its operands
// and its result are.
Form binary_form(Form rr, bool a_slot, bool b_slot, bool to_slot) {
  return static_cast<Form>(static_cast<int>(rr) + (a_slot ? 2 : 0) + (b_slot ? 1 : 0) +
                           (to_slot ? 4 : 0));
}
static_assert(static_cast<int>(Form::kSubtractRR) - static_cast<int>(Form::kAddRR) == 8);
static_assert(static_cast<int>(Form::kAddSSToS) - static_cast<int>(Form::kAddRR) == 7);

Form unary_form(Op op) {
  switch (op) {
    case Op::kAbs:
      return Form::kAbs;
    case Op::kSqrt:
      return Form::kSqrt;
    case Op::kRound:
      return Form::kRound;
    case Op::kSin:
      return Form::kSin;
    case Op::kCos:
      return Form::kCos;
    case Op::kLn:
      return Form::kLn;
    case Op::kExp:
      return Form::kExp;
    case Op::kAtan:
      return Form::kAtan;
    case Op::kSwtch:
      return Form::kSwtch;
    case Op::kSgn:
      return Form::kSgn;
    case Op::kLim:
      return Form::kLim;
    case Op::kSat:
      return Form::kSat;
    case Op::kDeadc:
      return Form::kDeadc;
    case Op::kDeadz:
      return Form::kDeadz;
    default:
      return Form::kRan;
  }
}

// Translates the records into the register form. `handlers` gives each
// form's handler address, or is null where the forms run through a switch.
class Translator {
 public:
  Translator(Workspace& ws, const void* const* handlers)
      : ws_(ws), handlers_(handlers), out_(register_form(ws).ops.data()) {}

  void run() {
    const CodeRecord* const code = ws_.code.data();
    for (int i = 0; i < kCodeRecords; ++i) {
      const Op op = static_cast<Op>(code[i].op);
      const int16_t slot = code[i].slot;
      switch (op) {
        case Op::kEnd:
          emit(Form::kEnd);
          register_form(ws_).valid = true;
          return;
        case Op::kPushZero:
          emit(Form::kZero).d = place(depth_);
          stack_[depth_++] = Value{};
          break;
        case Op::kLoad:  // folded into the operation that takes the value
          stack_[depth_++] = Value{true, slot};
          break;
        case Op::kStorePop:
          store_pop(slot);
          break;
        case Op::kAdd:
          binary(Form::kAddRR);
          break;
        case Op::kSubtract:
          binary(Form::kSubtractRR);
          break;
        case Op::kMultiply:
          binary(Form::kMultiplyRR);
          break;
        case Op::kDivide:
          binary(Form::kDivideRR);
          break;
        case Op::kPower:
        case Op::kAtan2:
          materialize(depth_ - 2);
          materialize(depth_ - 1);
          emit(op == Op::kPower ? Form::kPower : Form::kAtan2).d = place(depth_ - 2);
          --depth_;
          break;
        case Op::kTermTest:
          // The test may make the run fresh: every value is read before it.
          materialize_all();
          emit(Form::kTermTest).a = place(depth_ - 1);
          --depth_;
          break;
        case Op::kComp:
        case Op::kTrkhld:
        case Op::kStore:
        case Op::kGet:
        case Op::kTdelay:
        case Op::kDelay:
        case Op::kFunc:
        case Op::kSample:
        case Op::kOut: {
          // A routine reads and writes slots and may exit: every value is read before it.
          materialize_all();
          emit(Form::kRoutine).a = static_cast<int16_t>(i);
          // Its inline operand list follows it; an unfinished list ends at the end record.
          const int items = static_cast<int>(op_info(op).operands.size());
          for (int k = 0; k < items && code[i + 1].op != 0; ++k) ++i;
          break;
        }
        case Op::kSlotItem:
        case Op::kArrayItem:
          break;  // read by the routine in front of them
        default:
          materialize(depth_ - 1);
          emit(unary_form(op)).d = place(depth_ - 1);
          break;
      }
    }
  }

 private:
  // A place of the operand stack: its value in its register, or still in
  // the slot whose load was folded.
  struct Value {
    bool slot = false;
    int16_t index = 0;
  };

  static int16_t place(int depth) { return static_cast<int16_t>(depth); }

  RegisterOp& emit(Form form) {
    RegisterOp& o = out_[length_++];
    o = RegisterOp{};
    o.form = static_cast<uint16_t>(form);
    o.go = handlers_ ? handlers_[o.form] : nullptr;
    fusable_ = false;
    return o;
  }

  // A folded load is done now, into its register.
  void materialize(int depth) {
    if (!stack_[depth].slot) return;
    RegisterOp& o = emit(Form::kLoad);
    o.d = place(depth);
    o.a = stack_[depth].index;
    stack_[depth] = Value{};
  }
  void materialize_all() {
    for (int k = 0; k < depth_; ++k) materialize(k);
  }

  void binary(Form rr) {
    const Value a = stack_[depth_ - 2];
    const Value b = stack_[depth_ - 1];
    RegisterOp& o = emit(binary_form(rr, a.slot, b.slot, false));
    o.d = place(depth_ - 2);
    o.a = a.slot ? a.index : place(depth_ - 2);
    o.b = b.slot ? b.index : place(depth_ - 1);
    stack_[depth_ - 2] = Value{};
    --depth_;
    fusable_ = true;
  }

  void store_pop(int16_t slot) {
    const int top = depth_ - 1;
    // Values below the top are read before the slot changes.
    bool below = false;
    for (int k = 0; k < top; ++k) below = below || stack_[k].slot;
    if (below) {
      for (int k = 0; k < top; ++k) materialize(k);
      fusable_ = false;
    }
    if (stack_[top].slot) {
      RegisterOp& o = emit(Form::kCopy);
      o.d = slot;
      o.a = stack_[top].index;
    } else if (fusable_) {
      // The operation just emitted computed the top: it stores its result itself.
      RegisterOp& o = out_[length_ - 1];
      o.form = static_cast<uint16_t>(o.form + 4);
      o.go = handlers_ ? handlers_[o.form] : nullptr;
      o.d = slot;
      fusable_ = false;
    } else {
      RegisterOp& o = emit(Form::kStore);
      o.d = slot;
      o.a = place(top);
    }
    --depth_;
  }

  Workspace& ws_;
  const void* const* handlers_;
  RegisterOp* out_;
  int length_ = 0;
  std::array<Value, kOperandStackDepth + 1> stack_{};
  int depth_ = 0;
  bool fusable_ = false;  // the last form emitted is a binary one into a register
};

}  // namespace

void forget_portable_form(Workspace& ws) {
  if (ws.register_form) static_cast<RegisterForm&>(*ws.register_form).valid = false;
}

void run_portable_segment(Workspace& ws) {
  std::array<double, kOperandStackDepth + 1> registers;
  double* const reg = registers.data();
  SegmentRun run = start_segment(ws);
  float* const r = run.r;
  CodeRecord* const code = ws.code.data();

#if VESKAL_THREADED
  // Direct threading: each form's handler jumps straight to the next one's.
#define VESKAL_HANDLER(form) form_##form:
#define VESKAL_NEXT goto*(++ip)->go
#define VESKAL_FORM_LABEL(name) &&form_##name,
  static const void* const handlers[] = {VESKAL_FORMS(VESKAL_FORM_LABEL)};
#undef VESKAL_FORM_LABEL
  RegisterForm& form = register_form(ws);
  if (!form.valid) Translator(ws, handlers).run();
  const RegisterOp* ip = form.ops.data();
  goto * ip->go;
#else
#define VESKAL_HANDLER(form) case Form::form:
#define VESKAL_NEXT \
  ++ip;             \
  continue
  RegisterForm& form = register_form(ws);
  if (!form.valid) Translator(ws, nullptr).run();
  const RegisterOp* ip = form.ops.data();
  for (;;) {
    switch (static_cast<Form>(ip->form)) {
#endif

// A binary form: its operands from registers (R) or slots (S), its result
// into a register or, ToS, rounded into a slot.
// The NaN of a + b and a * b is pinned (defined_nan): a compiler may give
// their operands to the machine in either order. a - b and a / b it cannot
// turn round, and the machine gives their NaN as defined.
#define VESKAL_BINARY_HANDLER(form, oper, a_of, b_of, result) \
  VESKAL_HANDLER(form) {                                      \
    const double a = a_of(ip->a);                             \
    const double b = b_of(ip->b);                             \
    result(ip->d, oper(a, b));                                \
    VESKAL_NEXT;                                              \
  }
#define VESKAL_ADD(a, b) defined_nan(a + b, a, b)
#define VESKAL_MULTIPLY(a, b) defined_nan(a* b, a, b)
#define VESKAL_SUBTRACT(a, b) (a - b)
#define VESKAL_DIVIDE(a, b) (a / b)
#define VESKAL_REGISTER(i) reg[i]
#define VESKAL_SLOT(i) static_cast<double>(r[i])
#define VESKAL_INTO_REGISTER(i, v) reg[i] = (v)
#define VESKAL_INTO_SLOT(i, v) r[i] = to_float(v)
#define VESKAL_BINARY_HANDLERS(name, oper)                                                      \
  VESKAL_BINARY_HANDLER(name##RR, oper, VESKAL_REGISTER, VESKAL_REGISTER, VESKAL_INTO_REGISTER) \
  VESKAL_BINARY_HANDLER(name##RS, oper, VESKAL_REGISTER, VESKAL_SLOT, VESKAL_INTO_REGISTER)     \
  VESKAL_BINARY_HANDLER(name##SR, oper, VESKAL_SLOT, VESKAL_REGISTER, VESKAL_INTO_REGISTER)     \
  VESKAL_BINARY_HANDLER(name##SS, oper, VESKAL_SLOT, VESKAL_SLOT, VESKAL_INTO_REGISTER)         \
  VESKAL_BINARY_HANDLER(name##RRToS, oper, VESKAL_REGISTER, VESKAL_REGISTER, VESKAL_INTO_SLOT)  \
  VESKAL_BINARY_HANDLER(name##RSToS, oper, VESKAL_REGISTER, VESKAL_SLOT, VESKAL_INTO_SLOT)      \
  VESKAL_BINARY_HANDLER(name##SRToS, oper, VESKAL_SLOT, VESKAL_REGISTER, VESKAL_INTO_SLOT)      \
  VESKAL_BINARY_HANDLER(name##SSToS, oper, VESKAL_SLOT, VESKAL_SLOT, VESKAL_INTO_SLOT)

  VESKAL_HANDLER(kEnd) {
    return finish_segment(run, kGoOn);
  }
  VESKAL_HANDLER(kZero) {
    reg[ip->d] = 0.0;
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kLoad) {
    reg[ip->d] = static_cast<double>(r[ip->a]);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kStore) {
    r[ip->d] = to_float(reg[ip->a]);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kCopy) {
    r[ip->d] = through_stack(r[ip->a]);
    VESKAL_NEXT;
  }
  VESKAL_BINARY_HANDLERS(kAdd, VESKAL_ADD)
  VESKAL_BINARY_HANDLERS(kSubtract, VESKAL_SUBTRACT)
  VESKAL_BINARY_HANDLERS(kMultiply, VESKAL_MULTIPLY)
  VESKAL_BINARY_HANDLERS(kDivide, VESKAL_DIVIDE)
  // A run-time routine on registers (the first of its operands is d) or,
  // for kRoutine, on the inline operands of the record a; any status but
  // "go on" ends the evaluation.
#define VESKAL_ROUTINE_HANDLER(form, place, record)                          \
  VESKAL_HANDLER(form) {                                                     \
    const int status = routine_for(Op::form)(&run, &reg[ip->place], record); \
    if (status != kGoOn) return finish_segment(run, status);                 \
    VESKAL_NEXT;                                                             \
  }
  VESKAL_ROUTINE_HANDLER(kPower, d, nullptr)
  VESKAL_ROUTINE_HANDLER(kAtan2, d, nullptr)
  VESKAL_HANDLER(kAbs) {
    reg[ip->d] = std::fabs(reg[ip->d]);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kSqrt) {
    reg[ip->d] = defined_sqrt(reg[ip->d]);
    VESKAL_NEXT;
  }
  VESKAL_ROUTINE_HANDLER(kRound, d, nullptr)
  VESKAL_ROUTINE_HANDLER(kSin, d, nullptr)
  VESKAL_ROUTINE_HANDLER(kCos, d, nullptr)
  VESKAL_ROUTINE_HANDLER(kLn, d, nullptr)
  VESKAL_ROUTINE_HANDLER(kExp, d, nullptr)
  VESKAL_ROUTINE_HANDLER(kAtan, d, nullptr)
  VESKAL_ROUTINE_HANDLER(kSwtch, d, nullptr)
  VESKAL_ROUTINE_HANDLER(kSgn, d, nullptr)
  VESKAL_ROUTINE_HANDLER(kLim, d, nullptr)
  VESKAL_ROUTINE_HANDLER(kSat, d, nullptr)
  VESKAL_ROUTINE_HANDLER(kDeadc, d, nullptr)
  VESKAL_ROUTINE_HANDLER(kDeadz, d, nullptr)
  VESKAL_ROUTINE_HANDLER(kRan, d, nullptr)
  VESKAL_ROUTINE_HANDLER(kTermTest, a, nullptr)
  VESKAL_HANDLER(kRoutine) {
    CodeRecord* c = code + ip->a;
    const int status = routine_for(static_cast<Op>(c->op))(&run, reg, c);
    if (status != kGoOn) return finish_segment(run, status);
    VESKAL_NEXT;
  }
#undef VESKAL_ROUTINE_HANDLER

#if !VESKAL_THREADED
}  // the switch
}  // the loop
#endif
#undef VESKAL_BINARY_HANDLERS
#undef VESKAL_BINARY_HANDLER
#undef VESKAL_REGISTER
#undef VESKAL_SLOT
#undef VESKAL_INTO_REGISTER
#undef VESKAL_INTO_SLOT
#undef VESKAL_ADD
#undef VESKAL_MULTIPLY
#undef VESKAL_SUBTRACT
#undef VESKAL_DIVIDE
#undef VESKAL_HANDLER
#undef VESKAL_NEXT
}

}  // namespace veskal
